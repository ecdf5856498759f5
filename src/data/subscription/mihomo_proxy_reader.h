#pragma once

// The proxies of a Mihomo (Clash Meta) document; part of the format parser, not of its
// interface.

#include "core/utils/json.h"
#include "data/vpn/config/xray_outbound.h"

#include <QList>
#include <QStringView>
#include <optional>

namespace pelq::mihomo {

// One entry of "proxies:": nested keys flattened with "." ("ws-opts.headers.Host"), values
// texts, lists of texts (flow "[a, b]" or block "- a") as arrays of texts, in document order.
using ProxyMap = Json;

// The entries of the "proxies:" section, read line by line: the subset of YAML that panels
// write. Block entries start with "- name:"; an entry may also stand on one "- {...}" line.
// Flow maps and lists may nest and hold quoted commas. Tabs count as two spaces. With starts,
// the offset in document of each entry's first line, one per entry.
QList<ProxyMap> extractProxyMaps(QStringView document, QList<qsizetype> *starts = nullptr);

std::optional<QString> text(const ProxyMap &map, const char *key);

// What the core needs to reach the entry's server; nothing for entries of other types, or
// without server or port. An entry the core cannot run as written (a Shadowsocks plugin)
// gives its reason in unsupported.
struct Conversion {
    XrayProxy proxy;
    std::optional<QString> unsupported;
};
std::optional<Conversion> toXrayProxy(const ProxyMap &map);

}  // namespace pelq::mihomo
