#pragma once

#include "domain/models/app_settings.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace pelq {

class AppProviders;

// The settings' stored JSON form as QML reads it (the twelve keys, enumerations by name).
QVariantMap settingsToVariantMap(const AppSettings &settings);

// What the settings screen's controls do. Every control saves at once through the settings
// notifier's queue, so each change lands on the newest record; until it is stored the control
// shows the new value, and after a failure the stored one again.
class SettingsController : public QObject {
    Q_OBJECT
    // The stored settings with the changes still being saved laid over them; empty until loaded.
    Q_PROPERTY(QVariantMap values READ values NOTIFY valuesChanged)
    Q_PROPERTY(QString launchAtLoginLabel READ launchAtLoginLabel CONSTANT)
    Q_PROPERTY(QStringList dnsModes READ dnsModes CONSTANT)
    Q_PROPERTY(bool savingUrl READ savingUrl NOTIFY savingUrlChanged)
    Q_PROPERTY(QString urlHint READ urlHint CONSTANT)
    Q_PROPERTY(QString urlHelp READ urlHelp CONSTANT)

public:
    static inline const QString kUrlSaved = QStringLiteral("URL подписки сохранён");
    static inline const QString kUrlSavedAndRefreshed = QStringLiteral("URL сохранён, подписка обновлена");
    static inline const QString kSaveFailedPrefix = QStringLiteral("Не удалось сохранить настройки: ");
    static inline const QString kLaunchFailedPrefix =
        QStringLiteral("Не удалось изменить запуск при входе в систему: ");
    static inline const QString kRefreshFailedPrefix =
        QStringLiteral("URL сохранён, но список серверов не обновлён: ");

    enum class Outcome { saved, invalid, busy, failed };
    struct Result {
        Outcome outcome;
        // The snack bar's text; empty when there is nothing to say.
        QString notice;
    };

    explicit SettingsController(AppProviders &providers, QObject *parent = nullptr);

    QVariantMap values() const;
    QString launchAtLoginLabel() const;
    QStringList dnsModes() const;
    bool savingUrl() const { return m_savingUrl; }
    QString urlHint() const;
    QString urlHelp() const;

    // One switch ("autoConnect", "killSwitch", ...) or "dnsMode" (by name). Launch at login
    // switches the entry first and saves only when that worked.
    QCoro::Task<Result> changeSetting(QString key, QVariant value);
    Q_INVOKABLE void setSetting(const QString &key, const QVariant &value);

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

signals:
    void valuesChanged();
    void savingUrlChanged();
    // A transient message for the screen while it is shown.
    void noticeRequested(const QString &text);

private:
    struct Pending {
        QVariant value;
        int inFlight = 0;
    };

    void readStored();
    void report(const Result &result);
    void setSavingUrl(bool saving);

    AppProviders &m_providers;
    QVariantMap m_stored;
    QHash<QString, Pending> m_pending;
    bool m_savingUrl = false;
};

}  // namespace pelq
