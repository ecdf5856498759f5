#include "core/utils/base64.h"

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

}  // namespace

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

QString padded(QStringView text)
{
    QString result = text.toString();
    const qsizetype remainder = result.size() % 4;
    if (remainder != 0)
        result.append(QString(4 - remainder, u'='));
    return result;
}

}  // namespace pelq::base64
