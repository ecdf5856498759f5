#pragma once

#include "features/dashboard/planet_geometry.h"

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace pelq::planet {

// Everything one frame of the planet shows.
struct Frame {
    // Radians; the meridian at this longitude faces the viewer.
    double rotation = 0;
    // The ambient phase, 0..1.
    double t = 0;
    const LocationList *locations = nullptr;
    std::optional<QString> focusedId;
    VpnConnectionState state = VpnConnectionState::disconnected;
    // The family of the chosen location's label.
    QString labelFamily;
};

// Paints every layer of a frame from nothing, in order: atmosphere, sphere, grid,
// continents, locations, vignette. `canvas` is the whole picture in the target's
// coordinates; a target smaller than it shows the part it covers. The reference the
// cached painter is measured against.
void paintFrame(QPainter &painter, QRectF canvas, const Frame &frame);

// The same picture, with what never moves between frames (the atmosphere's fill and outer
// ring, the sphere, the vignette) kept in layers that are drawn again only when the size,
// the pixel ratio or the active colour changes. A frame then costs one copy, the lines
// and dots that move, and one blend.
class LayeredPlanetPainter {
public:
    // What the target, `size` in logical pixels, held before: replaced (an image of the
    // planet alone), or kept under the frame (a surface shared with what lies behind).
    enum class Backdrop { replace, blendOver };

    // `canvas` as for paintFrame. On an image the frame is painted on a free thread of the
    // global pool while the caller waits.
    void paint(QPainter &painter, QSizeF size, QRectF canvas, qreal devicePixelRatio, const Frame &frame,
               Backdrop backdrop = Backdrop::replace);
    // How many times the layers were drawn, for tests of the cache.
    int layerBuilds() const { return m_builds; }

private:
    void paintHere(QPainter &painter, QSizeF size, QRectF canvas, qreal devicePixelRatio, const Frame &frame,
                   Backdrop backdrop);
    void ensureLayers(QSizeF size, QRectF canvas, qreal devicePixelRatio, bool active);

    QImage m_base;
    QImage m_vignette;
    QSizeF m_size;
    QRectF m_canvas;
    qreal m_dpr = 0;
    bool m_active = false;
    int m_builds = 0;
};

}  // namespace pelq::planet
