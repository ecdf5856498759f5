/*
 * Keeps a tray icon in step with the connection and decides whether closing the window hides it or
 * ends the program. The close filter works from construction on, whether or not an icon was ever
 * made; the icon and its menu exist only after show() has succeeded. From then on, changes of the
 * connection status or the chosen server lead to refresh(), which rewrites the menu texts, picture
 * and tooltip. Menu actions and clicks go back to the connection, the window or the exit callback.
 */
#include "program/tray_icon.h"

#include "app/providers.h"
#include "core/utils/app_error.h"
#include "platform/preference_store.h"
#include "ui/bridge/app_router.h"
#include "ui/bridge/qml_context.h"
#include "ui/theme/ui_assets.h"

#include <QAction>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSystemTrayIcon>

Q_LOGGING_CATEGORY(lcTray, "pelq.tray")

namespace pelq {
namespace {

constexpr int kPictureSize = 64;

// Null when the engine has no such singleton, so callers check the result before using it.
template <typename T>
T *singletonOf(QQmlEngine &engine, const char *name)
{
    return engine.singletonInstance<T *>(qmlTypeId("Pelq", 1, 0, name));
}

}  // namespace

void bringToFront(QQuickWindow &window)
{
    // Only the minimised flag is cleared, so a maximised window comes back maximised.
    if (window.windowStates() & Qt::WindowMinimized)
        window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.requestActivate();
}

TrayIcon::TrayIcon(QQmlEngine &engine, QQuickWindow &window, Exit exit, QObject *parent)
    : QObject(parent),
      m_context(QmlContext::of(&engine)),
      m_engine(engine),
      m_window(&window),
      m_exit(std::move(exit))
{
    window.installEventFilter(this);
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::desktopHasTray()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::show()
{
    // A hidden start calls this before the first frame and the first frame calls it again; the
    // second call must not build another icon.
    if (m_icon)
        return true;
    if (!desktopHasTray())
        return false;

    m_menu = std::make_unique<QMenu>();
    m_toggle = m_menu->addAction(kConnectText);
    // The state is read at the click, not when the menu is built, so the toggle acts on the
    // current connection.
    connect(m_toggle, &QAction::triggered, this,
            [this] { m_context.connection().toggle(m_context.app().providers().connectionStateProvider().get()); });
    m_server = m_menu->addAction(kNoServerText);
    connect(m_server, &QAction::triggered, this, &TrayIcon::openServers);
    m_release = m_menu->addAction(kDisconnectText);
    connect(m_release, &QAction::triggered, this, [this] { m_context.connection().disconnect(); });
    m_menu->addSeparator();
    connect(m_menu->addAction(kOpenText), &QAction::triggered, this, [this] {
        if (m_window)
            bringToFront(*m_window);
    });
    connect(m_menu->addAction(kQuitText), &QAction::triggered, this,
            [this] { m_exit(QStringLiteral("Выход in the tray menu")); });

    // The icon does not take ownership of the menu. m_menu is declared before m_icon and is
    // therefore destroyed after it, so the icon never outlives the menu it points to.
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as the right click that opens the menu, leave the window as it is.
        if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && m_window)
            bringToFront(*m_window);
    });
    connect(&m_context.connectionStatus(), &ConnectionStatus::changed, this, &TrayIcon::refresh);
    connect(&m_context.app().providers().selectedServerProvider(), &CellNotifier::changed, this, &TrayIcon::refresh);
    // refresh() uses the icon and the three stored actions without checks, so it runs only once
    // they all exist. Running it before the icon is shown gives the tray a picture from the start.
    refresh();
    m_icon->show();
    qCInfo(lcTray) << "the icon is in the tray";
    return true;
}

bool TrayIcon::isShown() const
{
    return m_icon && m_icon->isVisible();
}

bool TrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    if (hideWindow()) {
        // Eaten: the window is kept for coming back.
        event->ignore();
        return true;
    }
    // The program turns off quitting on the last closed window, so the exit has to be asked for
    // here; the close itself then goes on as usual.
    m_exit(QStringLiteral("the window was closed"));
    return QObject::eventFilter(watched, event);
}

bool TrayIcon::hideWindow()
{
    // The tray can go away under a running program (its panel ended): then closing must end
    // the program, or nothing would be left to bring the window back with.
    if (!isShown() || !desktopHasTray() || !m_window)
        return false;
    m_window->hide();
    qCInfo(lcTray) << "the window went into the tray";

    // Without a preference store nothing can be remembered, and the notice appears at each hiding.
    const std::shared_ptr<PreferenceStore> &preferences = m_context.app().providers().platform().preferences;
    if (preferences && preferences->readText(kHiddenNoticeShownKey))
        return true;
    m_icon->showMessage(QStringLiteral("PELQ VPN"), kHiddenNotice, m_icon->icon());
    emit hiddenNoticeShown();
    if (preferences) {
        try {
            preferences->writeText(kHiddenNoticeShownKey, QStringLiteral("1"));
        } catch (const std::exception &) {
            // Told again next time: better than never.
            qCWarning(lcTray) << "the notice could not be remembered:" << displayTextOf(std::current_exception());
        }
    }
    return true;
}

void TrayIcon::refresh()
{
    const ConnectionStatus &status = m_context.connectionStatus();
    m_toggle->setText(status.isActive() ? kDisconnectText : kConnectText);
    // Hiding the action, not removing it, keeps its place in the menu for the next blocked state.
    m_release->setVisible(m_context.app().providers().connectionStateProvider().get() == VpnConnectionState::blocked);
    const std::optional<VpnServer> &server = m_context.app().providers().selectedServerProvider().get();
    m_server->setText(server ? QStringLiteral("Сервер: %1").arg(server->name) : kNoServerText);
    m_icon->setIcon(pictureFor(status.tone()));
    m_icon->setToolTip(QStringLiteral("PELQ VPN: %1").arg(status.label()));
}

// The program's icon with a dot in the state's colour, as the side navigation's badge has it.
QIcon TrayIcon::pictureFor(const QString &tone)
{
    // Each tone is drawn once and then served from the cache, since refresh() runs at every status
    // change.
    if (const auto found = m_pictures.constFind(tone); found != m_pictures.constEnd())
        return *found;
    QColor colour(Qt::gray);
    QColor ring(Qt::black);
    // The tone doubles as the name of the theme property that holds its colour. Without the theme
    // the dot stays grey with a black ring.
    if (QObject *theme = singletonOf<QObject>(m_engine, "PelqTheme")) {
        colour = theme->property(tone.toLatin1().constData()).value<QColor>();
        ring = theme->property("background").value<QColor>();
    }
    QPixmap picture(kPictureSize, kPictureSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QIcon base = UiAssets::applicationIcon();
    if (!base.isNull())
        base.paint(&painter, picture.rect());
    // With a 64 pixel picture the dot is 26.88 wide and its box starts at 37.12, filling the lower
    // right corner. The ring is 3.84 wide and half of it, 1.92, falls outside the ellipse, so the
    // inset of 2 keeps it from being cut off at the edge.
    const qreal dot = kPictureSize * 0.42;
    const QRectF badge(kPictureSize - dot, kPictureSize - dot, dot, dot);
    painter.setPen(QPen(ring, kPictureSize * 0.06));
    painter.setBrush(colour);
    painter.drawEllipse(badge.adjusted(2, 2, -2, -2));
    // Painting must end before the pixmap is handed to the icon, as the painter still holds it
    // until then.
    painter.end();
    const QIcon icon(picture);
    m_pictures.insert(tone, icon);
    return icon;
}

void TrayIcon::openServers()
{
    if (!m_window)
        return;
    // The screen is switched before the window is raised; without a router the window still comes
    // up, on the screen it had.
    if (AppRouter *router = singletonOf<AppRouter>(m_engine, "AppRouter"))
        router->go(QStringLiteral("/servers"));
    bringToFront(*m_window);
}

}  // namespace pelq
