#pragma once

#include "domain/models/vpn_server.h"

#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <optional>
#include <unordered_map>

namespace pelq {

// Reads one share link (vless, vmess, trojan, ss) into a server: address, port, display
// name with country and city, tags, load and protocol labels. What cannot be read gives
// nothing; parse never throws.
class ShareLinkParser {
public:
    static std::optional<VpnServer> parse(const QString &link);
};

// Remembers what ShareLinkParser::parse gave for each link, for readers that meet the same
// links again in several decodings of one body.
class ShareLinkCache {
public:
    // The reference stays valid as long as the cache: readers keep it rather than look the
    // link up again. A reader that puts the server in the body's final list may move it out
    // (saving a copy): the same link met later can only repeat it, and then reads as no
    // server.
    std::optional<VpnServer> &parse(const QString &link);

private:
    // Qt's process seed: std::hash<QString> hashes with none, which takes Qt's slow path. Not
    // noexcept, so the map keeps each link's hash: else it hashes whole links again on every
    // bucket walk and rehash.
    struct SeededHash {
        std::size_t operator()(const QString &text) const { return qHash(text, QHashSeed::globalSeed()); }
    };
    std::unordered_map<QString, std::optional<VpnServer>, SeededHash> m_results;
};

}  // namespace pelq
