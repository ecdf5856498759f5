// The program's start beside a bare Qt Quick window drawn by the same renderer (Qt Quick's
// software renderer, and OpenGL, which is llvmpipe on a machine without a graphics device):
// wall time from starting the process to its first frame, and resident memory once it has
// settled. Each run is a fresh user (its own folders, the first-run dialog) on the display
// of the environment; run it under scripts/with-test-services.sh. Counters: both figures for
// both programs and their ratios.
#include "qt_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <optional>
#include <vector>

namespace {

struct Sample {
    double firstFrameMs = 0;
    double residentMb = 0;
};

double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The environment that makes Qt Quick draw with the renderer, in the program and the bare
// window alike.
struct Renderer {
    const char *variable;
    const char *value;
};
constexpr Renderer kSoftware{"QT_QUICK_BACKEND", "software"};
constexpr Renderer kOpenGl{"QSG_RHI_BACKEND", "opengl"};

std::optional<Sample> runOnce(const QString &program, const Renderer &renderer)
{
    QTemporaryDir home;
    for (const char *dir : {"data", "config", "run"})
        QDir(home.path()).mkpath(QString::fromLatin1(dir));
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("pelq.program.info=true"));
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    env.remove(QStringLiteral("QSG_RHI_BACKEND"));
    env.insert(QString::fromLatin1(renderer.variable), QString::fromLatin1(renderer.value));

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    if (!process.waitForStarted(10000))
        return std::nullopt;
    QByteArray err;
    std::optional<Sample> sample;
    while (clock.elapsed() < 30000) {
        process.waitForReadyRead(5);
        err += process.readAllStandardError();
        if (err.contains("first frame")) {
            sample = Sample{double(clock.nsecsElapsed()) / 1e6, 0};
            break;
        }
        if (process.state() == QProcess::NotRunning)
            break;
    }
    if (sample) {
        // Settled: what the program holds once its start is over.
        QThread::msleep(2000);
        sample->residentMb = residentMb(process.processId());
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(5000))
        process.kill();
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void programBesideBareWindow(benchmark::State &state, const Renderer &renderer)
{
    std::vector<double> frame[2], memory[2];
    const QString programs[2] = {QStringLiteral(PELQ_PROGRAM_PATH), QStringLiteral(PELQ_BARE_WINDOW_PATH)};
    for (auto _ : state) {
        // Alternated, so both meet the same machine load.
        for (int i = 0; i < 2; ++i) {
            const std::optional<Sample> sample = runOnce(programs[i], renderer);
            if (!sample) {
                state.SkipWithError("no first frame");
                return;
            }
            frame[i].push_back(sample->firstFrameMs);
            memory[i].push_back(sample->residentMb);
        }
    }
    state.counters["program_first_frame_ms"] = median(frame[0]);
    state.counters["bare_first_frame_ms"] = median(frame[1]);
    state.counters["time_ratio"] = median(frame[0]) / median(frame[1]);
    state.counters["program_rss_mb"] = median(memory[0]);
    state.counters["bare_rss_mb"] = median(memory[1]);
    state.counters["memory_ratio"] = median(memory[0]) / median(memory[1]);
}

}  // namespace

BENCHMARK_CAPTURE(programBesideBareWindow, software, kSoftware)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK_CAPTURE(programBesideBareWindow, opengl, kOpenGl)->Unit(benchmark::kMillisecond)->Iterations(7);

PELQ_QT_BENCHMARK_MAIN(QCoreApplication)
