#include "core/utils/base64.h"

#include "core/utils/text.h"

#include <QString>

#include <array>

namespace pelq::base64 {
namespace {

constexpr std::array<signed char, 128> kValues = [] {
    std::array<signed char, 128> values{};
    values.fill(-1);
    for (int i = 0; i < 26; ++i) {
        values['A' + i] = static_cast<signed char>(i);
        values['a' + i] = static_cast<signed char>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        values['0' + i] = static_cast<signed char>(52 + i);
    values['+'] = 62;
    values['/'] = 63;
    return values;
}();

// The values of both alphabets: "-" and "_" stand for "+" and "/".
constexpr std::array<signed char, 128> kLenientValues = [] {
    std::array<signed char, 128> values = kValues;
    values['-'] = 62;
    values['_'] = 63;
    return values;
}();

int valueOf(char16_t c)
{
    return c < 128 ? kValues[c] : -1;
}

// The characters of both base64 alphabets and the padding, looked up rather than compared:
// whole bodies are checked character by character.
constexpr std::array<bool, 128> kBase64Chars = [] {
    std::array<bool, 128> chars{};
    for (char c = 'A'; c <= 'Z'; ++c)
        chars[c] = true;
    for (char c = 'a'; c <= 'z'; ++c)
        chars[c] = true;
    for (char c = '0'; c <= '9'; ++c)
        chars[c] = true;
    for (const char c : {'+', '/', '=', '-', '_'})
        chars[c] = true;
    return chars;
}();

}  // namespace

bool isLenientCharacter(char16_t u)
{
    return u < kBase64Chars.size() && kBase64Chars[u];
}

std::optional<QByteArray> decode(QStringView text)
{
    const qsizetype length = text.size();
    if (length % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (length > 0 && text[length - 1] == u'=')
        padding = (length > 1 && text[length - 2] == u'=') ? 2 : 1;
    QByteArray bytes;
    bytes.resize(length / 4 * 3);
    char *out = bytes.data();
    for (qsizetype i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        const int usable = last ? 4 - static_cast<int>(padding) : 4;
        if (usable < 2)  // "x===" and "====" carry no whole byte
            return std::nullopt;
        quint32 group = 0;
        for (int k = 0; k < 4; ++k) {
            int value = 0;
            if (k < usable) {
                value = valueOf(text[i + k].unicode());
                if (value < 0)
                    return std::nullopt;
            }
            group = (group << 6) | static_cast<quint32>(value);
        }
        *out++ = static_cast<char>(group >> 16);
        if (usable > 2)
            *out++ = static_cast<char>((group >> 8) & 0xFF);
        if (usable > 3)
            *out++ = static_cast<char>(group & 0xFF);
    }
    bytes.truncate(out - bytes.data());
    return bytes;
}

qsizetype lenientCharacterCount(QStringView text)
{
    qsizetype length = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (isLenientCharacter(u))
            ++length;
        else if (!text::isRegexSpace(u))
            return -1;
    }
    return length;
}

std::optional<QString> decodeLenientUtf8(QStringView text, qsizetype length)
{
    // One pass, no compacted copy: as strict base64 of the text without white space, URL-safe
    // characters mapped and padded to whole groups with "=". So "=" may only end the text,
    // and the padding, written or added, may be at most two characters.
    QByteArray bytes;
    bytes.resize((length + 3) / 4 * 3);
    char *out = bytes.data();
    quint32 group = 0;
    int filled = 0;
    qsizetype characters = 0;
    qsizetype padding = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'=') {
            ++padding;
            continue;
        }
        const int value = u < kLenientValues.size() ? kLenientValues[u] : -1;
        if (value < 0) {
            if (text::isRegexSpace(u))
                continue;
            return std::nullopt;
        }
        if (padding > 0)
            return std::nullopt;
        // The output was sized for length characters: a count of another text ends here.
        if (++characters > length)
            return std::nullopt;
        group = (group << 6) | static_cast<quint32>(value);
        if (++filled == 4) {
            *out++ = static_cast<char>(group >> 16);
            *out++ = static_cast<char>((group >> 8) & 0xFF);
            *out++ = static_cast<char>(group & 0xFF);
            group = 0;
            filled = 0;
        }
    }
    const qsizetype added = (4 - (characters + padding) % 4) % 4;
    if (padding + added > 2)
        return std::nullopt;
    // filled is 2 or 3 here, or 0 without padding.
    if (filled > 0) {
        group <<= 6 * (4 - filled);
        *out++ = static_cast<char>(group >> 16);
        if (filled == 3)
            *out++ = static_cast<char>((group >> 8) & 0xFF);
    }
    return text::decodeUtf8(QByteArrayView(bytes.constData(), out - bytes.constData()));
}

std::optional<QString> decodeLenientUtf8(QStringView text)
{
    const qsizetype count = lenientCharacterCount(text);
    if (count <= 0)
        return std::nullopt;
    return decodeLenientUtf8(text, count);
}

}  // namespace pelq::base64
