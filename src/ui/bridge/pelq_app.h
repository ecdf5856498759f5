#pragma once

#include "app/connection_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QQuickWindow;

namespace pelq {

class AppProviders;

// The root controller: applies the window options, then runs the start-up sequence once
// after the first frame. QML sees it as the singleton PelqApp (the first-run dialog's state).
class PelqApp : public QObject {
    Q_OBJECT

    Q_PROPERTY(bool firstRunDialogOpen READ firstRunDialogOpen NOTIFY firstRunDialogChanged)
    Q_PROPERTY(QString firstRunError READ firstRunError NOTIFY firstRunDialogChanged)
    Q_PROPERTY(QString subscriptionUrlHint READ subscriptionUrlHint CONSTANT)

public:
    explicit PelqApp(AppProviders &providers, QObject *parent = nullptr);
    ~PelqApp() override;

    AppProviders &providers() { return m_providers; }
    ConnectionController &connection() { return m_connection; }

    enum class WindowStart { shown, hidden };
    // Window options in their fixed order, then show and focus; the start-up sequence
    // runs after the first frame has been drawn. A window started hidden (in the tray)
    // draws no frame: its start-up sequence runs at once.
    void attachWindow(QQuickWindow *window, WindowStart start = WindowStart::shown);

    bool firstRunDialogOpen() const { return m_firstRunDialogOpen; }
    QString firstRunError() const { return m_firstRunError; }
    QString subscriptionUrlHint() const;

    // The dialog's button and Enter: a valid address closes the dialog with it, an
    // invalid one shows the rule's message and keeps the dialog open.
    Q_INVOKABLE void submitFirstRunDialog(const QString &text);
    // Tapping outside or Escape.
    Q_INVOKABLE void dismissFirstRunDialog();

    // Awaitable for tests: the start-up sequence of this run, once it has started.
    QCoro::Task<> startupFinished();

signals:
    void firstRunDialogChanged();
    // The result is in m_firstRunResult: none when the dialog was dismissed.
    void firstRunDialogClosed();
    void startupSequenceEnded();
    // A message for a snack bar: the settings were found damaged at start.
    void noticeRequested(const QString &text);

private:
    void startOnce();
    QCoro::Task<> runStartupSequence();
    QCoro::Task<> ensureSubscriptionUrl();
    // Leaves the dialog's result in m_firstRunResult.
    QCoro::Task<> showFirstRunDialog();
    void setFirstRunDialog(bool open, const QString &error);

    AppProviders &m_providers;
    ConnectionController m_connection;
    bool m_startupStarted = false;
    bool m_startupEnded = false;
    bool m_firstRunDialogOpen = false;
    QString m_firstRunError;
    std::optional<QString> m_firstRunResult;
};

}  // namespace pelq
