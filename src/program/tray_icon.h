#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QQmlEngine;
class QQuickWindow;
class QSystemTrayIcon;

namespace pelq {

class QmlContext;

// Shows the window, un-minimised, raised and focused.
void bringToFront(QQuickWindow &window);

// The program's icon in the desktop's tray, where the desktop has one, and what closing the
// window does. The icon's picture and tooltip follow the connection state; its menu connects
// or disconnects, names the chosen server (a click opens the servers screen), brings the
// window back and leaves through the program's one way out. While the icon is shown, closing
// the window only hides it and the connection stays; without a tray a hidden window could
// never be reached again, so there closing ends the program.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // Told once per user, the first time the window goes into the tray.
    static inline const QString kHiddenNotice =
        QStringLiteral("PELQ VPN продолжает работать в трее, соединение не разорвано. Окно вернёт щелчок по "
                       "значку, завершить работу можно пунктом «Выход» его меню.");
    static inline const QString kHiddenNoticeShownKey = QStringLiteral("pelq_tray_notice_shown_v1");

    static inline const QString kConnectText = QStringLiteral("Подключиться");
    static inline const QString kDisconnectText = QStringLiteral("Отключиться");
    static inline const QString kOpenText = QStringLiteral("Открыть PELQ VPN");
    static inline const QString kQuitText = QStringLiteral("Выход");
    static inline const QString kNoServerText = QStringLiteral("Сервер не выбран");

    // exit: the program's way out (disconnect, proxy off, then quit), with the reason to log.
    using Exit = std::function<void(const QString &reason)>;
    TrayIcon(QQmlEngine &engine, QQuickWindow &window, Exit exit, QObject *parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop shows tray icons now (a StatusNotifier host or an X11 system tray).
    static bool desktopHasTray();

    // Puts the icon into the tray; false, and nothing is made, when the desktop has none.
    bool show();
    bool isShown() const;

    // The window's close: hidden while the icon is shown and the tray is still there (said
    // the first time), else the program ends.
    bool eventFilter(QObject *watched, QEvent *event) override;

    QSystemTrayIcon *icon() const { return m_icon.get(); }
    QMenu *menu() const { return m_menu.get(); }

signals:
    void hiddenNoticeShown();

private:
    bool hideWindow();
    void refresh();
    QIcon pictureFor(const QString &tone);
    void openServers();

    QmlContext &m_context;
    QQmlEngine &m_engine;
    QPointer<QQuickWindow> m_window;
    Exit m_exit;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QAction *m_toggle = nullptr;
    // Shown only while the kill switch blocks: the toggle then reconnects, this lets go.
    QAction *m_release = nullptr;
    QAction *m_server = nullptr;
    QHash<QString, QIcon> m_pictures;
};

}  // namespace pelq
