#include "data/subscription/reader_support.h"

#include "core/utils/base64.h"
#include "core/utils/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace pelq::readers {
namespace {

// Builds the same document as Json::parse, members of each object gathered first and put
// in at its end: an object's members are pairs with a const key, so the vector holding them
// copies everything it holds, nested objects deeply, each time it grows. A key met again
// keeps its first place and takes the later value, as in Json::parse. Containers that
// begin deeper than `keptDepth` are left out with all they hold, as if never written.
class DocumentBuilder : public nlohmann::json_sax<Json> {
public:
    explicit DocumentBuilder(std::size_t keptDepth = std::numeric_limits<std::size_t>::max()) : m_keptDepth(keptDepth)
    {
    }

    bool null() override { return add(Json()); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t &) override { return add(Json(value)); }
    bool string(string_t &value) override { return add(Json(std::move(value))); }
    bool binary(binary_t &value) override { return add(Json(std::move(value))); }

    bool start_object(std::size_t) override { return open(true); }

    bool key(string_t &value) override
    {
        if (m_leftOut == 0)
            m_open[m_depth - 1].key = std::move(value);
        return true;
    }

    bool end_object() override
    {
        if (m_leftOut > 0) {
            --m_leftOut;
            return true;
        }
        Container &container = m_open[--m_depth];
        Json object = Json::object();
        auto &members = object.get_ref<Json::object_t &>();
        // Exactly the room needed: the names looked up below stay where they are.
        members.reserve(container.members.size());
        // A name met again keeps its place and takes the later value. Small objects look
        // earlier names over; large ones by hash, so a body of a million names costs a million
        // look-ups, not a million squared.
        constexpr std::size_t kLookedOver = 32;
        if (container.members.size() <= kLookedOver) {
            for (auto &[key, value] : container.members) {
                const auto same = std::find_if(members.begin(), members.end(),
                                               [&key = key](const auto &member) { return member.first == key; });
                if (same != members.end())
                    same->second = std::move(value);
                else
                    members.emplace_back(std::move(key), std::move(value));
            }
        } else {
            std::unordered_map<std::string_view, std::size_t> placeOf;
            placeOf.reserve(container.members.size());
            for (auto &[key, value] : container.members) {
                if (const auto same = placeOf.find(key); same != placeOf.end()) {
                    std::next(members.begin(), std::ptrdiff_t(same->second))->second = std::move(value);
                    continue;
                }
                members.emplace_back(std::move(key), std::move(value));
                placeOf.emplace(members.back().first, members.size() - 1);
            }
        }
        container.members.clear();
        return add(std::move(object));
    }

    bool start_array(std::size_t) override { return open(false); }

    bool end_array() override
    {
        if (m_leftOut > 0) {
            --m_leftOut;
            return true;
        }
        Container &container = m_open[--m_depth];
        Json array = Json::array();
        array.get_ref<Json::array_t &>().assign(std::make_move_iterator(container.elements.begin()),
                                                std::make_move_iterator(container.elements.end()));
        container.elements.clear();
        return add(std::move(array));
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

    Json take() { return std::move(m_root); }

private:
    // The containers being read, one per depth. Each keeps its room when it ends, for the next
    // container at its depth: a document of thousands of alike objects grows its lists once.
    struct Container {
        bool isObject;
        std::string key;
        std::vector<std::pair<std::string, Json>> members;
        std::vector<Json> elements;
    };

    bool open(bool isObject)
    {
        if (m_leftOut > 0 || m_depth >= m_keptDepth) {
            ++m_leftOut;
            return true;
        }
        if (m_depth == m_open.size())
            m_open.emplace_back();
        m_open[m_depth++].isObject = isObject;
        return true;
    }

    bool add(Json value)
    {
        if (m_leftOut > 0)
            return true;
        if (m_depth == 0) {
            m_root = std::move(value);
        } else if (Container &container = m_open[m_depth - 1]; container.isObject) {
            container.members.emplace_back(std::move(container.key), std::move(value));
        } else {
            container.elements.push_back(std::move(value));
        }
        return true;
    }

    std::size_t m_keptDepth;
    std::vector<Container> m_open;
    std::size_t m_depth = 0;
    // Containers open inside the one being left out, itself included.
    std::size_t m_leftOut = 0;
    Json m_root;
};

// A strict JSON reader for the documents panels send, several times faster than nlohmann's
// (which looks at each byte through several calls). What it reads it reads as Json::parse
// does; what it refuses (malformed text, but also a byte-order mark or a number out of
// range, or nesting deeper than kMaxJsonDepth) is left to nlohmann's own reader, which decides.
class FastJsonReader {
public:
    FastJsonReader(QByteArrayView bytes, DocumentBuilder &out)
        : m_at(reinterpret_cast<const unsigned char *>(bytes.data())),
          m_end(m_at + bytes.size()),
          m_out(out)
    {
    }

    bool document()
    {
        skipSpace();
        if (!value())
            return false;
        skipSpace();
        return m_at == m_end;
    }

private:
    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool take(char c)
    {
        if (m_at == m_end || *m_at != static_cast<unsigned char>(c))
            return false;
        ++m_at;
        return true;
    }

    bool value()
    {
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '{':
            return nested(&FastJsonReader::object);
        case '[':
            return nested(&FastJsonReader::array);
        case '"': {
            std::string text;
            return string(text) && m_out.string(text);
        }
        case 't':
            return literal("true") && m_out.boolean(true);
        case 'f':
            return literal("false") && m_out.boolean(false);
        case 'n':
            return literal("null") && m_out.null();
        default:
            return number();
        }
    }

    // A container deeper than the readers keep is refused before the recursion could exhaust
    // the stack: the caller reads such a document in its own way.
    bool nested(bool (FastJsonReader::*container)())
    {
        if (m_nesting == kMaxJsonDepth)
            return false;
        ++m_nesting;
        const bool read = (this->*container)();
        --m_nesting;
        return read;
    }

    bool object()
    {
        ++m_at;
        m_out.start_object(std::size_t(-1));
        skipSpace();
        if (take('}'))
            return m_out.end_object();
        do {
            skipSpace();
            std::string key;
            if (!string(key))
                return false;
            m_out.key(key);
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            if (!value())
                return false;
            skipSpace();
        } while (take(','));
        return take('}') && m_out.end_object();
    }

    bool array()
    {
        ++m_at;
        m_out.start_array(std::size_t(-1));
        skipSpace();
        if (take(']'))
            return m_out.end_array();
        do {
            skipSpace();
            if (!value())
                return false;
            skipSpace();
        } while (take(','));
        return take(']') && m_out.end_array();
    }

    bool literal(std::string_view word)
    {
        if (std::size_t(m_end - m_at) < word.size()
            || std::string_view(reinterpret_cast<const char *>(m_at), word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    // The four hex digits of an escaped UTF-16 code unit.
    bool codeUnit(char16_t &unit)
    {
        if (m_end - m_at < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = text::hexValue(m_at[i]);
            if (digit < 0)
                return false;
            unit = char16_t(unit * 16 + digit);
        }
        m_at += 4;
        return true;
    }

    static void appendUtf8(std::string &text, char32_t point)
    {
        if (point < 0x80) {
            text += char(point);
        } else if (point < 0x800) {
            text += char(0xC0 | (point >> 6));
            text += char(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            text += char(0xE0 | (point >> 12));
            text += char(0x80 | ((point >> 6) & 0x3F));
            text += char(0x80 | (point & 0x3F));
        } else {
            text += char(0xF0 | (point >> 18));
            text += char(0x80 | ((point >> 12) & 0x3F));
            text += char(0x80 | ((point >> 6) & 0x3F));
            text += char(0x80 | (point & 0x3F));
        }
    }

    bool escape(std::string &text)
    {
        if (m_at == m_end)
            return false;
        const unsigned char c = *m_at++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            text += char(c);
            return true;
        case 'b':
            text += '\b';
            return true;
        case 'f':
            text += '\f';
            return true;
        case 'n':
            text += '\n';
            return true;
        case 'r':
            text += '\r';
            return true;
        case 't':
            text += '\t';
            return true;
        case 'u': {
            char16_t unit = 0;
            if (!codeUnit(unit))
                return false;
            if (QChar::isLowSurrogate(unit))
                return false;
            if (!QChar::isHighSurrogate(unit)) {
                appendUtf8(text, unit);
                return true;
            }
            char16_t low = 0;
            if (!take('\\') || !take('u') || !codeUnit(low) || !QChar::isLowSurrogate(low))
                return false;
            appendUtf8(text, QChar::surrogateToUcs4(unit, low));
            return true;
        }
        default:
            return false;
        }
    }

    bool string(std::string &text)
    {
        if (!take('"'))
            return false;
        while (true) {
            const unsigned char *run = m_at;
            while (m_at < m_end && *m_at >= 0x20 && *m_at < 0x80 && *m_at != '"' && *m_at != '\\')
                ++m_at;
            text.append(reinterpret_cast<const char *>(run), std::size_t(m_at - run));
            if (m_at == m_end || *m_at < 0x20)
                return false;
            if (*m_at == '"') {
                ++m_at;
                return true;
            }
            if (*m_at == '\\') {
                ++m_at;
                if (!escape(text))
                    return false;
                continue;
            }
            const int length =
                text::utf8SequenceLength(QByteArrayView(reinterpret_cast<const char *>(m_at), m_end - m_at));
            if (length == 0)
                return false;
            text.append(reinterpret_cast<const char *>(m_at), std::size_t(length));
            m_at += length;
        }
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?: an integer that fits 64 bits as one,
    // anything else as a double.
    bool number()
    {
        const unsigned char *const start = m_at;
        const auto digits = [&] {
            const unsigned char *const first = m_at;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            return m_at > first;
        };
        const bool negative = take('-');
        // No digit may follow a leading zero: the caller finds it where it expects a separator.
        if (!take('0') && !digits())
            return false;
        bool integer = true;
        if (take('.')) {
            integer = false;
            if (!digits())
                return false;
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            integer = false;
            ++m_at;
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        const char *const first = reinterpret_cast<const char *>(start);
        const char *const last = reinterpret_cast<const char *>(m_at);
        if (integer && !negative) {
            std::uint64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc())
                return m_out.number_unsigned(value);
        } else if (integer) {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc())
                return m_out.number_integer(value);
        }
        double value = 0;
        const auto result = std::from_chars(first, last, value);
        // Out of range is left to nlohmann's reader: it refuses overflow and keeps underflow.
        if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value))
            return false;
        return m_out.number_float(value, {});
    }

    const unsigned char *m_at;
    const unsigned char *const m_end;
    DocumentBuilder &m_out;
    int m_nesting = 0;
};

}  // namespace

std::optional<Json> parseJson(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    try {
        {
            // Gone before the slower reader starts: a long document refused near its end must
            // not be held twice.
            DocumentBuilder fast;
            if (FastJsonReader(bytes, fast).document())
                return fast.take();
        }
        // nlohmann's decoder keeps an explicit stack; leaving out what lies too deep keeps every
        // later recursive step (our walks, dump, copy) within bounds.
        DocumentBuilder builder(kMaxJsonDepth);
        if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder))
            return std::nullopt;
        return builder.take();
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

// What a link scan of text and of its base64 decodings (as the link extraction makes them)
// could find: "://", a JSON document, or text outside ASCII, which the first look does not
// judge.
bool decodingsMayHoldLinks(QStringView text)
{
    std::optional<QString> decoded;
    for (int round = 0; round <= kNestedBase64Rounds; ++round) {
        const QStringView current = decoded ? QStringView(*decoded) : text;
        const QStringView trimmed = text::trimmedView(current);
        if (current.contains(u"://") || looksLikeJson(trimmed)
            || std::any_of(current.begin(), current.end(), [](QChar c) { return c.unicode() >= 0x80; }))
            return true;
        if (round == kNestedBase64Rounds)
            break;
        const qsizetype length = base64::lenientCharacterCount(trimmed);
        if (length < kMinNestedBase64)
            return false;
        decoded = base64::decodeLenientUtf8(trimmed, length);
        if (!decoded)
            return false;
    }
    return false;
}

// Whether the character outside ASCII whose UTF-8 bytes start at lead is white space to
// trimming (which takes in everything \s does); nothing for a malformed sequence. No white
// space lies outside the Basic Multilingual Plane.
std::optional<bool> isTrimSpaceAt(const std::string &text, std::size_t lead)
{
    const auto byte = [&](std::size_t k) {
        return lead + k < text.size() ? static_cast<unsigned char>(text[lead + k]) : 0u;
    };
    const auto isContinuation = [](unsigned b) { return (b & 0xC0) == 0x80; };
    const unsigned first = byte(0);
    if (first >= 0xF0 && first < 0xF8)
        return false;
    if (first >= 0xE0 && first < 0xF0 && isContinuation(byte(1)) && isContinuation(byte(2)))
        return text::isTrimSpace(char16_t(((first & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)));
    if (first >= 0xC0 && first < 0xE0 && isContinuation(byte(1)))
        return text::isTrimSpace(char16_t(((first & 0x1F) << 6) | (byte(1) & 0x3F)));
    return std::nullopt;
}

}  // namespace

bool LinkHints::mayHoldLinks(const std::string &value)
{
    if (value.find("://") != std::string::npos)
        return true;
    qsizetype base64Characters = 0;
    bool onlyBase64 = true;
    bool first = true;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x80) {
            // A character's later bytes: judged at its first.
            if (c < 0xC0)
                continue;
            // White space that both tests below skip, or a malformed sequence: the full look
            // decides. Any other character is neither base64 nor the opening of JSON.
            if (isTrimSpaceAt(value, i).value_or(true))
                return true;
            onlyBase64 = false;
            first = false;
            continue;
        }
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
    if (!onlyBase64 || base64Characters < kMinNestedBase64)
        return false;
    const auto known = m_decodedVerdicts.find(value);
    if (known != m_decodedVerdicts.end())
        return known->second;
    const bool may = decodingsMayHoldLinks(QString::fromLatin1(value.data(), qsizetype(value.size())));
    m_decodedVerdicts.emplace(value, may);
    return may;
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
    const auto it = object.find(std::string_view(key));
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
