/*
 * Turns servers into points on a globe, projects them onto the screen and works out how far the
 * globe has turned at a given time. A server gets its latitude and longitude through locationFor,
 * both for the list of dots and for the chosen server that GlobeMotion turns to. GlobeMotion's
 * angles and project's rotation share one convention: radians, where a rotation equal to a point's
 * longitude brings that point to the middle. GlobeMotion runs no timer: setTarget records a start
 * angle, a target and a start time, and the const methods derive the rest from the time passed in.
 */
#include "features/dashboard/planet_geometry.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pelq::planet {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kFanOutDegrees = 2.6;

struct CountryEntry {
    const char16_t *code;
    double latitude;
    double longitude;
};

// Codes must be lower case and unique: lookups match exactly, and a repeated code would replace
// the earlier entry when the hash is built.
constexpr CountryEntry kCountries[] = {
    {u"ae", 23.4, 53.8},  {u"ar", -38.4, -63.6}, {u"at", 47.5, 14.5},   {u"au", -25.3, 133.8}, {u"be", 50.5, 4.5},
    {u"bg", 42.7, 25.5},  {u"br", -14.2, -51.9}, {u"ca", 56.1, -106.3}, {u"ch", 46.8, 8.2},    {u"cl", -35.7, -71.5},
    {u"cz", 49.8, 15.5},  {u"de", 51.2, 10.4},   {u"dk", 56.0, 10.0},   {u"ee", 58.6, 25.0},   {u"es", 40.5, -3.7},
    {u"fi", 61.9, 25.7},  {u"fr", 46.2, 2.2},    {u"gb", 55.4, -3.4},   {u"hk", 22.3, 114.2},  {u"id", -0.8, 113.9},
    {u"ie", 53.1, -8.2},  {u"il", 31.0, 35.0},   {u"in", 20.6, 78.9},   {u"it", 41.9, 12.6},   {u"jp", 36.2, 138.3},
    {u"kr", 36.5, 127.8}, {u"kz", 48.0, 67.0},   {u"lt", 55.2, 23.9},   {u"lv", 56.9, 24.6},   {u"mx", 23.6, -102.5},
    {u"my", 4.2, 101.9},  {u"nl", 52.1, 5.3},    {u"no", 60.5, 8.5},    {u"ph", 12.9, 121.8},  {u"pl", 51.9, 19.1},
    {u"pt", 39.4, -8.2},  {u"qa", 25.4, 51.2},   {u"ro", 45.9, 24.9},   {u"ru", 55.8, 37.6},   {u"sa", 23.9, 45.1},
    {u"se", 60.1, 18.6},  {u"sg", 1.35, 103.8},  {u"th", 15.8, 101.0},  {u"tr", 39.0, 35.2},   {u"tw", 23.7, 121.0},
    {u"ua", 49.0, 31.0},  {u"us", 39.8, -98.6},  {u"vn", 14.1, 108.3},
};

// Searched in this order: the first fragment a name contains wins.
constexpr std::pair<const char16_t *, const char16_t *> kNameFragments[] = {
    {u"bulgaria", u"bg"},   {u"германия", u"de"},  {u"germany", u"de"}, {u"netherlands", u"nl"},
    {u"нидерланды", u"nl"}, {u"france", u"fr"},    {u"usa", u"us"},     {u"united states", u"us"},
    {u"japan", u"jp"},      {u"singapore", u"sg"}, {u"russia", u"ru"},
};

constexpr GeoPoint kAmericas[] = {{71, -168}, {62, -141}, {49, -125}, {37, -122}, {28, -112}, {20, -100},
                                  {8, -82},   {-5, -79},  {-20, -70}, {-40, -65}, {-55, -70}};
constexpr GeoPoint kEuropeAfrica[] = {{72, -20}, {62, 8},  {52, 15}, {45, 4},   {37, 12},
                                      {32, 31},  {20, 36}, {4, 20},  {-20, 18}, {-34, 24}};
constexpr GeoPoint kAsia[] = {{60, 35}, {55, 60}, {48, 90}, {35, 104}, {22, 100},
                              {8, 78},  {23, 57}, {39, 44}, {55, 35}};
constexpr GeoPoint kSouthEastAsia[] = {{7, 99}, {-3, 113}, {-8, 130}, {-24, 134}, {-35, 148}};
// The spans point into the static arrays above, so what continents() returns stays valid for the
// whole run.
constexpr std::span<const GeoPoint> kContinents[] = {kAmericas, kEuropeAfrica, kAsia, kSouthEastAsia};

const QHash<QString, GeoPoint> &countryTable()
{
    // Built once, on the first call; C++ makes the initialisation of a local static thread-safe,
    // and the table is const afterwards.
    static const QHash<QString, GeoPoint> table = [] {
        QHash<QString, GeoPoint> built;
        for (const CountryEntry &entry : kCountries)
            built.insert(QString::fromUtf16(entry.code), GeoPoint{entry.latitude, entry.longitude});
        return built;
    }();
    return table;
}

}  // namespace

std::optional<GeoPoint> countryCentre(const QString &lowerCaseCode)
{
    const auto found = countryTable().constFind(lowerCaseCode);
    if (found == countryTable().cend())
        return std::nullopt;
    return *found;
}

std::optional<QString> countryFromName(const QString &name)
{
    // The name is lowered before the search, so a fragment added to the table must be lower case
    // to match: "Germany #2" becomes "germany #2" and gives "de".
    const QString lower = name.toLower();
    for (const auto &[fragment, code] : kNameFragments) {
        if (lower.contains(QString::fromUtf16(fragment)))
            return QString::fromUtf16(code);
    }
    return std::nullopt;
}

std::optional<GeoPoint> locationFor(const VpnServer &server)
{
    // Both coordinates are needed; a server with just one of them falls through to its country.
    if (server.latitude && server.longitude)
        return GeoPoint{*server.latitude, *server.longitude};
    if (std::optional<GeoPoint> centre = countryCentre(server.countryCode.toLower()))
        return centre;
    if (std::optional<QString> code = countryFromName(server.name))
        return countryCentre(*code);
    return std::nullopt;
}

std::optional<GeoPoint> locationFor(const std::optional<VpnServer> &server)
{
    return server ? locationFor(*server) : std::nullopt;
}

LocationList locationsForServers(const VpnServerList &servers)
{
    LocationList locations;
    locations.reserve(servers.size());
    // Counted by the code exactly as stored: "de" and "DE" fan out separately.
    QHash<QString, int> perCode;
    for (const VpnServer &server : servers) {
        const std::optional<GeoPoint> point = locationFor(server);
        if (!point)
            continue;
        // value() gives 0 for a code not seen yet, so the first server stays on its point. A third
        // "de" server without coordinates lands at 10.4 + 2.6 * 2 = 15.6 degrees. Servers without
        // a location are skipped before the count and leave no gap.
        const int n = perCode.value(server.countryCode);
        perCode.insert(server.countryCode, n + 1);
        locations.append(ServerLocation{server.id, server.countryCode.toUpper(), point->latitude,
                                        point->longitude + kFanOutDegrees * n});
    }
    return locations;
}

double nearestAngle(double target, double current)
{
    // Non-finite angles never settle within half a turn; they are left to fail the
    // projection's visibility test instead of looping here.
    if (!std::isfinite(target) || !std::isfinite(current))
        return target;
    // Far-apart angles are reduced in one step, as the loops below would need a pass for each
    // whole turn, and at huge magnitudes subtracting 2 pi may not change a double at all.
    if (std::abs(target - current) > 64 * kPi)
        target = current + std::remainder(target - current, 2 * kPi);
    // With target 3.0 and current -3.0 the difference is 6.0, so target becomes about -3.28 and
    // the planet turns 0.28 backwards instead of 6.0 forwards.
    while (target - current > kPi)
        target -= 2 * kPi;
    while (target - current < -kPi)
        target += 2 * kPi;
    return target;
}

double easeInOutCubic(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    // The halves meet at x = 0.5, where both give 0.5, so the turn has no jump midway.
    return x < 0.5 ? 4 * x * x * x : 1 - std::pow(-2 * x + 2, 3) / 2;
}

Projection project(QPointF centre, double latitude, double longitude, double radius, double rotation)
{
    const double phi = latitude * kPi / 180;
    const double lambda = longitude * kPi / 180 - rotation;
    const double cosPhi = std::cos(phi);
    // Depth towards the viewer: 1 at the middle of the near side, 0 on the rim, -1 directly
    // behind.
    const double z = cosPhi * std::cos(lambda);
    Projection p;
    // Screen y grows downwards, so the northern offset is subtracted.
    p.point = QPointF(centre.x() + radius * cosPhi * std::sin(lambda), centre.y() - radius * std::sin(phi));
    // NaN compares false: a non-finite point is never visible.
    p.visible = z > -0.08;
    // Maps z from -1..1 to 0..1; the rim has depth 0.5, and points just past it that still count
    // as visible go down to about 0.46. The finite check keeps NaN out, which clamp would pass
    // through.
    p.depth = std::isfinite(z) ? std::clamp((z + 1) / 2, 0.0, 1.0) : 0.0;
    return p;
}

std::span<const std::span<const GeoPoint>> continents()
{
    return kContinents;
}

GlobeMotion::GlobeMotion(const std::optional<VpnServer> &chosen, VpnConnectionState state, qint64 nowMs)
    : m_createdMs(nowMs),
      m_state(state)
{
    setTarget(chosen, false, nowMs);
}

bool GlobeMotion::setInputs(const std::optional<VpnServer> &chosen, VpnConnectionState state, qint64 nowMs)
{
    // Servers are compared by id alone, so new coordinates under the same id do not start a turn
    // by themselves.
    const std::optional<QString> id = chosen ? std::optional(chosen->id) : std::nullopt;
    const bool idChanged = id != m_focusedId;
    const bool stateChanged = state != m_state;
    m_state = state;
    if (!idChanged && !stateChanged)
        return false;
    setTarget(chosen, idChanged, nowMs);
    return true;
}

void GlobeMotion::setTarget(const std::optional<VpnServer> &server, bool animate, qint64 nowMs)
{
    // Without a location the old target stays, though the focused id still changes.
    double target = m_target;
    if (const std::optional<GeoPoint> point = locationFor(server))
        target = nearestAngle(point->longitude * kPi / 180, currentRotation(nowMs));
    // Must come before the target and the focus time are overwritten, since currentRotation reads
    // both; a turn interrupted halfway then continues from the angle it had reached.
    m_start = currentRotation(nowMs);
    m_target = target;
    m_focusedId = server ? std::optional(server->id) : std::nullopt;
    // Without a start time focusAt gives 1, which puts currentRotation on the target at once.
    m_focusStartMs = animate ? std::optional(nowMs) : std::nullopt;
}

double GlobeMotion::ambientAt(qint64 nowMs) const
{
    // A time before creation counts as 0, which keeps the remainder from going negative; 27500 ms
    // after creation gives 5500 / 22000 = 0.25.
    const qint64 elapsed = std::max<qint64>(0, nowMs - m_createdMs);
    return double(elapsed % kAmbientMs) / kAmbientMs;
}

double GlobeMotion::focusAt(qint64 nowMs) const
{
    if (!m_focusStartMs)
        return 1.0;
    return std::clamp(double(nowMs - *m_focusStartMs) / kFocusMs, 0.0, 1.0);
}

double GlobeMotion::currentRotation(qint64 nowMs) const
{
    return m_start + (m_target - m_start) * easeInOutCubic(focusAt(nowMs));
}

double GlobeMotion::frameRotation(qint64 nowMs) const
{
    const double t = ambientAt(nowMs);
    const double drift = isActiveConnectionState(m_state) ? 0.0 : t * kPi * 0.18;
    // One full sine per ambient cycle, so the wobble is back at 0 when the phase restarts; it
    // swings at most 0.045 radians, about 2.6 degrees, either way.
    const double wobble = m_state == VpnConnectionState::connecting ? std::sin(2 * kPi * t) * 0.045 : 0.0;
    return currentRotation(nowMs) + drift + wobble;
}

}  // namespace pelq::planet
