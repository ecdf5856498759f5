#pragma once

#include "core/utils/json.h"
#include "domain/models/app_settings.h"

#include <QStringList>

namespace pelq {

// A provider's own Xray profile as the core runs it: the profile keeps its routing and DNS;
// the client sets the log level, writes proxy outbounds in the vnext/servers form and rules
// typed (as every core version reads them), drops geo rules (the work folder holds no geo
// files), adds the stats API, and adds the protections that decide nothing the profile
// decides (the DNS-leak rule and the IPv6 block). Throws TypeError for a profile that is no
// object or has a section of an unexpected type.
Json adaptProviderProfile(Json profile, const AppSettings &settings);

// The settings of the settings screen that a profile decides itself, so they do not apply to
// its server ("DNS", "Kill Switch"); empty when it decides none.
QStringList settingsTheProfileDecides(const Json &profile);

// The steps of the adaptation, each on its own; they throw TypeError for a section of an
// unexpected type.
void nestFlatOutbounds(Json &config);
void stripGeoRules(Json &config);
void injectStatsApi(Json &config);

}  // namespace pelq
