/*
 * Keeps the settings controls in step with the stored record while changes are still being saved.
 * Each change joins an in-flight list, is laid over the stored values for display, and leaves the
 * list when its save ends, so a failed one falls back to the stored value. The address editor
 * takes a separate path with a single-save guard and an optional list refresh. Both paths are
 * coroutines that may outlive the controller, so they test a QPointer after waiting, before
 * touching members again. The void wrappers turn their results into notices.
 */
#include "features/settings/settings_controller.h"

#include "app/providers.h"
#include "core/utils/app_error.h"
#include "data/settings/subscription_url_rule.h"
#include "data/vpn/config/core_config.h"

#include <QLoggingCategory>
#include <QPointer>

#include <memory>
#include <optional>

Q_LOGGING_CATEGORY(lcSettingsScreen, "pelq.settings")

namespace pelq {
namespace {

// Switches the launch-at-login entry; a failure is marked so the caller can name it.
QCoro::Task<> switchLaunchAtLogin(StartupService &startup, bool enabled, std::shared_ptr<bool> failed)
{
    // The shared flag tells the caller which step broke, since the later save can throw as well.
    // Rethrowing passes the failure on to whoever awaits this task, instead of letting it count as
    // a success.
    try {
        co_await startup.setEnabled(enabled);
    } catch (...) {
        *failed = true;
        throw;
    }
}

}  // namespace

// Reads both sources once by hand as well as subscribing, so the properties are filled from the
// current cells without waiting for a change.
SettingsController::SettingsController(AppProviders &providers, QObject *parent)
    : QObject(parent),
      m_providers(providers)
{
    connect(&m_providers.settingsProvider().state(), &CellNotifier::changed, this, &SettingsController::readStored);
    readStored();
    ValueCell<std::optional<VpnServer>> &selected = m_providers.selectedServerProvider();
    selected.listen(this, [this](const std::optional<VpnServer> &server) { showWhatTheServerDecides(server); });
    showWhatTheServerDecides(selected.get());
}

void SettingsController::showWhatTheServerDecides(const std::optional<VpnServer> &server)
{
    // No chosen server gives an empty list and so an empty line. With two names, A and B, the text
    // lists them as "A, B".
    const QStringList decided = server ? CoreConfig::settingsTheServerDecides(*server) : QStringList{};
    const QString line =
        decided.isEmpty()
            ? QString()
            : QStringLiteral("Профиль выбранного сервера задаёт это сам: %1 — здесь для него не действует.")
                  .arg(decided.join(QStringLiteral(", ")));
    // Two servers that decide the same settings give the same line, so switching between them
    // notifies nobody.
    if (line == m_serverDecides)
        return;
    m_serverDecides = line;
    emit serverDecidesChanged();
}

void SettingsController::readStored()
{
    const AsyncCell<AppSettings> &cell = m_providers.settingsProvider().state();
    std::optional<AppSettings> stored = cell.value();
    // An error counts only while the cell holds no value; if a value is there, it is shown and the
    // error text stays empty.
    const QString loadError =
        !stored && cell.status() == AsyncCell<AppSettings>::Status::error ? cell.errorText() : QString();
    // The cell also signals changes that leave both the record and the error as they were; these
    // stop here, so bindings are not evaluated again.
    if (stored == m_stored && loadError == m_loadError)
        return;
    m_stored = std::move(stored);
    m_loadError = loadError;
    emit valuesChanged();
}

AppSettings SettingsController::shown() const
{
    // Defaults stand in until the first read. Later changes win over earlier ones: with a switch
    // stored off and changes on, then off, in flight, the result is off.
    AppSettings settings = m_stored.value_or(AppSettings());
    for (const auto &change : m_inFlight)
        settings = settings.copyWith(change.second);
    return settings;
}

void SettingsController::setDnsMode(const QString &name)
{
    // The name is checked before conversion, so an unknown one never enters the in-flight list and
    // no signal is sent for it.
    if (!dnsModeNames().contains(name)) {
        qCWarning(lcSettingsScreen) << "no such DNS mode:" << name;
        return;
    }
    startChange({.dnsMode = dnsModeFromJson(Json(name.toStdString()))});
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

QCoro::Task<SettingsController::Result> SettingsController::change(AppSettings::Changes changes)
{
    // The controller may be destroyed while the save is awaited; this pointer then turns null.
    QPointer<SettingsController> self(this);
    // The number identifies this change when it ends. Comparing contents would not do, because two
    // changes in flight can be equal.
    const quint64 id = m_nextChange++;
    m_inFlight.emplace_back(id, changes);
    // Sent before the first wait, so the control shows the new value at once.
    emit valuesChanged();

    // Shared rather than a plain local: the hook, the coroutine it starts and the handler below
    // all hold the same flag.
    auto launchFailed = std::make_shared<bool>(false);
    SettingsNotifier::BeforeSave beforeSave;
    // Only a change that carries the launch-at-login field gets a hook; other changes pass an
    // empty one.
    if (changes.launchAtStartup) {
        StartupService *startup = &m_providers.startupServiceProvider();
        const bool enabled = *changes.launchAtStartup;
        beforeSave = [startup, enabled, launchFailed] { return switchLaunchAtLogin(*startup, enabled, launchFailed); };
    }

    Result result{Outcome::saved, {}};
    try {
        co_await m_providers.settingsProvider().update(changes, beforeSave);
    } catch (...) {
        const QString reason = displayTextOf(std::current_exception());
        result = Result{Outcome::failed, (*launchFailed ? kLaunchFailedPrefix : kSaveFailedPrefix) + reason};
    }
    // With the controller gone its members must not be touched, but the awaiting caller still gets
    // the outcome.
    if (!self)
        co_return result;
    // The stored value shows again once no change of this control is on its way.
    m_inFlight.remove_if([id](const auto &change) { return change.first == id; });
    // Needed after a failure too: the stored record did not change then, so this signal is what
    // makes the control return to it.
    emit valuesChanged();
    co_return result;
}

void SettingsController::startChange(AppSettings::Changes changes)
{
    // The lambda captures nothing and takes all it needs as parameters. Those are copied into the
    // coroutine frame, while captures would die with the temporary lambda at the first suspension.
    // The returned task is dropped; a QCoro task starts at once and runs on without its handle.
    [](QPointer<SettingsController> self, AppSettings::Changes changes) -> QCoro::Task<> {
        const Result result = co_await self->change(changes);
        if (self)
            self->report(result);
    }(QPointer<SettingsController>(this), changes);
}

QCoro::Task<SettingsController::Result> SettingsController::saveSubscriptionUrl(QString text, bool refresh)
{
    QPointer<SettingsController> self(this);
    const QString url = text.trimmed();
    // Validity is tested before the busy guard, so a bad address is reported as invalid even while
    // another save runs. An accepted call reaches the guard and sets it without suspending, so two
    // calls cannot both pass.
    if (const std::optional<QString> error = subscriptionUrlValidationError(url))
        co_return Result{Outcome::invalid, *error};
    if (m_savingUrl)
        co_return Result{Outcome::busy, {}};
    setSavingUrl(true);

    Result result{Outcome::saved, refresh ? kUrlSavedAndRefreshed : kUrlSaved};
    // Separates the two failures: an exception before this turns true means the address was not
    // stored, one after it means only the follow-up work failed.
    bool saved = false;
    try {
        const AppSettings::Changes changes{.subscriptionUrl = url};
        co_await m_providers.settingsProvider().update(changes);
        saved = true;
        // The providers are reached through a member, so this part is skipped if the controller
        // was destroyed during the save.
        if (self) {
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
    // Parameters instead of captures, for the same reason as in startChange; the text is copied,
    // as the caller's reference may not last.
    [](QPointer<SettingsController> self, QString text, bool refresh) -> QCoro::Task<> {
        const Result result = co_await self->saveSubscriptionUrl(text, refresh);
        if (self)
            self->report(result);
    }(QPointer<SettingsController>(this), text, refresh);
}

void SettingsController::submitUrl(const QString &text)
{
    // An invalid address is dropped without a notice.
    if (!subscriptionUrlValidationError(text.trimmed()))
        saveUrl(text, false);
}

QString SettingsController::urlError(const QString &text) const
{
    const QString url = text.trimmed();
    // An empty field is not a mistake yet, so it is answered before the rule is asked.
    if (url.isEmpty())
        return {};
    return subscriptionUrlValidationError(url).value_or(QString());
}

bool SettingsController::isNewValidUrl(const QString &text, const QString &stored) const
{
    const QString url = text.trimmed();
    // Both sides are trimmed, so added spaces alone do not make an address new.
    return !subscriptionUrlValidationError(url) && url != stored.trimmed();
}

void SettingsController::report(const Result &result)
{
    // Successful switch changes carry no notice and stay silent, so from that path only failures
    // are announced. A busy result is dropped because the running save will report itself.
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
