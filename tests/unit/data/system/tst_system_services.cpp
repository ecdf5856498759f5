// SystemProxyService and StartupService over their platform backends.
#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "data/system/startup_service.h"
#include "data/system/system_proxy_service.h"
#include "platform/windows/windows_system_proxy.h"
#include "recording_command_runner.h"

#include <QtTest>

using namespace pelq;
using namespace std::chrono_literals;

namespace {

class ThrowingProxy final : public SystemProxyBackend {
public:
    QCoro::Task<SystemProxyResult> enable(const LocalProxy &) override
    {
        throw AppError(QStringLiteral("ProcessException"), QStringLiteral("refused"));
        co_return {};
    }
    QCoro::Task<> disable() override
    {
        throw AppError(QStringLiteral("ProcessException"), QStringLiteral("refused"));
        co_return;
    }
};

class ThrowingLaunch final : public LaunchAtLogin {
public:
    QCoro::Task<> setEnabled(bool) override
    {
        throw AppError(QStringLiteral("ProcessException"), QStringLiteral("no reg"));
        co_return;
    }
};

}  // namespace

class TestSystemServices : public QObject {
    Q_OBJECT
private slots:
    // A disable asked for while an enable is still writing runs after it, so the proxy ends
    // off; run side by side, the writes would interleave and could leave it on.
    void proxyOperationsDoNotInterleave()
    {
        auto runner = std::make_shared<test::RecordingCommandRunner>();
        runner->delay = 20ms;
        SystemProxyService service(std::make_shared<WindowsSystemProxy>(runner, [] {}));

        auto enabling = service.enable(LocalProxy{LocalProxy::Kind::http, 10809});
        blockingWait(service.disable());
        QVERIFY(enabling.isReady());
        QCOMPARE(runner->argumentLists(),
                 WindowsSystemProxy::enableCommands(10809) + WindowsSystemProxy::disableCommands());
    }

    // A backend that raises leaves the proxy as it was, and the switch-on says it was not applied.
    void proxyFailuresSwallowed()
    {
        SystemProxyService service(std::make_shared<ThrowingProxy>());
        const SystemProxyResult result = blockingWait(service.enable(LocalProxy{LocalProxy::Kind::socks, 10808}));
        QCOMPARE(result.applied, false);
        QVERIFY(result.detail.contains(QStringLiteral("refused")));
        blockingWait(service.disable());
        blockingWait(service.enable(LocalProxy{LocalProxy::Kind::http, 10809}));  // not left locked by a failure
    }

    void startupFailureRaised()
    {
        StartupService failing(std::make_shared<ThrowingLaunch>());
        QVERIFY_THROWS_EXCEPTION(AppError, blockingWait(failing.setEnabled(true)));
        StartupService missing(nullptr);
        QVERIFY_THROWS_EXCEPTION(AppError, blockingWait(missing.setEnabled(false)));

        auto runner = std::make_shared<test::RecordingCommandRunner>();
        StartupService windows(std::make_shared<WindowsLaunchAtLogin>(runner, QStringLiteral("C:\\p q\\pelq.exe")));
        blockingWait(windows.setEnabled(true));
        QCOMPARE(runner->calls.size(), 1);
        QCOMPARE(runner->calls.first().arguments.value(7), QStringLiteral("C:\\p q\\pelq.exe"));
    }
};

QTEST_GUILESS_MAIN(TestSystemServices)
#include "tst_system_services.moc"
