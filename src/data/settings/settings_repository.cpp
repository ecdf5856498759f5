/*
 * Reads and writes the settings as a JSON record and recovers when the stored data cannot be read.
 * load decodes the text and passes any damage to resetDamaged, which tries to store the defaults
 * while keeping the old data aside. If that fails, m_damagedDataUnkept makes the next save go
 * through replaceDamaged instead of writing over the data.
 */
#include "data/settings/settings_repository.h"

#include "build_config.h"
#include "core/utils/app_error.h"
#include "platform/preference_store.h"

#include <QDir>
#include <QLoggingCategory>

namespace pelq {
namespace {

Q_LOGGING_CATEGORY(lcSettings, "pelq.settings")

// The record of a stored text; throws for anything that is not one.
AppSettings decode(const QString &stored)
{
    const Json object = json::parse(stored);
    if (!object.is_object())
        throw TypeError(QStringLiteral("stored settings are not a JSON object"));
    return AppSettings::fromJson(object);
}

}  // namespace

QCoro::Task<AppSettings> SettingsRepository::load()
{
    // Cleared first, so a notice from an earlier load does not outlast a good one.
    m_damageNotice.reset();
    const std::optional<QString> stored = m_store.readText(storageKey);
    if (!stored) {
        // A missing text alone means nothing was saved yet; only the store can tell that apart
        // from a file it could not read.
        if (m_store.isDamaged())
            co_return resetDamaged(QStringLiteral("the preferences file cannot be read"));
        co_return AppSettings{};
    }
    AppSettings settings;
    std::optional<QString> damage;
    try {
        settings = decode(*stored);
    } catch (const AppError &error) {
        // The kind only: the parser's message may quote the stored address.
        damage = QStringLiteral("the stored text is not a settings record (%1)").arg(error.kind());
    } catch (const std::exception &) {
        damage = QStringLiteral("the stored text is not a settings record");
    }
    if (damage)
        co_return resetDamaged(*damage);
    if (settings.subscriptionUrl == build::retiredSubscriptionUrl()) {
        settings = settings.copyWith({.subscriptionUrl = QString()});
        // Saved at once, so the next load finds the cleared record. A refused write fails this
        // load too.
        co_await save(settings);
    }
    co_return settings;
}

AppSettings SettingsRepository::resetDamaged(const QString &what)
{
    const AppSettings defaults;
    try {
        const QString keptAt = m_store.replaceDamaged(storageKey, json::compact(defaults.toJson()));
        qCWarning(lcSettings).noquote() << "the settings were damaged:" << what
                                        << "- the defaults are stored, the damaged data kept as"
                                        << QDir::toNativeSeparators(keptAt);
        m_damageNotice = kDamagedNotice;
        m_damagedDataUnkept = false;
    } catch (const std::exception &) {
        // The failure is logged but not rethrown: load still returns usable defaults, and the flag
        // set below leaves the replacement to save.
        qCWarning(lcSettings).noquote() << "the settings were damaged:" << what
                                        << "- the defaults are used; the damaged data stays as it is:"
                                        << displayTextOf(std::current_exception());
        m_damageNotice = kDamagedUnkeptNotice;
        m_damagedDataUnkept = true;
    }
    return defaults;
}

QCoro::Task<> SettingsRepository::save(AppSettings settings)
{
    const QString text = json::compact(settings.toJson());
    // The flag drops only after replaceDamaged returns. If it throws, the flag stays set and the
    // following save tries to keep the data aside again.
    if (m_damagedDataUnkept) {
        m_store.replaceDamaged(storageKey, text);
        m_damagedDataUnkept = false;
    } else {
        m_store.writeText(storageKey, text);
    }
    co_return;
}

}  // namespace pelq
