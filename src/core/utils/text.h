#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

// Text routines with the exact semantics the subscription formats need. Qt's own helpers
// differ in small ways that change results (QString::trimmed ignores U+FEFF,
// QString::fromUtf8 replaces bad bytes and drops a leading byte-order mark).
namespace pelq::text {

// The characters above ASCII that isRegexSpace accepts.
bool isNonAsciiRegexSpace(char16_t c);
// White space as a regular expression's \s sees it (ECMAScript): tab, line and form feeds,
// carriage return, the Unicode space separators, U+2028, U+2029 and U+FEFF. Inline: ASCII
// makes up nearly every text the readers scan.
constexpr bool isRegexSpace(char16_t c)
{
    return c < 0x80 ? c == 0x20 || (c >= 0x09 && c <= 0x0D) : isNonAsciiRegexSpace(c);
}
// White space removed by trimming: the \s set plus U+0085 (Unicode White_Space and the BOM).
bool isTrimSpace(char16_t c);

QStringView trimmedView(QStringView text);
inline QString trimmed(QStringView text)
{
    return trimmedView(text).toString();
}
// Shares the text's data when there is nothing to trim.
inline QString trimmed(const QString &text)
{
    const QStringView view = trimmedView(text);
    return view.size() == text.size() ? text : view.toString();
}
// The text without any \s character.
QString withoutRegexSpace(QStringView text);

// Junk that no server name or stored link may carry: control characters (C0, DEL, C1) and
// U+FFFD, which stands where a body held invalid UTF-8. Without branches: texts are
// searched for it eight characters at a time.
constexpr bool isJunk(char16_t c)
{
    return (c < 0x20) | (char16_t(c - 0x7F) <= 0x9F - 0x7F) | (c == 0xFFFD);
}
// The text without junk and without halves of surrogate pairs standing alone; shares the
// text's data when there is nothing to drop.
QString withoutJunk(const QString &text);

// [A-Za-z0-9_], the characters a \b boundary is defined by.
inline bool isAsciiWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}
inline bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}
inline char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// Whether text at position starts with needle (lower-case ASCII), ignoring ASCII case only.
bool startsWithAsciiInsensitive(QStringView text, qsizetype position, QLatin1String needle);
// First position of needle (lower-case ASCII) ignoring ASCII case only, or -1.
qsizetype indexOfAsciiInsensitive(QStringView text, QLatin1String needle, qsizetype from = 0);

// Group 1 of the first match of \b([A-Z]{2})\b, case-sensitive.
std::optional<QString> firstCapitalPair(QStringView text);

// A decimal integer: optional surrounding white space, an optional sign, ASCII digits.
// Nothing for anything else or a value outside 64 bits.
std::optional<qint64> parseDecimal(QStringView text);
// The same, limited to the range of int.
std::optional<int> parseDecimalInt(QStringView text);

// Strict UTF-8: malformed, overlong, surrogate or truncated sequences give nothing. A leading
// byte-order mark is kept as U+FEFF.
std::optional<QString> decodeUtf8(QByteArrayView bytes);
// The length of the strict UTF-8 sequence that starts bytes (its first byte 0x80 or more),
// or 0 when it is not one.
int utf8SequenceLength(QByteArrayView bytes);

// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Decodes %XX escapes (as UTF-8, strictly); every other character is kept as it stands,
// raw non-ASCII included. A "%" without two hex digits gives nothing. With plusAsSpace
// (query components) "+" becomes a space.
std::optional<QString> percentDecode(QStringView text, bool plusAsSpace = false);

}  // namespace pelq::text
