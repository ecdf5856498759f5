#pragma once

#include "app/connection_controller.h"
#include "features/dashboard/dashboard_view.h"
#include "features/servers/server_actions.h"
#include "features/servers/server_list_model.h"
#include "features/servers/server_sections_model.h"
#include "features/settings/settings_controller.h"
#include "features/statistics/statistics_view.h"
#include "features/subscription/subscription_view.h"
#include "features/support/support_controller.h"
#include "ui/bridge/async_cell_view.h"
#include "ui/bridge/connection_status.h"
#include "ui/bridge/notice_queue.h"
#include "ui/bridge/pelq_app.h"

#include <QObject>
#include <QtQml/qqml.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace pelq {

class AppProviders;

// What QML sees of one program run: the container's cells through their bridges and the
// controllers. Handed to an engine once, before it loads anything; the singletons below find
// it through their engine, so several engines (tests) never share one by accident.
class QmlContext : public QObject {
    Q_OBJECT
public:
    // Owned by the engine from now on.
    static void install(QQmlEngine &engine, AppProviders &providers, PelqApp &app);
    // The context installed on this engine; a fatal error when there is none.
    static QmlContext &of(QQmlEngine *engine);

    PelqApp &app() { return m_app; }
    ConnectionController &connection() { return m_app.connection(); }
    ConnectionStatus &connectionStatus() { return m_connectionStatus; }
    ServerListModel &serverList() { return m_serverList; }
    ServerSectionsModel &serverSections() { return m_serverSections; }
    ServerActions &serverActions() { return m_serverActions; }
    AsyncCellView &serversState() { return m_serversState; }
    SubscriptionView &subscriptionView() { return m_subscriptionView; }
    StatisticsView &statisticsView() { return m_statisticsView; }
    SupportController &support() { return m_support; }
    SettingsController &settings() { return m_settings; }
    DashboardView &dashboard() { return m_dashboard; }
    NoticeQueue &notices() { return m_notices; }

private:
    QmlContext(AppProviders &providers, PelqApp &app, QObject *parent);

    PelqApp &m_app;
    ConnectionStatus m_connectionStatus;
    ServerListModel m_serverList;
    ServerSectionsModel m_serverSections;
    ServerActions m_serverActions;
    AsyncCellView m_serversState;
    SubscriptionView m_subscriptionView;
    StatisticsView m_statisticsView;
    SupportController m_support;
    SettingsController m_settings;
    DashboardView m_dashboard;
    NoticeQueue m_notices;
};

// The singletons: each hands QML the instance its engine's context owns.

// First-run dialog state.
struct PelqAppSingleton {
    Q_GADGET
    QML_FOREIGN(pelq::PelqApp)
    QML_NAMED_ELEMENT(PelqApp)
    QML_SINGLETON
public:
    static PelqApp *create(QQmlEngine *engine, QJSEngine *);
};

// Connect, disconnect, select a server, Best Server.
struct ConnectionControllerSingleton {
    Q_GADGET
    QML_FOREIGN(pelq::ConnectionController)
    QML_NAMED_ELEMENT(ConnectionController)
    QML_SINGLETON
public:
    static ConnectionController *create(QQmlEngine *engine, QJSEngine *);
};

// connectionStateProvider with its labels and tones.
struct ConnectionStatusSingleton {
    Q_GADGET
    QML_FOREIGN(pelq::ConnectionStatus)
    QML_NAMED_ELEMENT(ConnectionStatus)
    QML_SINGLETON
public:
    static ConnectionStatus *create(QQmlEngine *engine, QJSEngine *);
};

// The servers screen's rows: favourites, recent and all servers, filtered by its query.
struct ServerSectionsSingleton {
    Q_GADGET
    QML_FOREIGN(pelq::ServerSectionsModel)
    QML_NAMED_ELEMENT(ServerSections)
    QML_SINGLETON
public:
    static ServerSectionsModel *create(QQmlEngine *engine, QJSEngine *);
};

// The servers screen's refresh and favourite star.
struct ServerActionsSingleton {
    Q_GADGET
    QML_FOREIGN(pelq::ServerActions)
    QML_NAMED_ELEMENT(ServerActions)
    QML_SINGLETON
public:
    static ServerActions *create(QQmlEngine *engine, QJSEngine *);
};

// serversProvider's status and error; its value is the number of servers.
struct ServersStateSingleton {
    Q_GADGET
    QML_FOREIGN(pelq::AsyncCellView)
    QML_NAMED_ELEMENT(ServersState)
    QML_SINGLETON
public:
    static AsyncCellView *create(QQmlEngine *engine, QJSEngine *);
};

// The subscription screen's texts and its refresh.
struct SubscriptionViewSingleton {
    Q_GADGET
    QML_FOREIGN(pelq::SubscriptionView)
    QML_NAMED_ELEMENT(SubscriptionView)
    QML_SINGLETON
public:
    static SubscriptionView *create(QQmlEngine *engine, QJSEngine *);
};

// The statistics screen's figures, favourites and speed chart.
struct StatisticsViewSingleton {
    Q_GADGET
    QML_FOREIGN(pelq::StatisticsView)
    QML_NAMED_ELEMENT(StatisticsView)
    QML_SINGLETON
public:
    static StatisticsView *create(QQmlEngine *engine, QJSEngine *);
};

// The support screen's contacts and report.
struct SupportControllerSingleton {
    Q_GADGET
    QML_FOREIGN(pelq::SupportController)
    QML_NAMED_ELEMENT(SupportController)
    QML_SINGLETON
public:
    static SupportController *create(QQmlEngine *engine, QJSEngine *);
};

// The settings screen: switches, DNS choice and the subscription address editor.
struct SettingsControllerSingleton {
    Q_GADGET
    QML_FOREIGN(pelq::SettingsController)
    QML_NAMED_ELEMENT(SettingsController)
    QML_SINGLETON
public:
    static SettingsController *create(QQmlEngine *engine, QJSEngine *);
};

// The dashboard's texts, its planet's inputs and its connection errors.
struct DashboardViewSingleton {
    Q_GADGET
    QML_FOREIGN(pelq::DashboardView)
    QML_NAMED_ELEMENT(DashboardView)
    QML_SINGLETON
public:
    static DashboardView *create(QQmlEngine *engine, QJSEngine *);
};

// The floating messages, shown one at a time by the shell's snack bar.
struct NoticeQueueSingleton {
    Q_GADGET
    QML_FOREIGN(pelq::NoticeQueue)
    QML_NAMED_ELEMENT(Notices)
    QML_SINGLETON
public:
    static NoticeQueue *create(QQmlEngine *engine, QJSEngine *);
};

}  // namespace pelq
