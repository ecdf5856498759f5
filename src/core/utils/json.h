#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace pelq {

// Keys keep document order: stored and generated JSON has fixed key orders.
using Json = nlohmann::ordered_json;

// As UTF-8; ASCII, nearly every text the readers convert, is copied directly.
std::string toStd(QStringView text);
inline QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

namespace json {

// Parses a JSON document; malformed text throws FormatException.
Json parse(const QByteArray &text);
Json parse(const QString &text);
// Like parse, but gives std::nullopt for malformed text.
std::optional<Json> tryParse(const QByteArray &text);

// No white space, non-ASCII written as is.
QString compact(const Json &value);
// Two-space indentation, "key": value. With a depth, the text the value gives nested that
// many levels deep in an indented document (its first line not indented): a document can be
// put together from pieces written apart.
QString indented(const Json &value, int depth = 0);

// Readers for one key of an object. Missing or null gives std::nullopt; a value of
// another type throws TypeError. An integer reader refuses real numbers (6.0 included).
std::optional<QString> optString(const Json &object, const char *key);
std::optional<bool> optBool(const Json &object, const char *key);
std::optional<qint64> optInteger(const Json &object, const char *key);
std::optional<double> optNumber(const Json &object, const char *key);
std::optional<QStringList> optTextList(const Json &object, const char *key);

QString requireString(const Json &object, const char *key);
int requireInt(const Json &object, const char *key);
std::optional<int> optInt(const Json &object, const char *key);

// The text form of a scalar JSON value (a number 5 becomes "5", a string stays as it is).
QString scalarText(const Json &value);

}  // namespace json
}  // namespace pelq
