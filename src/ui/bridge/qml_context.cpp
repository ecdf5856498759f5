/*
 * Builds the object that holds, for one engine, the bridges and controllers QML uses, wires their
 * signals together and hands them out. install() has to run before QML touches a singleton: each
 * create() finds the context among the engine's direct children and passes on one of the objects
 * it gives access to. Notices from the controllers and the dashboard meet in the context's queue.
 */
#include "ui/bridge/qml_context.h"

#include "app/providers.h"
#include "features/support/link_opener.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace pelq {
namespace {

// QML must never delete what the context owns.
template <typename T>
T *handOut(T &object)
{
    // The context's own objects are plain members, not separate heap allocations, so the engine's
    // garbage collector must not try to delete them.
    QJSEngine::setObjectOwnership(&object, QJSEngine::CppOwnership);
    return &object;
}

}  // namespace

// Members are built in the order the class declares them, so m_serverList has to stay ahead of
// m_serverSections, which is constructed from it. m_serversState carries just the server count: a
// new list of the same length emits no valueChanged there.
QmlContext::QmlContext(AppProviders &providers, PelqApp &app, QObject *parent)
    : QObject(parent),
      m_app(app),
      m_connectionStatus(providers),
      m_serverList(providers.serversProvider().state()),
      m_serverSections(m_serverList, providers.recentServersProvider(), providers.selectedServerProvider()),
      m_serverActions(providers),
      m_serversState(providers.serversProvider().state(),
                     std::function<QVariant(const VpnServerList &)>(
                         [](const VpnServerList &servers) { return QVariant(int(servers.size())); })),
      m_subscriptionView(providers),
      m_statisticsView(providers),
      m_support(providers, createSystemLinkOpener()),
      m_settings(providers),
      m_dashboard(providers)
{
    // The dashboard's requests go straight to the controller that PelqApp holds, so the context
    // needs no slots of its own.
    connect(&m_dashboard, &DashboardView::toggleRequested, &app.connection(), &ConnectionController::toggle);
    connect(&m_dashboard, &DashboardView::disconnectRequested, &app.connection(), &ConnectionController::disconnect);
    // Every notice a user should read goes through the one queue; the dashboard hands out
    // connection errors only while it is shown.
    connect(&app, &PelqApp::noticeRequested, &m_notices, &NoticeQueue::post);
    connect(&app.connection(), &ConnectionController::noticeRequested, &m_notices, &NoticeQueue::post);
    connect(&m_settings, &SettingsController::noticeRequested, &m_notices, &NoticeQueue::post);
    connect(&m_support, &SupportController::noticeRequested, &m_notices, &NoticeQueue::post);
    connect(&m_dashboard, &DashboardView::errorShown, &m_notices, &NoticeQueue::post);
    // A tunnel the system proxy does not lead to is said once when it comes up; the badge and
    // the dashboard keep saying it.
    providers.systemProxyProvider().listen(this, [this](const SystemProxyStatus &proxy) {
        // The message names the port, so a status without one posts nothing.
        if (proxy.state == SystemProxyState::notApplied && proxy.port)
            m_notices.post(ConnectionStatus::manualProxyNotice(*proxy.port));
    });
}

// Both providers and app are kept by reference, so they have to outlive the engine.
void QmlContext::install(QQmlEngine &engine, AppProviders &providers, PelqApp &app)
{
    Q_ASSERT(!engine.findChild<QmlContext *>(QString(), Qt::FindDirectChildrenOnly));
    // The engine as parent both deletes the context in the end and lets of() find it; no other
    // pointer to it is kept here.
    new QmlContext(providers, app, &engine);
}

QmlContext &QmlContext::of(QQmlEngine *engine)
{
    QmlContext *context = engine ? engine->findChild<QmlContext *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    // A null engine ends here too, so callers can use the returned reference without a check.
    if (!context)
        qFatal("QML engine used without QmlContext::install");
    return *context;
}

// QML calls create() at a singleton's first use in an engine, and the engine passed in picks the
// context. The functions below work the same way.
PelqApp *PelqAppSingleton::create(QQmlEngine *engine, QJSEngine *)
{
    return handOut(QmlContext::of(engine).app());
}

ConnectionController *ConnectionControllerSingleton::create(QQmlEngine *engine, QJSEngine *)
{
    // This one belongs to PelqApp; the context merely passes it through.
    return handOut(QmlContext::of(engine).connection());
}

ConnectionStatus *ConnectionStatusSingleton::create(QQmlEngine *engine, QJSEngine *)
{
    return handOut(QmlContext::of(engine).connectionStatus());
}

ServerActions *ServerActionsSingleton::create(QQmlEngine *engine, QJSEngine *)
{
    return handOut(QmlContext::of(engine).serverActions());
}

ServerSectionsModel *ServerSectionsSingleton::create(QQmlEngine *engine, QJSEngine *)
{
    return handOut(QmlContext::of(engine).serverSections());
}

AsyncCellView *ServersStateSingleton::create(QQmlEngine *engine, QJSEngine *)
{
    return handOut(QmlContext::of(engine).serversState());
}

SubscriptionView *SubscriptionViewSingleton::create(QQmlEngine *engine, QJSEngine *)
{
    return handOut(QmlContext::of(engine).subscriptionView());
}

StatisticsView *StatisticsViewSingleton::create(QQmlEngine *engine, QJSEngine *)
{
    return handOut(QmlContext::of(engine).statisticsView());
}

SupportController *SupportControllerSingleton::create(QQmlEngine *engine, QJSEngine *)
{
    return handOut(QmlContext::of(engine).support());
}

SettingsController *SettingsControllerSingleton::create(QQmlEngine *engine, QJSEngine *)
{
    return handOut(QmlContext::of(engine).settings());
}

NoticeQueue *NoticeQueueSingleton::create(QQmlEngine *engine, QJSEngine *)
{
    // The same queue the constructor's connections post into, so QML shows what the controllers
    // sent.
    return handOut(QmlContext::of(engine).notices());
}

DashboardView *DashboardViewSingleton::create(QQmlEngine *engine, QJSEngine *)
{
    // It has to be the context's instance: the constructor connected the requests and errors of
    // that one, and another DashboardView would signal to nobody.
    return handOut(QmlContext::of(engine).dashboard());
}

}  // namespace pelq
