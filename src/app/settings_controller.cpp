/*
 * Carries each change made on the settings screen to the settings notifier's queue and keeps the
 * map of values the screen shows. A change is turned into a record of changed fields, noted as
 * pending and awaited; the notifier's cell signals and readStored copies the saved record. What is
 * shown is that copy with the pending values on top, so a pending entry must stay until its last
 * save ends. The coroutines can outlive the controller, which is why they hold a guarded pointer
 * and test it before touching members after a wait.
 */
#include "app/settings_controller.h"

#include "app/providers.h"
#include "core/utils/app_error.h"
#include "data/settings/subscription_url_rule.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>

#include <memory>
#include <optional>

Q_LOGGING_CATEGORY(lcSettingsScreen, "pelq.settings")

namespace pelq {
namespace {

const QString kLaunchAtStartup = QStringLiteral("launchAtStartup");
const QString kDnsMode = QStringLiteral("dnsMode");

// The change one control makes; none for an unknown key or a value of the wrong type.
std::optional<AppSettings::Changes> changesFor(const QString &key, const QVariant &value)
{
    AppSettings::Changes changes;
    if (key == kDnsMode) {
        const QString name = value.toString();
        // The name is checked against the known ones before it is parsed, so dnsModeFromJson is
        // given only names from dnsModeNames; a bool or an unlisted string yields no change.
        if (value.typeId() != QMetaType::QString || !dnsModeNames().contains(name))
            return std::nullopt;
        changes.dnsMode = dnsModeFromJson(Json(name.toStdString()));
        return changes;
    }
    // Tested strictly because toBool would also convert other types: the number 1 or the string
    // "true" is turned away here instead of being read as on.
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    const bool on = value.toBool();
    if (key == QLatin1String("autoUpdateSubscription"))
        changes.autoUpdateSubscription = on;
    else if (key == QLatin1String("autoConnect"))
        changes.autoConnect = on;
    else if (key == kLaunchAtStartup)
        changes.launchAtStartup = on;
    else if (key == QLatin1String("killSwitch"))
        changes.killSwitch = on;
    else if (key == QLatin1String("ipv6Protection"))
        changes.ipv6Protection = on;
    else if (key == QLatin1String("dnsLeakProtection"))
        changes.dnsLeakProtection = on;
    else if (key == QLatin1String("loggingEnabled"))
        changes.loggingEnabled = on;
    else
        return std::nullopt;
    return changes;
}

// Switches the launch-at-login entry; a failure is marked so the caller can name it.
QCoro::Task<> switchLaunchAtLogin(StartupService &startup, bool enabled, std::shared_ptr<bool> failed)
{
    try {
        co_await startup.setEnabled(enabled);
    } catch (...) {
        *failed = true;
        // Rethrown so that the update which awaits this step stops before its save; the flag alone
        // would not stop it.
        throw;
    }
}

}  // namespace

QVariantMap settingsToVariantMap(const AppSettings &settings)
{
    return QJsonDocument::fromJson(json::compact(settings.toJson()).toUtf8()).object().toVariantMap();
}

SettingsController::SettingsController(AppProviders &providers, QObject *parent)
    : QObject(parent), m_providers(providers)
{
    connect(&m_providers.settingsProvider().state(), &CellNotifier::changed, this, &SettingsController::readStored);
    // The cell may hold settings already, and a change signalled before the connection was made
    // would not be seen.
    readStored();
}

void SettingsController::readStored()
{
    const std::optional<AppSettings> &settings = m_providers.settingsProvider().state().value();
    QVariantMap stored = settings ? settingsToVariantMap(*settings) : QVariantMap();
    // A signal that brings equal settings stops here, so QML bindings are not evaluated again.
    if (stored == m_stored)
        return;
    m_stored = std::move(stored);
    emit valuesChanged();
}

QVariantMap SettingsController::values() const
{
    if (m_stored.isEmpty())
        return m_stored;
    QVariantMap shown = m_stored;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        shown.insert(it.key(), it->value);
    return shown;
}

QString SettingsController::launchAtLoginLabel() const
{
#ifdef Q_OS_WIN
    return QStringLiteral("Запуск с Windows");
#else
    // The switch writes the desktop's autostart entry here; Windows would be the wrong name.
    return QStringLiteral("Запуск при входе в систему");
#endif
}

QStringList SettingsController::dnsModes() const
{
    return dnsModeNames();
}

QString SettingsController::urlHint() const
{
    return subscriptionUrlHint();
}

QString SettingsController::urlHelp() const
{
    return QStringLiteral("Принимаются только официальные адреса PELQ VPN (%1). Сторонние подписки заблокированы.")
        .arg(subscriptionUrlHint());
}

QCoro::Task<SettingsController::Result> SettingsController::changeSetting(QString key, QVariant value)
{
    QPointer<SettingsController> self(this);
    const std::optional<AppSettings::Changes> changes = changesFor(key, value);
    if (!changes) {
        qCWarning(lcSettingsScreen) << "no such setting:" << key << value;
        co_return Result{Outcome::invalid, {}};
    }

    // This reference is used only before the first wait: a later change may insert into the hash
    // and move its entries, so the entry is looked up again afterwards.
    Pending &pending = m_pending[key];
    pending.value = value;
    // Counts overlapping changes of one key. Switching killSwitch on and quickly off again gives
    // 2; when the first save ends the count is 1 and off stays shown, and when the second ends it
    // is 0 and the stored value shows.
    ++pending.inFlight;
    emit valuesChanged();

    // Shared ownership, because the step handed to the notifier writes the flag and the catch
    // below reads it to choose the message's prefix.
    auto launchFailed = std::make_shared<bool>(false);
    SettingsNotifier::BeforeSave beforeSave;
    if (key == kLaunchAtStartup) {
        StartupService *startup = &m_providers.startupServiceProvider();
        const bool enabled = value.toBool();
        beforeSave = [startup, enabled, launchFailed] { return switchLaunchAtLogin(*startup, enabled, launchFailed); };
    }

    Result result{Outcome::saved, {}};
    try {
        const AppSettings::Changes change = *changes;
        co_await m_providers.settingsProvider().update(change, beforeSave);
    } catch (...) {
        const QString reason = displayTextOf(std::current_exception());
        result = Result{Outcome::failed, (*launchFailed ? kLaunchFailedPrefix : kSaveFailedPrefix) + reason};
    }
    if (!self)
        co_return result;
    // The stored value shows again once no change of this control is on its way.
    const auto it = m_pending.find(key);
    if (it != m_pending.end() && --it->inFlight == 0)
        m_pending.erase(it);
    // Needed after a failure as well, when the stored map has not changed and readStored has
    // nothing to announce.
    emit valuesChanged();
    co_return result;
}

void SettingsController::setSetting(const QString &key, const QVariant &value)
{
    // The lambda captures nothing and takes its arguments by value: parameters are kept in the
    // coroutine's frame, while the lambda object is gone after this statement, so a capture would
    // dangle after the first wait.
    [](QPointer<SettingsController> self, QString key, QVariant value) -> QCoro::Task<> {
        const Result result = co_await self->changeSetting(key, value);
        if (self)
            self->report(result);
    }(QPointer<SettingsController>(this), key, value);
}

QCoro::Task<SettingsController::Result> SettingsController::saveSubscriptionUrl(QString text, bool refresh)
{
    QPointer<SettingsController> self(this);
    const QString url = text.trimmed();
    if (const std::optional<QString> error = subscriptionUrlValidationError(url))
        co_return Result{Outcome::invalid, *error};
    // The flag is tested and set with no wait in between, so on the one event loop two saves
    // cannot both get past this point.
    if (m_savingUrl)
        co_return Result{Outcome::busy, {}};
    setSavingUrl(true);

    Result result{Outcome::saved, refresh ? kUrlSavedAndRefreshed : kUrlSaved};
    // Tells the two waits apart in the catch: a throw while it is false is a failed save, a later
    // one means the address is stored and only the refresh failed.
    bool saved = false;
    try {
        const AppSettings::Changes changes{.subscriptionUrl = url};
        co_await m_providers.settingsProvider().update(changes);
        saved = true;
        if (self) {
            // Cleared before the refresh, not after it, so that an error the refresh writes to the
            // cell remains.
            m_providers.subscriptionSyncErrorProvider().set(std::nullopt);
            // A failed fetch is no failure here: the list holder keeps it in the sync-error cell.
            if (refresh)
                co_await m_providers.serversProvider().refresh();
        }
    } catch (...) {
        const QString reason = displayTextOf(std::current_exception());
        result = Result{Outcome::failed, (saved ? kRefreshFailedPrefix : kSaveFailedPrefix) + reason};
    }
    if (self)
        setSavingUrl(false);
    co_return result;
}

void SettingsController::saveUrl(const QString &text, bool refresh)
{
    [](QPointer<SettingsController> self, QString text, bool refresh) -> QCoro::Task<> {
        const Result result = co_await self->saveSubscriptionUrl(text, refresh);
        if (self)
            self->report(result);
    }(QPointer<SettingsController>(this), text, refresh);
}

void SettingsController::submitUrl(const QString &text)
{
    if (!subscriptionUrlValidationError(text.trimmed()))
        saveUrl(text, false);
}

QString SettingsController::urlError(const QString &text) const
{
    const QString url = text.trimmed();
    if (url.isEmpty())
        return {};
    return subscriptionUrlValidationError(url).value_or(QString());
}

bool SettingsController::isNewValidUrl(const QString &text, const QString &stored) const
{
    const QString url = text.trimmed();
    // Both sides are trimmed, so the stored address with a space typed after it does not count as
    // new.
    return !subscriptionUrlValidationError(url) && url != stored.trimmed();
}

void SettingsController::report(const Result &result)
{
    if (result.outcome != Outcome::busy && !result.notice.isEmpty())
        emit noticeRequested(result.notice);
}

void SettingsController::setSavingUrl(bool saving)
{
    if (m_savingUrl == saving)
        return;
    m_savingUrl = saving;
    emit savingUrlChanged();
}

}  // namespace pelq
