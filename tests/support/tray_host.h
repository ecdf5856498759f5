#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <functional>

namespace pelq::test {

// An X11 system tray (trayer, owning _NET_SYSTEM_TRAY_S0) on the test's display while the
// object lives. shown tells, as the test sees it, whether the tray is there.
struct TrayHost {
    QProcess process;
    std::function<bool()> shown;

    explicit TrayHost(std::function<bool()> trayShown) : shown(std::move(trayShown)) {}

    // False when trayer is missing (scripts/setup.sh installs it) or shows no tray in 10 s.
    bool start()
    {
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (trayer.isEmpty())
            return false;
        process.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                               QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                               QStringLiteral("--height"), QStringLiteral("32")});
        if (!process.waitForStarted(5000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (!shown() && waited.elapsed() < 10000)
            QTest::qWait(50);
        return shown();
    }

    ~TrayHost()
    {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        QElapsedTimer waited;
        waited.start();
        while (shown() && waited.elapsed() < 5000)
            QTest::qWait(50);
    }
};

}  // namespace pelq::test
