#include "features/dashboard/planet_globe.h"

#include <QQuickWindow>

#include <cmath>
#include <numbers>

namespace pelq {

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
    m_window = window;
    if (window)
        m_windowVisibility = connect(window, &QWindow::visibilityChanged, this, &PlanetGlobe::updateRunning);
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

// Runs while the item's thread is blocked (the scene's synchronisation), so the motion and
// the inputs are read safely.
void PlanetGlobe::paint(QPainter *painter)
{
    if (!m_motion)
        return;
    const qint64 at = now();
    planet::Frame frame;
    frame.rotation = m_motion->frameRotation(at);
    frame.t = m_motion->ambientAt(at);
    frame.locations = &m_locations;
    frame.focusedId = m_motion->focusedId();
    frame.state = m_motion->state();
    frame.labelFamily = m_labelFamily;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QRectF canvas = m_canvas.isEmpty() ? QRectF(QPointF(0, 0), size()) : m_canvas;
    m_painter.paint(*painter, size(), canvas, dpr, frame);
    ++m_framesPainted;
}

}  // namespace pelq
