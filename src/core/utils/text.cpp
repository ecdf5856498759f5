#include "core/utils/text.h"

#include <QStringDecoder>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace pelq::text {

bool isNonAsciiRegexSpace(char16_t c)
{
    switch (c) {
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool isTrimSpace(char16_t c)
{
    return c == 0x85 || isRegexSpace(c);
}

QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isTrimSpace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QString withoutRegexSpace(QStringView text)
{
    QString result(text.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(result.data());
    for (const QChar c : text) {
        if (!isRegexSpace(c.unicode()))
            *out++ = c.unicode();
    }
    result.truncate(out - reinterpret_cast<char16_t *>(result.data()));
    return result;
}

QString withoutJunk(const QString &text)
{
    const qsizetype size = text.size();
    const auto droppedAt = [&](qsizetype i) {
        const QChar c = text[i];
        if (c.isHighSurrogate())
            return i + 1 >= size || !text[i + 1].isLowSurrogate();
        if (c.isLowSurrogate())
            return i == 0 || !text[i - 1].isHighSurrogate();
        return isJunk(c.unicode());
    };
    // Nearly every text is clean: a look at eight characters at a time, without branches,
    // finds that out, and only the characters it stops at (surrogates of emoji, mostly) are
    // looked at closely.
    const auto mayDrop = [](char16_t c) { return unsigned(isJunk(c)) | unsigned((c & 0xF800) == 0xD800); };
    const char16_t *const data = reinterpret_cast<const char16_t *>(text.constData());
    qsizetype first = 0;
    while (true) {
        while (first + 8 <= size) {
            unsigned any = 0;
            for (int k = 0; k < 8; ++k)
                any |= mayDrop(data[first + k]);
            if (any)
                break;
            first += 8;
        }
        while (first < size && !mayDrop(data[first]))
            ++first;
        if (first == size)
            return text;
        if (droppedAt(first))
            break;
        ++first;
    }
    QString result;
    result.reserve(size - 1);
    result.append(QStringView(text).first(first));
    for (qsizetype i = first + 1; i < size; ++i) {
        if (!droppedAt(i))
            result.append(text[i]);
    }
    return result;
}

bool startsWithAsciiInsensitive(QStringView text, qsizetype position, QLatin1String needle)
{
    if (position < 0 || text.size() - position < needle.size())
        return false;
    for (qsizetype i = 0; i < needle.size(); ++i) {
        if (asciiLower(text[position + i].unicode()) != char16_t(needle[i].unicode()))
            return false;
    }
    return true;
}

qsizetype indexOfAsciiInsensitive(QStringView text, QLatin1String needle, qsizetype from)
{
    const qsizetype length = needle.size();
    if (length == 0)
        return from;
    // Horspool: the character under the needle's end tells how far it may move on, so whole
    // bodies are searched without looking at every character.
    std::array<qsizetype, 128> shift;
    shift.fill(length);
    for (qsizetype i = 0; i + 1 < length; ++i)
        shift[static_cast<unsigned char>(needle[i].toLatin1()) & 0x7F] = length - 1 - i;
    const char16_t lastOfNeedle = char16_t(needle[length - 1].unicode());
    const qsizetype last = text.size() - length;
    for (qsizetype i = from; i <= last;) {
        const char16_t c = asciiLower(text[i + length - 1].unicode());
        if (c == lastOfNeedle && startsWithAsciiInsensitive(text, i, needle))
            return i;
        i += c < 128 ? shift[c] : length;
    }
    return -1;
}

std::optional<QString> firstCapitalPair(QStringView text)
{
    const auto isCapital = [](QChar c) { return c.unicode() >= u'A' && c.unicode() <= u'Z'; };
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (!isCapital(text[i]) || !isCapital(text[i + 1]))
            continue;
        if (i > 0 && isAsciiWordChar(text[i - 1]))
            continue;
        if (i + 2 < text.size() && isAsciiWordChar(text[i + 2]))
            continue;
        return text.sliced(i, 2).toString();
    }
    return std::nullopt;
}

std::optional<qint64> parseDecimal(QStringView text)
{
    const QStringView digits = trimmedView(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-')) {
        negative = digits[i] == u'-';
        ++i;
    }
    if (i == digits.size())
        return std::nullopt;
    // Accumulate negatively so that the most negative value fits.
    qint64 value = 0;
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    for (; i < digits.size(); ++i) {
        if (!isAsciiDigit(digits[i]))
            return std::nullopt;
        const int digit = digits[i].unicode() - u'0';
        if (value < (kMin + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == kMin)
        return std::nullopt;
    return -value;
}

std::optional<int> parseDecimalInt(QStringView text)
{
    const auto value = parseDecimal(text);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

namespace {

// One UTF-8 sequence starting at in[0] (a byte of 0x80 or more), strictly: its code point and
// length, or a length of 0 when it is malformed, overlong, a surrogate or cut off.
struct Utf8Sequence {
    char32_t point = 0;
    int length = 0;
};

Utf8Sequence readUtf8Sequence(const unsigned char *in, qsizetype available)
{
    const unsigned char lead = in[0];
    int length = 0;
    char32_t point = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        least = 0x10000;
    } else {
        return {};
    }
    if (available < length)
        return {};
    for (int k = 1; k < length; ++k) {
        if ((in[k] & 0xC0) != 0x80)
            return {};
        point = (point << 6) | (in[k] & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return {};
    return {point, length};
}

}  // namespace

int utf8SequenceLength(QByteArrayView bytes)
{
    return readUtf8Sequence(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()).length;
}

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    // Short texts (names, escapes; the readers decode thousands) are decoded here: setting
    // up a QStringDecoder costs more than decoding them. Long ones go to Qt's vectorised
    // decoder, which gives the same answers.
    constexpr qsizetype kLongText = 1024;
    if (bytes.size() >= kLongText) {
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = in + bytes.size();
    QString text(bytes.size(), Qt::Uninitialized);  // never more UTF-16 units than bytes
    char16_t *const begin = reinterpret_cast<char16_t *>(text.data());
    char16_t *out = begin;
    while (in < end) {
        // Runs of ASCII, eight bytes at a time.
        while (end - in >= 8) {
            quint64 word;
            std::memcpy(&word, in, sizeof word);
            if (word & 0x8080808080808080ULL)
                break;
            for (int k = 0; k < 8; ++k)
                out[k] = in[k];
            in += 8;
            out += 8;
        }
        if (in == end)
            break;
        if (*in < 0x80) {
            *out++ = *in++;
            continue;
        }
        const Utf8Sequence sequence = readUtf8Sequence(in, end - in);
        if (sequence.length == 0)
            return std::nullopt;
        if (sequence.point >= 0x10000) {
            *out++ = QChar::highSurrogate(sequence.point);
            *out++ = QChar::lowSurrogate(sequence.point);
        } else {
            *out++ = char16_t(sequence.point);
        }
        in += sequence.length;
    }
    text.truncate(out - begin);
    return text;
}

std::optional<QString> percentDecode(QStringView text, bool plusAsSpace)
{
    if (!text.contains(u'%')) {
        if (!plusAsSpace || !text.contains(u'+'))
            return text.toString();
        QString result = text.toString();
        result.replace(u'+', u' ');
        return result;
    }
    // Escapes and raw characters go into one byte string so that an escaped UTF-8 sequence
    // split over several escapes decodes as one character. The texts are link fragments and
    // query values: their bytes mostly fit on the stack.
    QVarLengthArray<char, 256> bytes;
    bytes.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            const int high = i + 1 < text.size() ? hexValue(text[i + 1].unicode()) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2].unicode()) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.append(char(high * 16 + low));
            i += 3;
            continue;
        }
        if (c < 0x80) {
            bytes.append(plusAsSpace && c == u'+' ? ' ' : char(c));
            ++i;
            continue;
        }
        // A run of raw non-ASCII characters, copied as UTF-8.
        qsizetype end = i;
        while (end < text.size() && text[end].unicode() >= 0x80)
            ++end;
        const QByteArray run = text.sliced(i, end - i).toUtf8();
        bytes.append(run.constData(), run.size());
        i = end;
    }
    return decodeUtf8(QByteArrayView(bytes.constData(), bytes.size()));
}

}  // namespace pelq::text
