#include "core/utils/uuid.h"

#include <openssl/rand.h>
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace pelq::uuid {
namespace {

// 6ba7b811-9dad-11d1-80b4-00c04fd430c8
constexpr std::array<unsigned char, 16> kUrlNamespace = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                         0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// Lower-case hex in groups of 8, 4, 4, 4 and 12 digits.
QString format(const unsigned char *bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QString text(36, Qt::Uninitialized);
    QChar *out = text.data();
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *out++ = u'-';
        *out++ = QLatin1Char(kDigits[bytes[i] >> 4]);
        *out++ = QLatin1Char(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

// Looked up once: the implicit lookup EVP_sha1() stands for costs more than hashing a link.
const EVP_MD *sha1()
{
    static EVP_MD *const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    if (!md)
        throw std::runtime_error("SHA-1 unavailable");
    return md;
}

}  // namespace

QString v5Url(const QByteArray &nameUtf8)
{
    QByteArray input(reinterpret_cast<const char *>(kUrlNamespace.data()), kUrlNamespace.size());
    input.append(nameUtf8);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    if (EVP_Digest(input.constData(), static_cast<size_t>(input.size()), digest.data(), &digestLength, sha1(), nullptr)
        != 1)
        throw std::runtime_error("SHA-1 failed");
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x50);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
    return format(digest.data());
}

QString v4()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("secure random source failed");
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    return format(bytes.data());
}

}  // namespace pelq::uuid
