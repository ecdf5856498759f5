/*
 * Answers the router's questions from one constant table of sections: the path list, the
 * navigation's entries, the page for the current location and the checks on navigation. Both ways
 * to navigate end in go(), where the location changes and locationChanged is emitted, and QML then
 * reads page() again.
 */
#include "ui/bridge/app_router.h"

#include <QVariantMap>

#include <iterator>

namespace pelq {
namespace {

struct Section {
    const char *name;
    const char *path;
    const char *label;
    const char *icon;  // Material rounded icon name
    const char *page;  // the screen's file in the QML module
};

// The row order is the navigation's order and the index goToSection takes: 2 leads to
// "/statistics". The "/" row matches the location a router starts with, so page() has a screen
// before any navigation.
constexpr Section kSections[] = {
    {"dashboard", "/", "Dashboard", "grid_view", "dashboard/DashboardScreen.qml"},
    {"servers", "/servers", "Servers", "language", "servers/ServersScreen.qml"},
    {"statistics", "/statistics", "Statistics", "insights", "statistics/StatisticsScreen.qml"},
    {"subscription", "/subscription", "Subscription", "workspace_premium", "subscription/SubscriptionScreen.qml"},
    {"settings", "/settings", "Settings", "settings", "settings/SettingsPage.qml"},
    {"support", "/support", "Support", "chat_bubble_outline", "support/SupportScreen.qml"},
};

}  // namespace

QStringList AppRouter::paths()
{
    QStringList result;
    for (const Section &section : kSections)
        result.append(QString::fromLatin1(section.path));
    return result;
}

QVariantList AppRouter::sections()
{
    QVariantList result;
    for (const Section &section : kSections) {
        // The page file stays out of the map; QML gets it as a full URL from page().
        result.append(QVariantMap{
            {QStringLiteral("name"), QString::fromLatin1(section.name)},
            {QStringLiteral("path"), QString::fromLatin1(section.path)},
            {QStringLiteral("label"), QString::fromLatin1(section.label)},
            {QStringLiteral("icon"), QString::fromLatin1(section.icon)},
        });
    }
    return result;
}

QUrl AppRouter::page() const
{
    for (const Section &section : kSections) {
        if (m_location == QLatin1String(section.path))
            return QUrl(QStringLiteral("qrc:/qt/qml/Pelq/") + QLatin1String(section.page));
    }
    return {};
}

void AppRouter::goToSection(int index)
{
    // With six rows, 0 to 5 navigate, while -1 and 6 do nothing.
    if (index >= 0 && index < int(std::size(kSections)))
        go(QString::fromLatin1(kSections[index].path));
}

void AppRouter::go(const QString &path)
{
    // Paths match whole and by case, so "/Servers" is ignored. Going to the current path emits
    // nothing, which spares the bindings on page a needless run.
    if (path == m_location || !paths().contains(path))
        return;
    m_location = path;
    emit locationChanged();
}

}  // namespace pelq
