#include "core/utils/json.h"

#include "core/utils/app_error.h"
#include "core/utils/text.h"

#include <algorithm>
#include <cstdint>
#include <limits>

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
            m_out += json.get<bool>() ? QLatin1String("true") : QLatin1String("false");
            break;
        case Json::value_t::number_integer:
            m_out += QString::number(json.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            m_out += QString::number(json.get<std::uint64_t>());
            break;
        case Json::value_t::null:
            m_out += QLatin1String("null");
            break;
        default:
            m_out += fromStd(json.dump(-1, ' ', false, Json::error_handler_t::replace));
            break;
        }
    }

    QString take() { return std::move(m_out); }

private:
    void container(const Json &json, int depth, char16_t open, char16_t close, bool isObject)
    {
        if (json.empty()) {
            m_out += open;
            m_out += close;
            return;
        }
        m_out += open;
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
        m_out.resize(m_out.size() + depth * m_indent, u' ');
    }

    void string(const std::string &text)
    {
        m_out += u'"';
        const qsizetype ascii = static_cast<qsizetype>(
            std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })
            - text.begin());
        if (ascii == static_cast<qsizetype>(text.size())) {
            escaped(QLatin1String(text.data(), ascii));
        } else {
            const auto decoded = text::decodeUtf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
            if (decoded) {
                escaped(QStringView(*decoded));
            } else {
                // nlohmann's replacement of bad bytes, quotes included.
                m_out.chop(1);
                m_out += fromStd(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
                return;
            }
        }
        m_out += u'"';
    }

    template <typename Text>
    void escaped(Text text)
    {
        qsizetype start = 0;
        const qsizetype size = text.size();
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t c = QChar(text[i]).unicode();
            if (c >= 0x20 && c != u'"' && c != u'\\')
                continue;
            m_out += text.sliced(start, i - start);
            start = i + 1;
            switch (c) {
            case u'"':
                m_out += QLatin1String("\\\"");
                break;
            case u'\\':
                m_out += QLatin1String("\\\\");
                break;
            case u'\b':
                m_out += QLatin1String("\\b");
                break;
            case u'\f':
                m_out += QLatin1String("\\f");
                break;
            case u'\n':
                m_out += QLatin1String("\\n");
                break;
            case u'\r':
                m_out += QLatin1String("\\r");
                break;
            case u'\t':
                m_out += QLatin1String("\\t");
                break;
            default: {
                constexpr char kHex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
                m_out += QLatin1String(escape, 6);
                break;
            }
            }
        }
        m_out += text.sliced(start, size - start);
    }

    int m_indent;
    QString m_out;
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
