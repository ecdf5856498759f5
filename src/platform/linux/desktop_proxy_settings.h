#pragma once

#include "platform/command_runner.h"
#include "platform/system_proxy_backend.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace pelq {

// One proxy setting of a desktop: a gsettings schema and key, or a kioslaverc group and key.
struct ProxyKey {
    QString group;
    QString key;

    bool operator==(const ProxyKey &) const = default;
};

// A value the switch-on writes. The identifying ones together tell that the settings point at
// our local inbound.
struct ProxyValue {
    ProxyKey key;
    QString value;
    bool identifying = false;
};

// Where one desktop keeps the user's proxy, read and written with its own command-line tools.
// Every call runs its commands through the runner it is given, so the same steps serve the
// event loop and the last-moment exit.
class DesktopProxySettings {
public:
    virtual ~DesktopProxySettings() = default;
    // The tag of its settings in the saved state ("gnome", "kde").
    virtual QString name() const = 0;
    // Its tools run and can write the settings; "missing" or "refused" otherwise.
    virtual QCoro::Task<std::optional<QString>> unavailableReason(CommandRunner &runner) = 0;
    // What the switch-on writes, in order.
    virtual QList<ProxyValue> valuesFor(const LocalProxy &proxy) const = 0;
    // What switches the proxy off where nothing of the user's was saved.
    virtual QList<ProxyValue> offValues() const = 0;
    // The current value; none where the key is not set. Raises when it cannot be read.
    virtual QCoro::Task<std::optional<QString>> read(CommandRunner &runner, ProxyKey key) = 0;
    // Sets the value, or clears the key for none. Raises when the tool refuses.
    virtual QCoro::Task<> write(CommandRunner &runner, ProxyKey key, std::optional<QString> value) = 0;
    // Tells running programs to read the settings again.
    virtual QCoro::Task<> announce(CommandRunner &runner)
    {
        (void)runner;
        co_return;
    }
};

// Runs a settings tool: its standard output, trailing line end removed. Raises AppError
// "ProcessException" when it cannot run or fails.
QCoro::Task<QString> runSettingsTool(CommandRunner &runner, QString program, QStringList arguments);

}  // namespace pelq
