#include "data/subscription/reader_support.h"

#include "core/utils/base64.h"
#include "core/utils/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace pelq::readers {
namespace {

int maxNesting(const QByteArray &bytes)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest)
                deepest = depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

std::optional<Json> parseJson(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    try {
        if (maxNesting(bytes) <= kMaxJsonDepth)
            return Json::parse(bytes.begin(), bytes.end());
        // The decoder itself keeps an explicit stack; dropping what lies too deep keeps every
        // later recursive step (our walks, dump, copy) within bounds.
        const Json::parser_callback_t dropDeep = [](int depth, Json::parse_event_t event, Json &) {
            if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
                return depth < kMaxJsonDepth;
            return true;
        };
        return Json::parse(bytes.begin(), bytes.end(), dropDeep);
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}

namespace {

// The characters of both base64 alphabets and the padding, looked up rather than compared:
// whole bodies are checked character by character.
constexpr std::array<bool, 128> kBase64Chars = [] {
    std::array<bool, 128> chars{};
    for (char c = 'A'; c <= 'Z'; ++c)
        chars[c] = true;
    for (char c = 'a'; c <= 'z'; ++c)
        chars[c] = true;
    for (char c = '0'; c <= '9'; ++c)
        chars[c] = true;
    for (const char c : {'+', '/', '=', '-', '_'})
        chars[c] = true;
    return chars;
}();

bool isBase64Char(char16_t u)
{
    return u < kBase64Chars.size() && kBase64Chars[u];
}

// How many base64 characters the text holds, or -1 when it holds anything but those and \s.
// Most texts handed here are not base64 at all: this pass refuses them before anything is
// copied.
qsizetype base64Length(QStringView text)
{
    qsizetype length = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (isBase64Char(u))
            ++length;
        else if (!text::isRegexSpace(u))
            return -1;
    }
    return length;
}

// The decoding of a text base64Length accepted, length being what it counted: white space
// dropped, the URL-safe alphabet mapped to the standard one, padding added, then strict
// base64 and strict UTF-8. The compacted text reaches the decoder a piece at a time: a
// compacted copy of a large body would cost more than decoding it.
std::optional<QString> decodeBase64(QStringView text, qsizetype length)
{
    constexpr qsizetype kPieceSize = 4096;  // whole groups of four
    const qsizetype total = length + (4 - length % 4) % 4;
    QByteArray bytes;
    bytes.reserve(total / 4 * 3);
    std::array<char16_t, kPieceSize> piece;
    qsizetype filled = 0;
    qsizetype taken = 0;
    const auto put = [&](char16_t u) {
        piece[filled++] = u;
        ++taken;
        if (filled < kPieceSize && taken < total)
            return true;
        const QStringView groups(piece.data(), filled);
        filled = 0;
        // "=" may end only the whole text; the decoder would take it for a piece's padding.
        if (taken < total && groups.back() == u'=')
            return false;
        const auto decoded = base64::decode(groups);
        if (!decoded)
            return false;
        bytes.append(*decoded);
        return true;
    };
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!text::isRegexSpace(u) && !put(u == u'-' ? u'+' : u == u'_' ? u'/' : u))
            return std::nullopt;
    }
    while (taken < total) {
        if (!put(u'='))
            return std::nullopt;
    }
    return text::decodeUtf8(bytes);
}

}  // namespace

std::optional<QString> tryDecodeBase64(QStringView text, qsizetype minLength)
{
    const qsizetype length = base64Length(text);
    if (length <= 0 || length < minLength)
        return std::nullopt;
    return decodeBase64(text, length);
}

QStringView withoutOuterSpace(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text::isRegexSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && text::isRegexSpace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QString trimmedForReading(const QString &text)
{
    const QStringView trimmed = text::trimmedView(text);
    return withoutOuterSpace(text).size() == trimmed.size() ? text : trimmed.toString();
}

std::optional<QString> BodyDecodings::base64(const QString &text, qsizetype minLength)
{
    const QStringView key = withoutOuterSpace(text);
    const auto sameText = [&](const Base64Text &known) { return withoutOuterSpace(known.text) == key; };
    auto known = std::find_if(m_base64.begin(), m_base64.end(), sameText);
    if (known == m_base64.end()) {
        const qsizetype length = base64Length(text);
        known = m_base64.insert(m_base64.end(), {text, length, length > 0 ? decodeBase64(text, length) : std::nullopt});
    }
    if (known->length <= 0 || known->length < minLength)
        return std::nullopt;
    return known->decoded;
}

const std::optional<Json> &BodyDecodings::json(const QString &text)
{
    const QStringView key = text::trimmedView(text);
    for (const auto &[known, document] : m_json) {
        if (text::trimmedView(known) == key)
            return document;
    }
    return m_json.emplace_back(text, parseJson(key)).second;
}

bool looksLikeJson(QStringView trimmedText)
{
    return trimmedText.startsWith(u'{') || trimmedText.startsWith(u'[');
}

std::optional<int> asInt(const Json &value)
{
    constexpr auto kMin = std::numeric_limits<int>::min();
    constexpr auto kMax = std::numeric_limits<int>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(kMax) ? std::optional<int>(static_cast<int>(number))
                                                          : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= kMin && number <= kMax ? std::optional<int>(static_cast<int>(number)) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        return number >= kMin && number <= kMax ? std::optional<int>(static_cast<int>(number)) : std::nullopt;
    }
    if (value.is_string())
        return text::parseDecimalInt(fromStd(value.get_ref<const std::string &>()));
    return std::nullopt;
}

std::optional<QString> textMember(const Json &object, const char *key)
{
    return json::optString(object, key);
}

std::optional<QString> textMemberIfText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get_ref<const std::string &>());
}

Json objectWithRoom(std::size_t count)
{
    Json object = Json::object();
    object.get_ref<Json::object_t &>().reserve(count);
    return object;
}

Json localProxyInbounds()
{
    Json socks = Json::object();
    socks["listen"] = "127.0.0.1";
    socks["port"] = 10808;
    socks["protocol"] = "socks";
    socks["settings"] = {{"auth", "noauth"}, {"udp", true}};
    socks["tag"] = "socks";
    Json http = Json::object();
    http["listen"] = "127.0.0.1";
    http["port"] = 10809;
    http["protocol"] = "http";
    http["tag"] = "http";
    return Json::array({std::move(socks), std::move(http)});
}

QString unsupportedTypeReason(const QString &type)
{
    return QStringLiteral("Тип сервера «%1» не поддерживается ядром Xray").arg(type);
}

QString unsupportedPluginReason(const QString &plugin)
{
    const QString name = text::trimmed(QStringView(plugin).left(plugin.indexOf(u';')));
    return QStringLiteral("Плагин Shadowsocks «%1» не поддерживается ядром Xray").arg(name.isEmpty() ? plugin : name);
}

}  // namespace pelq::readers
