#pragma once

#include "domain/models/app_settings.h"
#include "domain/models/vpn_server.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <list>
#include <optional>
#include <utility>

namespace pelq {

class AppProviders;

// What the settings screen's controls show and do, one typed property per setting. Every
// change saves at once through the settings notifier's queue, so each lands on the newest
// record; until it is stored the control shows the new value, after a failure the stored one.
class SettingsController : public QObject {
    Q_OBJECT
    // False until the settings are read; the properties below then hold the defaults.
    Q_PROPERTY(bool loaded READ loaded NOTIFY valuesChanged)
    // Why the settings could not be read; empty while they load or once they are read.
    Q_PROPERTY(QString loadError READ loadError NOTIFY valuesChanged)
    Q_PROPERTY(QString subscriptionUrl READ subscriptionUrl NOTIFY valuesChanged)
    Q_PROPERTY(
        bool autoUpdateSubscription READ autoUpdateSubscription WRITE setAutoUpdateSubscription NOTIFY valuesChanged)
    Q_PROPERTY(bool autoConnect READ autoConnect WRITE setAutoConnect NOTIFY valuesChanged)
    Q_PROPERTY(bool launchAtStartup READ launchAtStartup WRITE setLaunchAtStartup NOTIFY valuesChanged)
    Q_PROPERTY(bool killSwitch READ killSwitch WRITE setKillSwitch NOTIFY valuesChanged)
    Q_PROPERTY(bool ipv6Protection READ ipv6Protection WRITE setIpv6Protection NOTIFY valuesChanged)
    Q_PROPERTY(bool dnsLeakProtection READ dnsLeakProtection WRITE setDnsLeakProtection NOTIFY valuesChanged)
    Q_PROPERTY(bool loggingEnabled READ loggingEnabled WRITE setLoggingEnabled NOTIFY valuesChanged)
    // One of dnsModes; another name is refused and saves nothing.
    Q_PROPERTY(QString dnsMode READ dnsMode WRITE setDnsMode NOTIFY valuesChanged)
    Q_PROPERTY(QStringList dnsModes READ dnsModes CONSTANT)
    // dnsMode's place in dnsModes.
    Q_PROPERTY(int dnsModeIndex READ dnsModeIndex NOTIFY valuesChanged)
    Q_PROPERTY(QString launchAtLoginLabel READ launchAtLoginLabel CONSTANT)
    Q_PROPERTY(bool savingUrl READ savingUrl NOTIFY savingUrlChanged)
    Q_PROPERTY(QString urlHint READ urlHint CONSTANT)
    Q_PROPERTY(QString urlHelp READ urlHelp CONSTANT)
    // One line when the chosen server's own profile decides settings of this screen itself;
    // empty otherwise.
    Q_PROPERTY(QString serverDecides READ serverDecides NOTIFY serverDecidesChanged)

public:
    static inline const QString kUrlSaved = QStringLiteral("URL подписки сохранён");
    static inline const QString kUrlSavedAndRefreshed = QStringLiteral("URL сохранён, подписка обновлена");
    static inline const QString kSaveFailedPrefix = QStringLiteral("Не удалось сохранить настройки: ");
    static inline const QString kLaunchFailedPrefix =
        QStringLiteral("Не удалось изменить запуск при входе в систему: ");
    static inline const QString kRefreshFailedPrefix = QStringLiteral("URL сохранён, но список серверов не обновлён: ");

    enum class Outcome { saved, invalid, busy, failed };
    struct Result {
        Outcome outcome;
        // The snack bar's text; empty when there is nothing to say.
        QString notice;
    };

    explicit SettingsController(AppProviders &providers, QObject *parent = nullptr);

    bool loaded() const { return m_stored.has_value(); }
    QString loadError() const { return m_loadError; }
    QString subscriptionUrl() const { return shown().subscriptionUrl; }
    bool autoUpdateSubscription() const { return shown().autoUpdateSubscription; }
    bool autoConnect() const { return shown().autoConnect; }
    bool launchAtStartup() const { return shown().launchAtStartup; }
    bool killSwitch() const { return shown().killSwitch; }
    bool ipv6Protection() const { return shown().ipv6Protection; }
    bool dnsLeakProtection() const { return shown().dnsLeakProtection; }
    bool loggingEnabled() const { return shown().loggingEnabled; }
    QString dnsMode() const { return dnsModeName(shown().dnsMode); }
    int dnsModeIndex() const { return int(dnsModeNames().indexOf(dnsMode())); }

    void setAutoUpdateSubscription(bool on) { startChange({.autoUpdateSubscription = on}); }
    void setAutoConnect(bool on) { startChange({.autoConnect = on}); }
    void setLaunchAtStartup(bool on) { startChange({.launchAtStartup = on}); }
    void setKillSwitch(bool on) { startChange({.killSwitch = on}); }
    void setIpv6Protection(bool on) { startChange({.ipv6Protection = on}); }
    void setDnsLeakProtection(bool on) { startChange({.dnsLeakProtection = on}); }
    void setLoggingEnabled(bool on) { startChange({.loggingEnabled = on}); }
    void setDnsMode(const QString &name);

    QString launchAtLoginLabel() const;
    QStringList dnsModes() const;
    bool savingUrl() const { return m_savingUrl; }
    QString urlHint() const;
    QString urlHelp() const;

    // One screen change. Launch at login switches the entry first and saves only when that worked.
    QCoro::Task<Result> change(AppSettings::Changes changes);

    // The address editor: saves the trimmed address when it is valid and no save of it runs;
    // with refresh, the server list is fetched again afterwards (a failed fetch only lands in
    // the sync-error cell).
    QCoro::Task<Result> saveSubscriptionUrl(QString text, bool refresh);
    Q_INVOKABLE void saveUrl(const QString &text, bool refresh);
    // Enter in the field: saves without refresh when the address is valid, changed or not.
    Q_INVOKABLE void submitUrl(const QString &text);
    // The line under the field: the rule's message, nothing for an empty field.
    Q_INVOKABLE QString urlError(const QString &text) const;
    // Whether the buttons may save: valid and not the stored address.
    Q_INVOKABLE bool isNewValidUrl(const QString &text, const QString &stored) const;

    QString serverDecides() const { return m_serverDecides; }

signals:
    void valuesChanged();
    void serverDecidesChanged();
    void savingUrlChanged();
    // A transient message for the screen while it is shown.
    void noticeRequested(const QString &text);

private:
    void showWhatTheServerDecides(const std::optional<VpnServer> &server);
    // The stored record with the changes still on their way laid over it, oldest first.
    AppSettings shown() const;
    void startChange(AppSettings::Changes changes);
    void readStored();
    void report(const Result &result);
    void setSavingUrl(bool saving);

    AppProviders &m_providers;
    std::optional<AppSettings> m_stored;
    QString m_serverDecides;
    QString m_loadError;
    std::list<std::pair<quint64, AppSettings::Changes>> m_inFlight;
    quint64 m_nextChange = 0;
    bool m_savingUrl = false;
};

}  // namespace pelq
