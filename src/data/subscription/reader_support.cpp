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
        const qsizetype length = base64::lenientCharacterCount(text);
        known = m_base64.insert(m_base64.end(),
                                {text, length, length > 0 ? base64::decodeLenientUtf8(text, length) : std::nullopt});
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

namespace {

// What a link scan of text and of its base64 decodings (as the link extraction makes them:
// up to four rounds, of at least eight characters) could find: "://", a JSON document, or
// text outside ASCII, which the first look does not judge.
bool decodingsMayHoldLinks(QStringView text)
{
    constexpr int kRounds = 4;
    constexpr qsizetype kMinBase64 = 8;
    std::optional<QString> decoded;
    for (int round = 0; round <= kRounds; ++round) {
        const QStringView current = decoded ? QStringView(*decoded) : text;
        const QStringView trimmed = text::trimmedView(current);
        if (current.contains(u"://") || looksLikeJson(trimmed)
            || std::any_of(current.begin(), current.end(), [](QChar c) { return c.unicode() >= 0x80; }))
            return true;
        if (round == kRounds)
            break;
        const qsizetype length = base64::lenientCharacterCount(trimmed);
        if (length < kMinBase64)
            return false;
        decoded = base64::decodeLenientUtf8(trimmed, length);
        if (!decoded)
            return false;
    }
    return false;
}

}  // namespace

bool mayHoldLinks(const std::string &value, qsizetype minBase64)
{
    if (value.find("://") != std::string::npos)
        return true;
    qsizetype base64Characters = 0;
    bool onlyBase64 = true;
    bool first = true;
    for (const char byte : value) {
        const auto c = static_cast<unsigned char>(byte);
        // Non-ASCII may be white space that both tests below skip: the full look decides.
        if (c >= 0x80)
            return true;
        if (text::isRegexSpace(c))
            continue;
        if (first && (c == '{' || c == '['))
            return true;
        first = false;
        if (base64::isLenientCharacter(c))
            ++base64Characters;
        else
            onlyBase64 = false;
    }
    // Keys, ids and short ids look like base64 too; few decode to text that holds a link.
    return onlyBase64 && base64Characters >= minBase64
           && decodingsMayHoldLinks(QString::fromLatin1(value.data(), qsizetype(value.size())));
}

std::optional<int> asInt(const Json &value)
{
    constexpr auto kMin = std::numeric_limits<int>::min();
    constexpr auto kMax = std::numeric_limits<int>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(kMax) ? std::optional<int>(static_cast<int>(number)) : std::nullopt;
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
    // Built once: every converted server's profile holds a copy.
    static const Json inbounds = [] {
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
    }();
    return inbounds;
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
