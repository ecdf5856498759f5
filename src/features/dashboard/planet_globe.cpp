#include "features/dashboard/planet_globe.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGRenderNode>
#include <QSGRendererInterface>

#include <cmath>
#include <numbers>

namespace pelq {
namespace {

// Under the software renderer the planet is painted straight onto the window's surface: as an
// item's image it would be held three times over (its layers, the image, the renderer's
// copy of the image) and copied twice a frame. The node keeps its own copy of the frame's
// inputs, as the renderer may run on its own thread.
class PlanetSurfaceNode final : public QSGRenderNode {
public:
    explicit PlanetSurfaceNode(QQuickWindow *window) : m_window(window) {}

    void setFrame(QSizeF size, QRectF canvas, qreal devicePixelRatio, planet::Frame frame)
    {
        m_size = size;
        m_canvas = canvas;
        m_dpr = devicePixelRatio;
        m_locations = frame.locations ? *frame.locations : planet::LocationList();
        frame.locations = &m_locations;
        m_frame = std::move(frame);
        markDirty(QSGNode::DirtyMaterial);
    }

    void render(const RenderState *state) override
    {
        auto *painter = static_cast<QPainter *>(
            m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
        if (!painter)
            return;
        // The clip is in window coordinates, so it goes in before the item's transform.
        if (const QRegion *clip = state->clipRegion(); clip && !clip->isEmpty())
            painter->setClipRegion(*clip, Qt::ReplaceClip);
        painter->setTransform(matrix()->toTransform());
        painter->setOpacity(inheritedOpacity());
        m_painter.paint(*painter, m_size, m_canvas, m_dpr, m_frame, planet::LayeredPlanetPainter::Backdrop::blendOver);
    }

    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return QRectF(QPointF(0, 0), m_size); }

private:
    QQuickWindow *m_window;
    planet::LayeredPlanetPainter m_painter;
    QSizeF m_size;
    QRectF m_canvas;
    qreal m_dpr = 1;
    planet::LocationList m_locations;
    planet::Frame m_frame;
};

// The program's first frame goes out without the planet, which follows in the next: its
// layers are the costliest part of that frame, and the window around it is what is looked
// for first. Planets made later (the dashboard opened again) paint at once.
std::atomic_bool programFrameShown = false;

}  // namespace

PlanetGlobe::PlanetGlobe(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    m_elapsed.start();
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(m_settledInterval);
    connect(&m_ticker, &QTimer::timeout, this, &PlanetGlobe::tick);
}

void PlanetGlobe::setServers(const QVariant &servers)
{
    m_servers = servers.value<VpnServerList>();
    m_locations = planet::locationsForServers(m_servers);
    emit serversChanged();
    update();
}

QVariant PlanetGlobe::chosenServer() const
{
    return m_chosen ? QVariant::fromValue(*m_chosen) : QVariant();
}

void PlanetGlobe::setChosenServer(const QVariant &server)
{
    m_chosen =
        server.canConvert<VpnServer>() && server.isValid() ? std::optional(server.value<VpnServer>()) : std::nullopt;
    emit chosenServerChanged();
    inputsChanged();
}

void PlanetGlobe::setConnectionState(const QString &state)
{
    const VpnConnectionState parsed = vpnConnectionStateFromName(state).value_or(VpnConnectionState::disconnected);
    if (parsed == m_state)
        return;
    m_state = parsed;
    emit connectionStateChanged();
    inputsChanged();
}

void PlanetGlobe::setLabelFamily(const QString &family)
{
    if (family == m_labelFamily)
        return;
    m_labelFamily = family;
    emit labelFamilyChanged();
    update();
}

void PlanetGlobe::setCanvas(const QRectF &canvas)
{
    if (canvas == m_canvas)
        return;
    m_canvas = canvas;
    emit canvasChanged();
    update();
}

void PlanetGlobe::setFrameInterval(int ms)
{
    if (ms == m_settledInterval || ms <= 0)
        return;
    m_settledInterval = ms;
    pace();
    emit frameIntervalChanged();
}

void PlanetGlobe::tick()
{
    update();
    pace();
}

// Drift, wobble and pulses move about a pixel per frame at the settled pace, and every frame
// of the planet makes the whole window render again (the costly part under a software
// renderer); only a turn needs every frame the display can show.
void PlanetGlobe::pace()
{
    constexpr int kTurnInterval = 16;
    const int interval =
        m_motion && m_motion->turning(now()) ? std::min(kTurnInterval, m_settledInterval) : m_settledInterval;
    if (interval != m_ticker.interval())
        m_ticker.setInterval(interval);
}

double PlanetGlobe::facingLongitude() const
{
    return m_motion ? m_motion->currentRotation(now()) * 180 / std::numbers::pi : 0.0;
}

QString PlanetGlobe::focusedServerId() const
{
    return m_motion && m_motion->focusedId() ? *m_motion->focusedId() : QString();
}

void PlanetGlobe::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    // What the screen passes at creation is faced at once.
    m_motion = std::make_unique<planet::GlobeMotion>(m_chosen, m_state, now());
    updateRunning();
}

void PlanetGlobe::inputsChanged()
{
    if (m_motion)
        m_motion->setInputs(m_chosen, m_state, now());
    pace();
    update();
}

void PlanetGlobe::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        watchWindow(value.window);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        updateRunning();
    QQuickPaintedItem::itemChange(change, value);
}

void PlanetGlobe::watchWindow(QQuickWindow *window)
{
    disconnect(m_windowVisibility);
    disconnect(m_firstFrameWatch);
    m_window = window;
    if (!window)
        return;
    m_windowVisibility = connect(window, &QWindow::visibilityChanged, this, &PlanetGlobe::updateRunning);
    if (!programFrameShown)
        m_firstFrameWatch = connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                programFrameShown = true;
                disconnect(m_firstFrameWatch);
                update();
            },
            Qt::QueuedConnection);
}

void PlanetGlobe::updateRunning()
{
    const QWindow::Visibility visibility = m_window ? m_window->visibility() : QWindow::Hidden;
    const bool shouldRun = m_motion && isVisible() && visibility != QWindow::Hidden && visibility != QWindow::Minimized;
    if (shouldRun == m_ticker.isActive())
        return;
    if (shouldRun) {
        m_ticker.start();
        // The first frame back shows where the clock is now.
        update();
    } else {
        m_ticker.stop();
    }
    emit runningChanged();
}

QRectF PlanetGlobe::pictureCanvas() const
{
    return m_canvas.isEmpty() ? QRectF(QPointF(0, 0), size()) : m_canvas;
}

planet::Frame PlanetGlobe::frameNow() const
{
    const qint64 at = now();
    planet::Frame frame;
    frame.rotation = m_motion->frameRotation(at);
    frame.t = m_motion->ambientAt(at);
    frame.locations = &m_locations;
    frame.focusedId = m_motion->focusedId();
    frame.state = m_motion->state();
    frame.labelFamily = m_labelFamily;
    return frame;
}

// Both run while the item's thread is blocked (the scene's synchronisation), so the motion
// and the inputs are read safely.
void PlanetGlobe::paint(QPainter *painter)
{
    if (!m_motion)
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    m_painter.paint(*painter, size(), pictureCanvas(), dpr, frameNow());
    ++m_framesPainted;
}

QSGNode *PlanetGlobe::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data)
{
    if (!programFrameShown) {
        delete oldNode;
        return nullptr;
    }
    QQuickWindow *shownIn = window();
    const bool software = shownIn && shownIn->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    if (!software)
        return QQuickPaintedItem::updatePaintNode(oldNode, data);
    if (!m_motion || size().isEmpty()) {
        delete oldNode;
        return nullptr;
    }
    auto *node = dynamic_cast<PlanetSurfaceNode *>(oldNode);
    if (!node) {
        delete oldNode;
        node = new PlanetSurfaceNode(shownIn);
    }
    node->setFrame(size(), pictureCanvas(), shownIn->effectiveDevicePixelRatio(), frameNow());
    ++m_framesPainted;
    return node;
}

}  // namespace pelq
