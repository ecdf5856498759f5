#include "core/utils/json.h"

#include "core/utils/app_error.h"
#include "core/utils/text.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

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
// as much again. Texts that are not valid UTF-8, and real numbers, are left to nlohmann.
class Writer {
public:
    explicit Writer(int indent) : m_indent(indent) {}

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
            ascii(std::to_string(json.get<std::int64_t>()));
            break;
        case Json::value_t::number_unsigned:
            ascii(std::to_string(json.get<std::uint64_t>()));
            break;
        case Json::value_t::null:
            ascii("null");
            break;
        default:
            utf16(fromStd(json.dump(-1, ' ', false, Json::error_handler_t::replace)));
            break;
        }
    }

    QString take() const { return QString(reinterpret_cast<const QChar *>(m_out.data()), qsizetype(m_out.size())); }

private:
    void ascii(std::string_view text) { m_out.append(text.begin(), text.end()); }
    void utf16(QStringView text) { m_out.append(text.utf16(), text.utf16() + text.size()); }

    void container(const Json &json, int depth, char16_t open, char16_t close, bool isObject)
    {
        m_out += open;
        if (json.empty()) {
            m_out += close;
            return;
        }
        bool first = true;
        const auto member = [&](const std::string *key, const Json &element) {
            if (!first)
                m_out += u',';
            first = false;
            newLine(depth + 1);
            if (key) {
                string(*key);
                m_out += u':';
                if (m_indent >= 0)
                    m_out += u' ';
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
        m_out += close;
    }

    void newLine(int depth)
    {
        if (m_indent < 0)
            return;
        m_out += u'\n';
        m_out.append(std::size_t(depth * m_indent), u' ');
    }

    void string(const std::string &text)
    {
        const bool onlyAscii =
            std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (onlyAscii) {
            m_out += u'"';
            escaped(text);
            m_out += u'"';
            return;
        }
        const auto decoded = text::decodeUtf8(QByteArrayView(text.data(), qsizetype(text.size())));
        if (!decoded) {
            // nlohmann's replacement of bad bytes, quotes included.
            utf16(fromStd(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)));
            return;
        }
        m_out += u'"';
        escaped(std::u16string_view(reinterpret_cast<const char16_t *>(decoded->utf16()), decoded->size()));
        m_out += u'"';
    }

    template <typename Text>
    void escaped(const Text &text)
    {
        for (const auto unit : text) {
            const auto c = static_cast<char16_t>(static_cast<std::make_unsigned_t<decltype(unit)>>(unit));
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                m_out += c;
                continue;
            }
            switch (c) {
            case u'"':
                ascii("\\\"");
                break;
            case u'\\':
                ascii("\\\\");
                break;
            case u'\b':
                ascii("\\b");
                break;
            case u'\f':
                ascii("\\f");
                break;
            case u'\n':
                ascii("\\n");
                break;
            case u'\r':
                ascii("\\r");
                break;
            case u'\t':
                ascii("\\t");
                break;
            default: {
                constexpr char kHex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
                ascii(std::string_view(escape, 6));
                break;
            }
            }
        }
    }

    int m_indent;
    std::u16string m_out;
};

QString write(const Json &value, int indent)
{
    Writer writer(indent);
    writer.value(value, 0);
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

QString indented(const Json &value)
{
    return write(value, 2);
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
