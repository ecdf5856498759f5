/*
 * Finds a two-letter code in a server name and strips such clues from the front of the name.
 * codeFromText takes a flag emoji before a pair of capitals, while cleanServerName looks at the
 * start of the trimmed name and nowhere else. Positions count UTF-16 units, so one regional symbol
 * takes two and a whole flag four.
 */
#include "core/utils/country_flag.h"

#include "core/utils/text.h"

namespace pelq::CountryFlag {
namespace {

constexpr char32_t kRegionalA = 0x1F1E6;
constexpr char32_t kRegionalZ = 0x1F1FF;

bool isRegionalIndicator(char32_t c)
{
    return c >= kRegionalA && c <= kRegionalZ;
}

// The regional indicator symbol at position i (a surrogate pair), or 0.
char32_t regionalAt(QStringView text, qsizetype i)
{
    // The bounds test comes first, so callers may pass a position past the end, such as i + 2
    // after the last symbol.
    if (i + 1 >= text.size() || !text[i].isHighSurrogate() || !text[i + 1].isLowSurrogate())
        return 0;
    const char32_t c = QChar::surrogateToUcs4(text[i], text[i + 1]);
    return isRegionalIndicator(c) ? c : 0;
}

std::optional<QString> codeFromFlagEmoji(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const char32_t first = regionalAt(text, i);
        if (first != 0) {
            const char32_t second = regionalAt(text, i + 2);
            if (second != 0) {
                QString code;
                // Each letter is the symbol's offset from kRegionalA: U+1F1E9 and U+1F1EA have
                // offsets 3 and 4, which gives "de".
                code.append(QChar(char16_t(u'a' + (first - kRegionalA))));
                code.append(QChar(char16_t(u'a' + (second - kRegionalA))));
                return code;
            }
        }
        // Step by code point so that a pair is never read across two characters.
        i += (i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) ? 2 : 1;
    }
    return std::nullopt;
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

}  // namespace

std::optional<QString> codeFromText(QStringView text)
{
    if (auto code = codeFromFlagEmoji(text))
        return code;
    if (auto pair = text::firstCapitalPair(text))
        return pair->toLower();
    return std::nullopt;
}

QString cleanServerName(QStringView name)
{
    QStringView rest = text::trimmedView(name);
    if (regionalAt(rest, 0) != 0 && regionalAt(rest, 2) != 0) {
        qsizetype i = 4;
        while (i < rest.size() && text::isRegexSpace(rest[i].unicode()))
            ++i;
        rest = rest.sliced(i);
    }
    if (rest.size() >= 3 && isAsciiLetter(rest[0]) && isAsciiLetter(rest[1])) {
        const auto isSeparator = [](QChar c) { return text::isRegexSpace(c.unicode()) || c == u'-' || c == u'_'; };
        qsizetype i = 2;
        while (i < rest.size() && isSeparator(rest[i]))
            ++i;
        // Without a separator the two letters belong to a word, so "Denver" stays whole, while "DE
        // - Berlin" is cut at 5.
        if (i > 2)
            rest = rest.sliced(i);
    }
    return text::trimmed(rest);
}

}  // namespace pelq::CountryFlag
