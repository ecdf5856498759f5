#include "core/utils/json.h"

#include "core/utils/app_error.h"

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
    return fromStd(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString indented(const Json &value)
{
    return fromStd(value.dump(2, ' ', false, Json::error_handler_t::replace));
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
