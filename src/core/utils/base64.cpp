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
    // The compacted text reaches the strict decoder a piece at a time: a compacted copy of a
    // large body would cost more than decoding it.
    constexpr qsizetype kPieceSize = 4096;  // whole groups of four
    const qsizetype total = length + (4 - length % 4) % 4;
    QByteArray bytes;
    bytes.reserve(total / 4 * 3);
    std::array<char16_t, kPieceSize> piece;
    qsizetype filled = 0;
    qsizetype taken = 0;
    const auto put = [&](char16_t u) {
        piece[filled++] = u;
        ++taken;
        if (filled < kPieceSize && taken < total)
            return true;
        const QStringView groups(piece.data(), filled);
        filled = 0;
        // "=" may end only the whole text; the decoder would take it for a piece's padding.
        if (taken < total && groups.back() == u'=')
            return false;
        const auto decoded = decode(groups);
        if (!decoded)
            return false;
        bytes.append(*decoded);
        return true;
    };
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!text::isRegexSpace(u) && !put(u == u'-' ? u'+' : u == u'_' ? u'/' : u))
            return std::nullopt;
    }
    while (taken < total) {
        if (!put(u'='))
            return std::nullopt;
    }
    return text::decodeUtf8(bytes);
}

std::optional<QString> decodeLenientUtf8(QStringView text)
{
    const qsizetype count = lenientCharacterCount(text);
    if (count <= 0)
        return std::nullopt;
    return decodeLenientUtf8(text, count);
}

}  // namespace pelq::base64
