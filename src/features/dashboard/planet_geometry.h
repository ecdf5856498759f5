#pragma once

#include "domain/models/vpn_connection_state.h"
#include "domain/models/vpn_server.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <array>
#include <optional>
#include <span>

// Where servers sit on the dashboard's planet and how the planet turns to them. Plain
// values and rules, no painting: the globe item and its painter call these every frame.
namespace pelq::planet {

struct GeoPoint {
    double latitude = 0;
    double longitude = 0;
};

struct ServerLocation {
    QString serverId;
    // The country code in upper case.
    QString label;
    double latitude = 0;
    double longitude = 0;
};
using LocationList = QList<ServerLocation>;

struct Projection {
    QPointF point;
    bool visible = false;
    // 0 at the far side, 1 facing the viewer.
    double depth = 0;
};

// The approximate centre of a country by its lower-case ISO code; none for a code not in
// the table (an upper-case code is not found: callers lower-case first).
std::optional<GeoPoint> countryCentre(const QString &lowerCaseCode);
// The country code that the first known fragment of a server name gives, in table order.
std::optional<QString> countryFromName(const QString &name);
// The server's own coordinates, else its country's centre, else its name's country.
std::optional<GeoPoint> locationFor(const VpnServer &server);
std::optional<GeoPoint> locationFor(const std::optional<VpnServer> &server);

// Every located server in list order; servers of one stored code fan out eastwards,
// 2.6 degrees apart.
LocationList locationsForServers(const VpnServerList &servers);

// target shifted by whole turns to lie within half a turn of current (radians).
double nearestAngle(double target, double current);
double easeInOutCubic(double x);

// Orthographic projection of a point for a planet turned by rotation (radians).
Projection project(QPointF centre, double latitude, double longitude, double radius, double rotation);

// The four outlines drawn on the planet, each an open polyline of (latitude, longitude).
std::span<const std::span<const GeoPoint>> continents();

// The planet's motion over time: which longitude it turns to, how far the turn has come,
// and the ambient phase that drives drift, wobble and pulses. Times are milliseconds of a
// monotonic clock; every value is a function of the time given, so the planet may skip
// frames (or all of them while hidden) and still be where its clock says.
class GlobeMotion {
public:
    static constexpr qint64 kAmbientMs = 22000;
    static constexpr qint64 kFocusMs = 1150;

    // Faces the chosen server at once.
    GlobeMotion(const std::optional<VpnServer> &chosen, VpnConnectionState state, qint64 nowMs);

    // New inputs from the screen: a different chosen server eases to it; a changed state
    // alone snaps to the target; anything else leaves the motion as it is. True when the
    // target was set again.
    bool setInputs(const std::optional<VpnServer> &chosen, VpnConnectionState state, qint64 nowMs);

    // 0..1, restarting every 22 s from creation.
    double ambientAt(qint64 nowMs) const;
    // 0..1 over the 1150 ms after the target was last set; 1 when settled or not animated.
    double focusAt(qint64 nowMs) const;
    bool turning(qint64 nowMs) const { return focusAt(nowMs) < 1.0; }
    // The eased turn between start and target, without drift or wobble.
    double currentRotation(qint64 nowMs) const;
    // What the frame at nowMs shows: the turn plus drift while idle and wobble while connecting.
    double frameRotation(qint64 nowMs) const;

    double rotationTarget() const { return m_target; }
    const std::optional<QString> &focusedId() const { return m_focusedId; }
    VpnConnectionState state() const { return m_state; }

private:
    void setTarget(const std::optional<VpnServer> &server, bool animate, qint64 nowMs);

    qint64 m_createdMs;
    double m_start = 0;
    double m_target = 0;
    // When the running turn started; none when settled at once.
    std::optional<qint64> m_focusStartMs;
    std::optional<QString> m_focusedId;
    VpnConnectionState m_state;
};

}  // namespace pelq::planet
