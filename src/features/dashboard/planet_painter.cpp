#include "features/dashboard/planet_painter.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace pelq::planet {
namespace {

constexpr double kPi = std::numbers::pi;
const QColor kAccent(0x6E, 0x61, 0xFF);
const QColor kSecondary(0x94, 0x98, 0xA6);
const QColor kSuccess(0x3D, 0xD6, 0x8C);
const QColor kLabel(0xF3, 0xF4, 0xF7);

// The colour with its alpha replaced, not multiplied.
QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return colour;
}

struct Geometry {
    double radius;
    QPointF centre;
};

Geometry geometryOf(QRectF canvas)
{
    return {std::min(0.58 * canvas.width(), 0.88 * canvas.height()),
            canvas.topLeft() + QPointF(0.5 * canvas.width(), 1.15 * canvas.height())};
}

QColor atmosphereColour(bool active)
{
    return active ? kAccent : kSecondary;
}

void strokeCircle(QPainter &p, QPointF centre, double radius, const QColor &colour, double width)
{
    p.setPen(QPen(colour, width));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, radius, radius);
}

void fillCircle(QPainter &p, QPointF centre, double radius, const QBrush &brush)
{
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawEllipse(centre, radius, radius);
}

void atmosphereFill(QPainter &p, const Geometry &g, bool active)
{
    const QColor a = atmosphereColour(active);
    QRadialGradient gradient(g.centre, 1.72 * g.radius);
    gradient.setColorAt(0.0, withAlpha(a, active ? 0.22 : 0.08));
    gradient.setColorAt(0.5, withAlpha(a, 0.05));
    gradient.setColorAt(1.0, Qt::transparent);
    fillCircle(p, g.centre, 1.72 * g.radius, gradient);
}

void breathingRing(QPainter &p, const Geometry &g, bool active, double t)
{
    strokeCircle(p, g.centre, (1.08 + 0.015 * std::sin(2 * kPi * t)) * g.radius,
                 withAlpha(atmosphereColour(active), active ? 0.34 : 0.18), 1.2);
}

void outerRing(QPainter &p, const Geometry &g, bool active)
{
    strokeCircle(p, g.centre, 1.22 * g.radius, withAlpha(atmosphereColour(active), 0.12), 1.2);
}

void sphere(QPainter &p, const Geometry &g)
{
    QRadialGradient gradient(g.centre + QPointF(-0.35 * g.radius, -0.45 * g.radius), 2.2 * g.radius);
    gradient.setColorAt(0.0, QColor(0x24, 0x28, 0x3A));
    gradient.setColorAt(0.5, QColor(0x14, 0x18, 0x27));
    gradient.setColorAt(1.0, QColor(0x08, 0x0A, 0x11));
    fillCircle(p, g.centre, g.radius, gradient);
    strokeCircle(p, g.centre, g.radius, withAlpha(Qt::white, 0.9), 1.3);
}

void vignette(QPainter &p, const Geometry &g)
{
    QRadialGradient gradient(g.centre, g.radius);
    gradient.setColorAt(0.0, Qt::transparent);
    gradient.setColorAt(0.55, Qt::transparent);
    gradient.setColorAt(0.78, withAlpha(Qt::black, 0.1));
    gradient.setColorAt(1.0, withAlpha(Qt::black, 0.42));
    fillCircle(p, g.centre, g.radius, gradient);
}

void polyline(QPainter &p, const std::vector<QPointF> &points)
{
    if (points.size() < 2)
        return;
    p.drawPolyline(points.data(), int(points.size()));
}

void grid(QPainter &p, const Geometry &g, double rotation)
{
    p.setPen(QPen(withAlpha(kSecondary, 0.14), 0.7));
    p.setBrush(Qt::NoBrush);
    std::vector<QPointF> line;
    line.reserve(91);
    for (int lat = -60; lat <= 60; lat += 30) {
        line.clear();
        for (int lon = -180; lon <= 180; lon += 4) {
            const Projection pr = project(g.centre, lat, lon, g.radius, rotation);
            if (pr.visible)
                line.push_back(pr.point);
        }
        polyline(p, line);
    }
    for (int lon = -150; lon <= 150; lon += 30) {
        line.clear();
        for (int lat = -78; lat <= 78; lat += 3) {
            const Projection pr = project(g.centre, lat, lon, g.radius, rotation);
            if (pr.visible)
                line.push_back(pr.point);
        }
        polyline(p, line);
    }
}

void continentOutlines(QPainter &p, const Geometry &g, double rotation)
{
    QPen pen(withAlpha(kAccent, 0.18), 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    std::vector<QPointF> run;
    for (const std::span<const GeoPoint> outline : continents()) {
        run.clear();
        for (const GeoPoint &point : outline) {
            const Projection pr = project(g.centre, point.latitude, point.longitude, g.radius, rotation);
            if (pr.visible) {
                run.push_back(pr.point);
            } else {
                polyline(p, run);
                run.clear();
            }
        }
        polyline(p, run);
    }
}

void locations(QPainter &p, const Geometry &g, const Frame &frame)
{
    if (!frame.locations || frame.locations->isEmpty())
        return;
    struct Placed {
        const ServerLocation *location;
        Projection projection;
    };
    std::vector<Placed> placed;
    placed.reserve(frame.locations->size());
    for (const ServerLocation &location : *frame.locations)
        placed.push_back(
            {&location, project(g.centre, location.latitude, location.longitude, g.radius, frame.rotation)});
    // Far side first, so nearer dots cover farther ones.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed &a, const Placed &b) { return a.projection.depth < b.projection.depth; });

    const bool active = isActiveConnectionState(frame.state);
    const double wave = std::sin(2 * kPi * frame.t);
    for (const Placed &entry : placed) {
        if (!entry.projection.visible)
            continue;
        const QPointF at = entry.projection.point;
        const bool chosen = frame.focusedId && entry.location->serverId == *frame.focusedId;
        const QColor colour = !chosen ? kSecondary : (active ? kSuccess : kAccent);
        const double dotRadius = chosen ? 5.8 : 3.1;
        if (chosen) {
            strokeCircle(p, at, 14 + 4 * frame.t, withAlpha(colour, 0.35 + 0.18 * wave), 1.2);
            strokeCircle(p, at, 24 + 8 * frame.t, withAlpha(colour, 0.14), 1.2);
        }
        fillCircle(p, at, dotRadius, withAlpha(colour, entry.projection.depth * 0.82 + 0.18));
        strokeCircle(p, at, dotRadius + 4, withAlpha(colour, chosen ? 0.34 : 0.12), 0.8);
        if (chosen) {
            QFont font(frame.labelFamily.isEmpty() ? QFont().family() : frame.labelFamily);
            font.setPixelSize(11);
            font.setWeight(QFont::Bold);
            font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
            p.setFont(font);
            p.setPen(kLabel);
            p.drawText(QRectF(at.x() + 12, at.y() - 18, 400, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       entry.location->label);
        }
    }
}

// Copies or blends rect of a cached layer (logical coordinates) in bands of fewer than 64
// rows: larger blends are split across the raster engine's thread pool, and for a layer of
// this size the hand-offs cost more CPU than the blending they share out.
void drawLayer(QPainter &p, const QRect &rect, const QImage &layer, qreal dpr)
{
    constexpr int kBand = 48;
    for (int y = rect.top(); y <= rect.bottom(); y += kBand) {
        const QRect band(rect.left(), y, rect.width(), std::min(kBand, rect.bottom() - y + 1));
        p.drawImage(QRectF(band), layer, QRectF(QPointF(band.topLeft()) * dpr, QSizeF(band.size()) * dpr));
    }
}

// Blends the vignette layer where it is not clear: it is clear outside the sphere and inside
// 0.55 of its radius, which leaves out most of the sphere's box. Bands as in drawLayer; each
// band blends the parts left and right of the clear middle that all its rows share.
void blendVignette(QPainter &p, const Geometry &g, QSize size, const QImage &layer, qreal dpr)
{
    constexpr int kBand = 48;
    // Beyond the antialiased edges of both circles.
    constexpr double kMargin = 2;
    const double outer = g.radius + kMargin;
    const double inner = 0.55 * g.radius - kMargin;
    const double cx = g.centre.x();
    const double cy = g.centre.y();
    const QRect bounds(QPoint(0, 0), size);
    for (int top = 0; top < size.height(); top += kBand) {
        const int bottom = std::min(top + kBand, size.height());
        const double nearest = (cy >= top && cy <= bottom) ? 0.0 : std::min(std::abs(top - cy), std::abs(bottom - cy));
        const double farthest = std::max(std::abs(top - cy), std::abs(bottom - cy));
        if (nearest >= outer)
            continue;
        const double halfChord = std::sqrt(outer * outer - nearest * nearest);
        const int left = std::max(0, int(std::floor(cx - halfChord)));
        const int right = std::min(size.width(), int(std::ceil(cx + halfChord)));
        int holeLeft = right;
        int holeRight = right;
        if (farthest < inner) {
            const double halfHole = std::sqrt(inner * inner - farthest * farthest);
            holeLeft = std::clamp(int(std::ceil(cx - halfHole)), left, right);
            holeRight = std::clamp(int(std::floor(cx + halfHole)), holeLeft, right);
        }
        for (const QRect part : {QRect(left, top, holeLeft - left, bottom - top),
                                 QRect(holeRight, top, right - holeRight, bottom - top)}) {
            const QRect visible = part.intersected(bounds);
            if (!visible.isEmpty())
                p.drawImage(QRectF(visible), layer,
                            QRectF(QPointF(visible.topLeft()) * dpr, QSizeF(visible.size()) * dpr));
        }
    }
}

// Qt's raster engine hands every blend of more than a few dozen spans to the global thread
// pool, unless it already runs on one of that pool's threads. A frame of antialiased lines
// makes dozens of such hand-offs, and their wake-ups cost several times the blending they
// share out. Painting the whole frame on one pool thread keeps every blend there: one
// hand-off a frame. Other devices and engines, a painter already on a pool thread, or a
// pool with no thread free paint where they are.
template <typename Paint>
void paintOnOnePoolThread(QPainter &painter, Paint &&paint)
{
    const QPaintEngine *engine = painter.paintEngine();
    const bool rasterImage = engine && engine->type() == QPaintEngine::Raster && painter.device()
                             && painter.device()->devType() == QInternal::Image;
    QThreadPool *pool = rasterImage ? QThreadPool::globalInstance() : nullptr;
    if (!pool || pool->contains(QThread::currentThread())) {
        paint();
        return;
    }
    QSemaphore done;
    if (!pool->tryStart([&] {
            paint();
            done.release();
        })) {
        paint();
        return;
    }
    done.acquire();
}

}  // namespace

void paintFrame(QPainter &painter, QRectF canvas, const Frame &frame)
{
    const Geometry g = geometryOf(canvas);
    const bool active = isActiveConnectionState(frame.state);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    atmosphereFill(painter, g, active);
    breathingRing(painter, g, active, frame.t);
    outerRing(painter, g, active);
    sphere(painter, g);
    grid(painter, g, frame.rotation);
    continentOutlines(painter, g, frame.rotation);
    locations(painter, g, frame);
    vignette(painter, g);
    painter.restore();
}

void LayeredPlanetPainter::ensureLayers(QSizeF size, QRectF canvas, qreal devicePixelRatio, bool active)
{
    if (size == m_size && canvas == m_canvas && devicePixelRatio == m_dpr && active == m_active && !m_base.isNull())
        return;
    m_size = size;
    m_canvas = canvas;
    m_dpr = devicePixelRatio;
    m_active = active;
    ++m_builds;
    const QSize pixels(qCeil(size.width() * devicePixelRatio), qCeil(size.height() * devicePixelRatio));
    const Geometry g = geometryOf(canvas);

    m_base = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_base.setDevicePixelRatio(devicePixelRatio);
    m_base.fill(Qt::transparent);
    {
        QPainter p(&m_base);
        p.setRenderHint(QPainter::Antialiasing);
        // The breathing ring lies between these rings and touches neither, so drawing it
        // over them later gives the same pixels as drawing it in between.
        atmosphereFill(p, g, active);
        outerRing(p, g, active);
        sphere(p, g);
    }
    // Black at every pixel, so its alpha is all it needs to hold: a quarter of the memory.
    m_vignette = QImage(pixels, QImage::Format_Alpha8);
    m_vignette.setDevicePixelRatio(devicePixelRatio);
    m_vignette.fill(Qt::transparent);
    {
        QPainter p(&m_vignette);
        p.setRenderHint(QPainter::Antialiasing);
        vignette(p, g);
    }
}

void LayeredPlanetPainter::paint(QPainter &painter, QSizeF size, QRectF canvas, qreal devicePixelRatio,
                                 const Frame &frame, Backdrop backdrop)
{
    if (size.isEmpty() || canvas.isEmpty())
        return;
    paintOnOnePoolThread(painter, [&] { paintHere(painter, size, canvas, devicePixelRatio, frame, backdrop); });
}

void LayeredPlanetPainter::paintHere(QPainter &painter, QSizeF size, QRectF canvas, qreal devicePixelRatio,
                                     const Frame &frame, Backdrop backdrop)
{
    const bool active = isActiveConnectionState(frame.state);
    ensureLayers(size, canvas, devicePixelRatio, active);
    const Geometry g = geometryOf(canvas);

    painter.save();
    // Copying the base is cheaper than blending it, where nothing beneath needs to show.
    if (backdrop == Backdrop::replace)
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    drawLayer(painter, QRect(QPoint(0, 0), size.toSize()), m_base, devicePixelRatio);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    breathingRing(painter, g, active, frame.t);
    grid(painter, g, frame.rotation);
    continentOutlines(painter, g, frame.rotation);
    locations(painter, g, frame);
    blendVignette(painter, g, size.toSize(), m_vignette, devicePixelRatio);
    painter.restore();
}

}  // namespace pelq::planet
