#pragma once

#include "core/utils/app_error.h"
#include "platform/command_runner.h"

#include <QCoroTimer>
#include <chrono>

#include <QList>
#include <functional>
#include <optional>

namespace pelq::test {

// Records every command instead of running it. Each command gets the answer of `answer`
// (exit code 0 when unset); an answer of nothing means the program cannot be started.
class RecordingCommandRunner final : public CommandRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
    };
    using Answer = std::function<std::optional<CommandResult>(const QString &program, const QStringList &arguments)>;

    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override
    {
        calls.append({program, arguments});
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        const std::optional<CommandResult> result = answer ? answer(program, arguments) : CommandResult{};
        if (!result)
            throw AppError(QStringLiteral("ProcessException"), QStringLiteral("No such file or directory"));
        co_return *result;
    }

    // The arguments of every call, in order.
    QList<QStringList> argumentLists() const
    {
        QList<QStringList> lists;
        for (const Call &call : calls)
            lists.append(call.arguments);
        return lists;
    }

    QList<Call> calls;
    Answer answer;
    // How long each command "runs".
    std::chrono::milliseconds delay{0};
};

}  // namespace pelq::test
