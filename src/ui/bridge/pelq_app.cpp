#include "ui/bridge/pelq_app.h"

#include "app/providers.h"
#include "core/utils/async_primitives.h"
#include "data/settings/settings_repository.h"
#include "data/settings/subscription_url_rule.h"
#include "ui/bridge/popup_backgrounds.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

Q_LOGGING_CATEGORY(lcApp, "pelq.app")

namespace pelq {
namespace {

constexpr QSize kWindowSize(1180, 760);
constexpr QSize kMinimumWindowSize(1024, 680);
constexpr QRgb kWindowBackground = 0xFF0A0B0F;

// The display under the pointer, or the primary one when none holds it.
QScreen *screenUnderPointer()
{
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

}  // namespace

PelqApp::PelqApp(AppProviders &providers, QObject *parent)
    : QObject(parent),
      m_providers(providers),
      m_connection(providers)
{
}

PelqApp::~PelqApp() = default;

QString PelqApp::subscriptionUrlHint() const
{
    return pelq::subscriptionUrlHint();
}

void PelqApp::attachWindow(QQuickWindow *window, WindowStart start)
{
    window->setFlags(window->flags() | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint
                     | Qt::WindowCloseButtonHint);
    if (window->windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        window->setWindowStates(Qt::WindowNoState);
    window->resize(kWindowSize);
    const QRect area = screenUnderPointer()->availableGeometry();
    window->setPosition(area.center() - QPoint(kWindowSize.width() / 2, kWindowSize.height() / 2));
    window->setMinimumSize(kMinimumWindowSize);
    window->setColor(QColor::fromRgba(kWindowBackground));
    keepPopupsVisibleWithoutShaders(window);
    if (start == WindowStart::hidden) {
        QTimer::singleShot(0, this, &PelqApp::startOnce);
        return;
    }
    window->show();
    window->requestActivate();

    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(window, &QQuickWindow::frameSwapped, this, [this, connection] {
        QObject::disconnect(*connection);
        startOnce();
    });
}

void PelqApp::startOnce()
{
    if (m_startupStarted)
        return;
    m_startupStarted = true;
    runStartupSequence();
}

QCoro::Task<> PelqApp::runStartupSequence()
{
    QPointer<PelqApp> self(this);
    // The connection service reports into its cells from its creation on.
    m_providers.vpnServiceProvider();
    // The server list loads from the start, as its screens would have it; the first-run
    // refresh below is then the only fetch with the newly entered address.
    m_providers.serversProvider().start();
    // Started first and never skipped: a proxy left on by a crashed run must not keep the
    // user offline while the first-run dialog waits or when the settings cannot be read.
    QCoro::Task<> cleanup = m_connection.cleanupStaleState();
    try {
        co_await ensureSubscriptionUrl();
        if (self)
            co_await std::move(cleanup);
        if (self)
            co_await m_connection.autoConnect();
    } catch (const std::exception &) {
        // A failed settings or server-list load ends the sequence; its cell holds the error.
        qCWarning(lcApp) << "start-up stopped:" << displayTextOf(std::current_exception());
    }
    if (self) {
        m_startupEnded = true;
        emit startupSequenceEnded();
    }
}

QCoro::Task<> PelqApp::startupFinished()
{
    if (!m_startupEnded)
        co_await waitForSignal(this, &PelqApp::startupSequenceEnded);
}

QCoro::Task<> PelqApp::ensureSubscriptionUrl()
{
    QPointer<PelqApp> self(this);
    const AppSettings settings = co_await m_providers.settingsProvider().future();
    if (!self)
        co_return;
    if (const std::optional<QString> &damage = m_providers.settingsRepositoryProvider().damageNotice())
        emit noticeRequested(*damage);
    if (!settings.subscriptionUrl.trimmed().isEmpty())
        co_return;

    setFirstRunDialog(false, QString());
    bool saved = false;
    while (self && !saved) {
        co_await showFirstRunDialog();
        if (!self)
            co_return;
        const QString url = m_firstRunResult.value_or(QString()).trimmed();
        const std::optional<QString> error = subscriptionUrlValidationError(url);
        if (error) {
            m_firstRunError = *error;
        } else {
            // Queued behind any other change, applied to the newest settings.
            const AppSettings::Changes changes{.subscriptionUrl = url};
            co_await m_providers.settingsProvider().update(changes);
            saved = true;
            if (self)
                co_await m_providers.serversProvider().refresh();
        }
    }
}

QCoro::Task<> PelqApp::showFirstRunDialog()
{
    QPointer<PelqApp> self(this);
    m_firstRunResult.reset();
    setFirstRunDialog(true, m_firstRunError);
    co_await waitForSignal(this, &PelqApp::firstRunDialogClosed);
    if (self)
        setFirstRunDialog(false, m_firstRunError);
}

void PelqApp::submitFirstRunDialog(const QString &text)
{
    if (!m_firstRunDialogOpen)
        return;
    const QString url = text.trimmed();
    if (const auto error = subscriptionUrlValidationError(url)) {
        setFirstRunDialog(true, *error);
        return;
    }
    m_firstRunResult = url;
    emit firstRunDialogClosed();
}

void PelqApp::dismissFirstRunDialog()
{
    if (m_firstRunDialogOpen)
        emit firstRunDialogClosed();
}

void PelqApp::setFirstRunDialog(bool open, const QString &error)
{
    if (m_firstRunDialogOpen == open && m_firstRunError == error)
        return;
    m_firstRunDialogOpen = open;
    m_firstRunError = error;
    emit firstRunDialogChanged();
}

}  // namespace pelq
