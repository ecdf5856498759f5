/*
 * Keeps the fixed table of screens and the current location. The path list, the section data
 * handed out and the check in go() all come from kSections, so a new row there is enough to make a
 * path reachable.
 */
#include "app/app_router.h"

#include <QVariantMap>

namespace pelq {
namespace {

struct Section {
    const char *name;
    const char *path;
    const char *label;
    const char *icon;  // Material rounded icon name
};

// Row order is the order in which paths() and sections() return the entries.
constexpr Section kSections[] = {
    {"dashboard", "/", "Dashboard", "grid_view"},
    {"servers", "/servers", "Servers", "language"},
    {"statistics", "/statistics", "Statistics", "insights"},
    {"subscription", "/subscription", "Subscription", "workspace_premium"},
    {"settings", "/settings", "Settings", "settings"},
    {"support", "/support", "Support", "chat_bubble_outline"},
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
        result.append(QVariantMap{
            {QStringLiteral("name"), QString::fromLatin1(section.name)},
            {QStringLiteral("path"), QString::fromLatin1(section.path)},
            {QStringLiteral("label"), QString::fromLatin1(section.label)},
            {QStringLiteral("icon"), QString::fromLatin1(section.icon)},
        });
    }
    return result;
}

void AppRouter::go(const QString &path)
{
    // Paths must match a table entry exactly: "/servers/" is ignored without a signal, as is the
    // current path.
    if (path == m_location || !paths().contains(path))
        return;
    // Stored before the signal, so a handler that reads the location sees the new one.
    m_location = path;
    emit locationChanged();
}

}  // namespace pelq
