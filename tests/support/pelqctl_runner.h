#pragma once

#include <QProcess>
#include <QSignalSpy>
#include <QStringList>

// The test that includes this defines PELQ_PELQCTL_PATH (and depends on the pelqctl target).
namespace pelq::test {

struct PelqctlRun {
    int exitCode = -1;  // -1 also when it did not finish in time
    QByteArray out;
    QByteArray err;
};

// Runs pelqctl with input on its standard input, without blocking the event loop: the
// servers it talks to may live in the test's own process.
inline PelqctlRun runPelqctl(const QStringList &arguments, const QByteArray &input = {},
                             const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(PELQ_PELQCTL_PATH), arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!finished.wait(30000))
        return {};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

}  // namespace pelq::test
