#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// Country and name clues in server names as panels write them ("🇩🇪 DE-Frankfurt | Main").
namespace pelq::CountryFlag {

// The lower-case two-letter code of the first flag emoji (a pair of regional indicator
// symbols), else of the first two-capital word ("DE", "NL"); nothing without either.
std::optional<QString> codeFromText(QStringView text);

// The name without a leading flag emoji and without a leading two-letter prefix followed
// by white space, "-" or "_" ("DE - Berlin" becomes "Berlin"), trimmed.
QString cleanServerName(QStringView name);

}  // namespace pelq::CountryFlag
