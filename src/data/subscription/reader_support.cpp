#include "data/subscription/reader_support.h"

#include "core/utils/base64.h"
#include "core/utils/text.h"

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

std::optional<QString> tryDecodeBase64(QStringView text, qsizetype minLength)
{
    const auto isAlphabet = [](char16_t u) {
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+'
               || u == u'/' || u == u'=' || u == u'-' || u == u'_';
    };
    // Most texts handed here are not base64 at all: refuse them before copying anything.
    qsizetype length = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (isAlphabet(u))
            ++length;
        else if (!text::isRegexSpace(u))
            return std::nullopt;
    }
    if (length == 0 || length < minLength)
        return std::nullopt;
    const qsizetype padding = (4 - length % 4) % 4;
    QString compact(length + padding, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(compact.data());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (text::isRegexSpace(u))
            continue;
        *out++ = u == u'-' ? u'+' : u == u'_' ? u'/' : u;
    }
    for (qsizetype i = 0; i < padding; ++i)
        *out++ = u'=';
    const auto bytes = base64::decode(compact);
    if (!bytes)
        return std::nullopt;
    return text::decodeUtf8(*bytes);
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

}  // namespace pelq::readers
