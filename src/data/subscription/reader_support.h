#pragma once

// Shared pieces of the subscription readers; not part of their interface.

#include "core/utils/json.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace pelq::readers {

// Containers nested deeper than this are dropped while decoding, and the readers' own
// walks stop there: a body of deeply nested arrays must not exhaust the stack.
constexpr int kMaxJsonDepth = 256;

// Decodes a JSON document; malformed text gives nothing. Arrays and objects nested deeper
// than kMaxJsonDepth are left out of the result.
std::optional<Json> parseJson(QStringView text);

// Base64 as panels write it: white space removed, the URL-safe alphabet mapped to the
// standard one, missing padding added, then strict base64 and strict UTF-8. Texts shorter
// than minLength (after removing white space) and texts with other characters give nothing.
std::optional<QString> tryDecodeBase64(QStringView text, qsizetype minLength = 1);

// Whether the trimmed text starts like a JSON array or object.
bool looksLikeJson(QStringView trimmedText);

// An integer in a JSON value: integers as they are, other numbers truncated, texts parsed
// as decimal integers; anything else, or a value outside int, gives nothing.
std::optional<int> asInt(const Json &value);

// Text members that must be texts when present: a value of another type throws TypeError,
// null counts as absent.
std::optional<QString> textMember(const Json &object, const char *key);

// A text member, or nothing when it is absent or not a text.
std::optional<QString> textMemberIfText(const Json &object, const char *key);

// The two local inbounds of a generated profile: SOCKS on 127.0.0.1:10808, HTTP on :10809.
Json localProxyInbounds();

}  // namespace pelq::readers
