#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

// The one base64 module. Two variants: strict standard base64 (stored keys and caches), and
// base64 as panels and share links write it (lenient about form, strict about content).
namespace pelq::base64 {

// Strict standard base64: the alphabet A-Z a-z 0-9 + /, a length that is a multiple of 4,
// "=" only as one or two final padding characters. Anything else gives nothing.
std::optional<QByteArray> decode(QStringView text);

// Panel base64, counted: how many characters of either alphabet (and "=") the text holds, or
// -1 when it holds anything else but white space. The cheap first look: most texts handed
// here are not base64 at all, and this refuses them before anything is copied.
qsizetype lenientCharacterCount(QStringView text);
// Whether c belongs to either alphabet or is "=": what lenientCharacterCount counts.
bool isLenientCharacter(char16_t c);

// Panel base64 of a text lenientCharacterCount counted: white space dropped anywhere, the
// URL-safe alphabet mapped to the standard one, missing padding added, then strict base64
// and strict UTF-8.
std::optional<QString> decodeLenientUtf8(QStringView text, qsizetype characterCount);

// Both steps; a text without a base64 character gives nothing.
std::optional<QString> decodeLenientUtf8(QStringView text);

}  // namespace pelq::base64
