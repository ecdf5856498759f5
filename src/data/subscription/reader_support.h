#pragma once

// Shared pieces of the subscription readers; not part of their interface.

#include "core/utils/json.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace pelq::readers {

// Containers nested deeper than this are dropped while decoding, and the readers' own
// walks stop there: a body of deeply nested arrays must not exhaust the stack.
constexpr int kMaxJsonDepth = 256;

// Base64 inside base64: the rounds of decoding the link extraction goes through, and the
// fewest base64 characters a text needs to be tried.
constexpr int kNestedBase64Rounds = 4;
constexpr qsizetype kMinNestedBase64 = 8;

// Decodes a JSON document; malformed text gives nothing. Arrays and objects nested deeper
// than kMaxJsonDepth are left out of the result.
std::optional<Json> parseJson(QStringView text);

// The text without the \s characters at either end. Neither a base64 decoding nor a scan
// for share links depends on them, so texts of one body are compared in this form.
QStringView withoutOuterSpace(QStringView text);

// The trimmed text, or the text itself (shared, not copied) when trimming would remove only
// \s: no reader tells the two apart then (the JSON reader trims, the YAML reader reads
// trimmed lines, link scans and base64 skip \s). U+0085 is trimmed but is no \s: base64
// refuses it, so a text with it at either end is trimmed.
QString trimmedForReading(const QString &text);

// The base64 decodings and JSON documents of one body's texts (the body and its decodings),
// each worked out once: several readers decode the same texts. A body has a handful of
// texts, so they are kept in lists.
class BodyDecodings {
public:
    // base64::decodeLenientUtf8 of the text; nothing for one with fewer than minLength
    // base64 characters.
    std::optional<QString> base64(const QString &text, qsizetype minLength = 1);
    // parseJson of the trimmed text; stays valid while this object lives.
    const std::optional<Json> &json(const QString &text);

private:
    struct Base64Text {
        QString text;
        qsizetype length;  // base64 characters in text; -1 when it holds others
        std::optional<QString> decoded;
    };

    QList<Base64Text> m_base64;
    std::list<std::pair<QString, std::optional<Json>>> m_json;  // a list keeps answers in place
};

// Whether the trimmed text starts like a JSON array or object.
bool looksLikeJson(QStringView trimmedText);

// Tells the JSON text values worth reading for links.
class LinkHints {
public:
    // Whether a JSON text value (UTF-8) can give a link or a server at all: it holds "://",
    // is JSON itself, or is base64 of at least kMinNestedBase64 characters whose decodings
    // could hold either. Most values (names, hosts, keys, ids) are none of these and are
    // passed by without being read further.
    bool mayHoldLinks(const std::string &value);

private:
    // Panels repeat the same keys and short ids in every profile: a text that has to be
    // decoded to tell is decoded once.
    std::unordered_map<std::string, bool> m_decodedVerdicts;
};

// An integer in a JSON value: integers as they are, other numbers truncated, texts parsed
// as decimal integers; anything else, or a value outside int, gives nothing.
std::optional<int> asInt(const Json &value);

// Text members that must be texts when present: a value of another type throws TypeError,
// null counts as absent.
std::optional<QString> textMember(const Json &object, const char *key);

// A text member, or nothing when it is absent or not a text.
std::optional<QString> textMemberIfText(const Json &object, const char *key);

// An empty object with room for count members. An object keeps its members in a vector whose
// elements cannot be moved (their keys are const), so each time it grows all it holds is
// copied; objects built member by member are given their room first.
Json objectWithRoom(std::size_t count);

// Why a listed server cannot run, as the user reads it: a server type the Xray core lacks,
// or a Shadowsocks plugin (SIP003) it cannot load. plugin is the plugin's whole option text;
// only its name (before the first ";") is shown.
QString unsupportedTypeReason(const QString &type);
QString unsupportedPluginReason(const QString &plugin);

}  // namespace pelq::readers
