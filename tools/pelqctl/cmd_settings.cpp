// pelqctl settings [--file FILE]: the settings as the client would load them.
#include "command.h"
#include "output.h"

#include "core/utils/app_error.h"
#include "data/settings/settings_repository.h"
#include "platform/settings_preference_store.h"

#include "core/utils/blocking_wait.h"

#include <QCoroTask>

namespace pelqctl {

int runSettings(const QStringList &arguments)
{
    std::unique_ptr<pelq::SettingsPreferenceStore> store;
    if (arguments.isEmpty())
        store = std::make_unique<pelq::SettingsPreferenceStore>();
    else if (arguments.size() == 2 && arguments[0] == QStringLiteral("--file"))
        store = std::make_unique<pelq::SettingsPreferenceStore>(arguments[1]);
    else
        return usageError("settings");

    pelq::SettingsRepository repository(*store);
    try {
        const pelq::AppSettings settings = blockingWait(repository.load());
        // Said as the window says it; the defaults printed are what is stored now.
        if (const std::optional<QString> &damage = repository.damageNotice())
            printError(*damage);
        printJson(settings.toJson());
        return kExitOk;
    } catch (const pelq::AppError &error) {
        printError(error.displayText());
        return kExitFailure;
    }
}

}  // namespace pelqctl
