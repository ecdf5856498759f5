// The dashboard's planet at the default window's size (a 1304 x 594 box): 600 frames of an
// idle, drifting planet with twelve servers, painted from nothing and with the cached
// layers. Reports the CPU time per frame of each, their ratio, and the largest per-channel
// difference between the two pictures over a spread of frames; fails when the pictures
// differ by more than the tolerance.
#include "features/dashboard/planet_painter.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <ctime>
#include <numbers>

using namespace pelq;
using namespace pelq::planet;

namespace {

constexpr int kFrames = 600;
constexpr int kTolerance = 2;
const QSize kBox(1304, 594);

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

const LocationList &locations()
{
    static const LocationList list = [] {
        VpnServerList servers;
        const QStringList codes{QStringLiteral("de"), QStringLiteral("de"), QStringLiteral("nl"), QStringLiteral("fr"),
                                QStringLiteral("gb"), QStringLiteral("fi"), QStringLiteral("pl"), QStringLiteral("tr"),
                                QStringLiteral("us"), QStringLiteral("jp"), QStringLiteral("kz"), QStringLiteral("ru")};
        for (int i = 0; i < codes.size(); ++i) {
            VpnServer s;
            s.id = QStringLiteral("s%1").arg(i);
            s.countryCode = codes[i];
            servers.append(s);
        }
        return locationsForServers(servers);
    }();
    return list;
}

// Frame n of an idle planet at 60 frames a second, facing the Netherlands.
Frame frameAt(int n)
{
    const double t = std::fmod(n / 60.0, 22.0) / 22.0;
    Frame frame;
    frame.t = t;
    frame.rotation = 5.3 * std::numbers::pi / 180 + t * std::numbers::pi * 0.18;
    frame.locations = &locations();
    frame.focusedId = QStringLiteral("s2");
    frame.state = VpnConnectionState::disconnected;
    return frame;
}

QImage blankTarget()
{
    QImage image(kBox, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

double g_scratchMsPerFrame = 0;
double g_layeredMsPerFrame = 0;

// Both ways start from a cleared target, as a painted item's frame does.
void BM_PlanetFromScratch(benchmark::State &state)
{
    QImage target = blankTarget();
    int n = 0;
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        target.fill(Qt::transparent);
        QPainter p(&target);
        paintFrame(p, QRectF(QPointF(0, 0), kBox), frameAt(n++));
    }
    g_scratchMsPerFrame = (processCpuMs() - cpuStart) / n;
    state.counters["cpu_ms_per_frame"] = g_scratchMsPerFrame;
}

void BM_PlanetLayered(benchmark::State &state)
{
    QImage target = blankTarget();
    LayeredPlanetPainter painter;
    int n = 0;
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        target.fill(Qt::transparent);
        QPainter p(&target);
        painter.paint(p, kBox, QRectF(QPointF(0, 0), kBox), 1.0, frameAt(n++));
    }
    g_layeredMsPerFrame = (processCpuMs() - cpuStart) / n;
    state.counters["cpu_ms_per_frame"] = g_layeredMsPerFrame;
    state.counters["layer_builds"] = painter.layerBuilds();
}

void BM_PlanetCompare(benchmark::State &state)
{
    int worst = 0;
    for (auto _ : state) {
        LayeredPlanetPainter painter;
        for (int n = 0; n < kFrames; n += 37) {
            QImage scratch = blankTarget();
            QImage layered = blankTarget();
            {
                QPainter p(&scratch);
                paintFrame(p, QRectF(QPointF(0, 0), kBox), frameAt(n));
            }
            {
                QPainter p(&layered);
                painter.paint(p, kBox, QRectF(QPointF(0, 0), kBox), 1.0, frameAt(n));
            }
            for (int y = 0; y < kBox.height(); ++y) {
                const auto *a = reinterpret_cast<const QRgb *>(scratch.constScanLine(y));
                const auto *b = reinterpret_cast<const QRgb *>(layered.constScanLine(y));
                for (int x = 0; x < kBox.width(); ++x) {
                    worst = std::max({worst, std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                      std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
                }
            }
        }
    }
    state.counters["max_pixel_difference"] = worst;
    state.counters["scratch_ms_per_frame"] = g_scratchMsPerFrame;
    state.counters["layered_ms_per_frame"] = g_layeredMsPerFrame;
    state.counters["speedup"] = g_layeredMsPerFrame > 0 ? g_scratchMsPerFrame / g_layeredMsPerFrame : 0;
    if (worst > kTolerance)
        state.SkipWithError("the cached frames differ from the frames painted from nothing");
}

BENCHMARK(BM_PlanetFromScratch)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanetLayered)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanetCompare)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    // Text is painted into images; no screen is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
