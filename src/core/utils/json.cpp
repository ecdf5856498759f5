#include "core/utils/json.h"

#include "core/utils/app_error.h"
#include "core/utils/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace pelq {

std::string toStd(QStringView text)
{
    std::string bytes(std::size_t(text.size()), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80)
            return text.toUtf8().toStdString();
        bytes[std::size_t(i)] = char(c);
    }
    return bytes;
}

}  // namespace pelq

namespace pelq::json {
namespace {

QString typeName(const Json &value)
{
    return QString::fromLatin1(value.type_name());
}

[[noreturn]] void throwWrongType(const char *key, const char *expected, const Json &value)
{
    throw TypeError(QStringLiteral("\"%1\" must be %2, not %3")
                        .arg(QString::fromUtf8(key), QString::fromLatin1(expected), typeName(value)));
}

const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        throw TypeError(QStringLiteral("expected a JSON object, not %1").arg(typeName(object)));
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Writes JSON as nlohmann's dump does (ensure_ascii off), straight into UTF-16: the readers
// write a profile per server, and going through a UTF-8 string and converting it after cost
// as much again. The text is written through a cursor into room made ahead, not character
// by character into a growing string. Texts that are not valid UTF-8, and real numbers, are
// left to nlohmann.
// The ASCII characters a JSON text holds as they are.
constexpr std::array<bool, 256> kWrittenAsIs = [] {
    std::array<bool, 256> asIs{};
    for (int c = 0x20; c < 0x80; ++c)
        asIs[c] = c != '"' && c != '\\';
    return asIs;
}();

class Writer {
public:
    // The text is written into a scratch buffer kept by the thread, and copied out once at
    // the end: a string grown for each text would be allocated several times over and keep
    // spare room while it is stored.
    explicit Writer(int indent) : m_indent(indent), m_buffer(std::move(t_scratch))
    {
        m_buffer.resize(m_buffer.capacity());
        m_at = m_buffer.data();
        m_end = m_at + m_buffer.size();
    }

    // A buffer grown for a big document (a whole cached list) is not kept for the thread.
    ~Writer()
    {
        if (m_buffer.size() <= kKeptScratchSize)
            t_scratch = std::move(m_buffer);
    }

    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void value(const Json &json, int depth)
    {
        switch (json.type()) {
        case Json::value_t::object:
            container(json, depth, u'{', u'}', true);
            break;
        case Json::value_t::array:
            container(json, depth, u'[', u']', false);
            break;
        case Json::value_t::string:
            string(json.get_ref<const std::string &>());
            break;
        case Json::value_t::boolean:
            ascii(json.get<bool>() ? "true" : "false");
            break;
        case Json::value_t::number_integer:
            number(json.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            number(json.get<std::uint64_t>());
            break;
        case Json::value_t::null:
            ascii("null");
            break;
        default:
            utf16(fromStd(json.dump(-1, ' ', false, Json::error_handler_t::replace)));
            break;
        }
    }

    QString take() const { return QString(reinterpret_cast<const QChar *>(m_buffer.data()), m_at - m_buffer.data()); }

private:
    // Room for at least count more characters at the cursor.
    void makeRoom(std::size_t count)
    {
        if (static_cast<std::size_t>(m_end - m_at) < count) [[unlikely]]
            grow(count);
    }

    Q_NEVER_INLINE void grow(std::size_t count)
    {
        const std::size_t used = std::size_t(m_at - m_buffer.data());
        m_buffer.resize(std::max(2 * m_buffer.size(), used + count + 4096));
        m_at = m_buffer.data() + used;
        m_end = m_buffer.data() + m_buffer.size();
    }

    void put(char16_t c)
    {
        makeRoom(1);
        *m_at++ = c;
    }

    void ascii(std::string_view text)
    {
        makeRoom(text.size());
        for (const char c : text)
            *m_at++ = static_cast<unsigned char>(c);
    }

    void utf16(QStringView text)
    {
        makeRoom(text.size());
        m_at = std::copy(text.utf16(), text.utf16() + text.size(), m_at);
    }

    template <typename Integer>
    void number(Integer value)
    {
        std::array<char, 24> digits;
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        ascii(std::string_view(digits.data(), std::size_t(end - digits.data())));
    }

    void container(const Json &json, int depth, char16_t open, char16_t close, bool isObject)
    {
        put(open);
        if (json.empty()) {
            put(close);
            return;
        }
        bool first = true;
        const auto member = [&](const std::string *key, const Json &element) {
            if (!first)
                put(u',');
            first = false;
            newLine(depth + 1);
            if (key) {
                string(*key);
                put(u':');
                if (m_indent >= 0)
                    put(u' ');
            }
            value(element, depth + 1);
        };
        if (isObject) {
            for (auto it = json.begin(); it != json.end(); ++it)
                member(&it.key(), it.value());
        } else {
            for (const Json &element : json)
                member(nullptr, element);
        }
        newLine(depth);
        put(close);
    }

    void newLine(int depth)
    {
        if (m_indent < 0)
            return;
        const std::size_t spaces = std::size_t(depth * m_indent);
        makeRoom(1 + spaces);
        *m_at++ = u'\n';
        m_at = std::fill_n(m_at, spaces, u' ');
    }

    void string(const std::string &text)
    {
        // Room for the text as it is and its quotes; an escape (at most six characters) makes
        // room for itself and the rest, so a long text never asks for six times its size.
        makeRoom(2 + text.size());
        const std::size_t start = std::size_t(m_at - m_buffer.data());
        *m_at++ = u'"';
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (kWrittenAsIs[c]) {
                *m_at++ = c;
            } else if (c >= 0x80) {
                // Rare: the whole text is decoded and written again below.
                m_at = m_buffer.data() + start;
                nonAsciiString(text);
                return;
            } else {
                makeRoom(6 + (text.size() - i - 1) + 1);
                escape(c);
            }
        }
        *m_at++ = u'"';
    }

    void nonAsciiString(const std::string &text)
    {
        const auto decoded = text::decodeUtf8(QByteArrayView(text.data(), qsizetype(text.size())));
        if (!decoded) {
            // nlohmann's replacement of bad bytes, quotes included.
            utf16(fromStd(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)));
            return;
        }
        const std::size_t size = std::size_t(decoded->size());
        makeRoom(2 + size);
        *m_at++ = u'"';
        for (std::size_t i = 0; i < size; ++i) {
            const char16_t c = decoded->at(qsizetype(i)).unicode();
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                *m_at++ = c;
            } else {
                makeRoom(6 + (size - i - 1) + 1);
                escape(c);
            }
        }
        *m_at++ = u'"';
    }

    // Writes the escape of a control character, quote or backslash; room is made already.
    void escape(char16_t c)
    {
        const auto two = [&](char16_t second) {
            *m_at++ = u'\\';
            *m_at++ = second;
        };
        switch (c) {
        case u'"':
            two(u'"');
            break;
        case u'\\':
            two(u'\\');
            break;
        case u'\b':
            two(u'b');
            break;
        case u'\f':
            two(u'f');
            break;
        case u'\n':
            two(u'n');
            break;
        case u'\r':
            two(u'r');
            break;
        case u'\t':
            two(u't');
            break;
        default: {
            constexpr char16_t kHex[] = u"0123456789abcdef";
            for (const char16_t unit : {u'\\', u'u', u'0', u'0', kHex[c >> 4], kHex[c & 0x0F]})
                *m_at++ = unit;
            break;
        }
        }
    }

    static constexpr std::size_t kKeptScratchSize = 1 << 20;
    static thread_local std::u16string t_scratch;

    int m_indent;
    std::u16string m_buffer;
    char16_t *m_at = nullptr;
    char16_t *m_end = nullptr;
};

thread_local std::u16string Writer::t_scratch;

QString write(const Json &value, int indent, int depth = 0)
{
    Writer writer(indent);
    writer.value(value, depth);
    return writer.take();
}

Json parseBytes(const std::string &text)
{
    try {
        return Json::parse(text);
    } catch (const Json::parse_error &e) {
        throw FormatException(QString::fromUtf8(e.what()));
    }
}

}  // namespace

Json parse(const QByteArray &text)
{
    return parseBytes(text.toStdString());
}

Json parse(const QString &text)
{
    return parseBytes(text.toStdString());
}

std::optional<Json> tryParse(const QByteArray &text)
{
    try {
        return parse(text);
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

QString compact(const Json &value)
{
    return write(value, -1);
}

QString indented(const Json &value, int depth)
{
    return write(value, 2, depth);
}

std::optional<QString> optString(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throwWrongType(key, "a string", *value);
    return fromStd(value->get_ref<const std::string &>());
}

std::optional<bool> optBool(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        throwWrongType(key, "a boolean", *value);
    return value->get<bool>();
}

std::optional<qint64> optInteger(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            throwWrongType(key, "a 64-bit integer", *value);
        return static_cast<qint64>(number);
    }
    if (!value->is_number_integer())
        throwWrongType(key, "an integer", *value);
    return value->get<qint64>();
}

std::optional<int> optInt(const Json &object, const char *key)
{
    const auto number = optInteger(object, key);
    if (!number)
        return std::nullopt;
    if (*number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        throw TypeError(QStringLiteral("\"%1\" is out of range").arg(QString::fromUtf8(key)));
    return static_cast<int>(*number);
}

std::optional<double> optNumber(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        throwWrongType(key, "a number", *value);
    return value->get<double>();
}

std::optional<QStringList> optTextList(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_array())
        throwWrongType(key, "a list", *value);
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(value->size()));
    for (const Json &element : *value)
        texts.append(scalarText(element));
    return texts;
}

QString requireString(const Json &object, const char *key)
{
    auto text = optString(object, key);
    if (!text)
        throw TypeError(QStringLiteral("\"%1\" is required").arg(QString::fromUtf8(key)));
    return *text;
}

int requireInt(const Json &object, const char *key)
{
    const auto number = optInt(object, key);
    if (!number)
        throw TypeError(QStringLiteral("\"%1\" is required").arg(QString::fromUtf8(key)));
    return *number;
}

QString scalarText(const Json &value)
{
    if (value.is_string())
        return fromStd(value.get_ref<const std::string &>());
    return compact(value);
}

}  // namespace pelq::json
