#pragma once

#include "core/utils/json.h"

#include <QString>
#include <optional>

namespace pelq {

// Which core runs the configuration: what it accepts and how it is started follow from it.
struct CoreInfo {
    enum class Kind { xray, v2ray };
    Kind kind = Kind::xray;
    // As the core prints it: "25.1.30", "4.34.0".
    QString version;

    // "Xray 25.1.30", "V2Ray 4.34.0".
    QString displayName() const;
    // The name pelqctl prints: "xray" or "v2ray".
    QString kindName() const;
    bool operator==(const CoreInfo &) const = default;

    // From what "-version" prints (its first line names the core and its version); nothing
    // for output of anything else, or of a V2Ray past 4 (its command line and file differ).
    static std::optional<CoreInfo> fromVersionOutput(QStringView output);
};

// What a server needs that only the Xray core has, in the words of its card.
extern const QString kNeedsXrayCore;

// What the core lacks to run config faithfully ("REALITY", "XTLS Vision", "XHTTP", …), or
// nothing. A configuration is never run with such a part left out: V2Ray 4 reads a REALITY
// outbound as a plain one and would send the user's traffic in the clear.
std::optional<QString> missingCoreFeature(const Json &config, const CoreInfo &core);

// Writes config the way the core reads it (V2Ray 4 knows Xray's "raw" transport as "tcp").
// Throws StateError naming kNeedsXrayCore when the core lacks what config needs.
void fitToCore(Json &config, const CoreInfo &core);

}  // namespace pelq
