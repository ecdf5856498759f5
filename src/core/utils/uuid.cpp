#include "core/utils/uuid.h"

#include <QUuid>

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace pelq::uuid {
namespace {

// The URL namespace of RFC 4122, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
constexpr std::array<unsigned char, 16> kUrlNamespace = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                         0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

struct DigestContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
struct DigestFree {
    void operator()(EVP_MD *digest) const { EVP_MD_free(digest); }
};

}  // namespace

QString v5Url(const QByteArray &nameUtf8)
{
    // Every server's id is one of these, over texts up to whole profiles: OpenSSL's SHA-1 is
    // several times faster than Qt's. The digest is fetched once and the context reused.
    static const std::unique_ptr<EVP_MD, DigestFree> sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    thread_local const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    if (!sha1 || !context || EVP_DigestInit_ex2(context.get(), sha1.get(), nullptr) != 1
        || EVP_DigestUpdate(context.get(), kUrlNamespace.data(), kUrlNamespace.size()) != 1
        || EVP_DigestUpdate(context.get(), nameUtf8.constData(), static_cast<size_t>(nameUtf8.size())) != 1
        || EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1)
        throw std::runtime_error("SHA-1 is not available");
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);  // version 5
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant

    constexpr char kHex[] = "0123456789abcdef";
    QString text(36, Qt::Uninitialized);
    QChar *out = text.data();
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *out++ = u'-';
        *out++ = QLatin1Char(kHex[digest[i] >> 4]);
        *out++ = QLatin1Char(kHex[digest[i] & 0x0F]);
    }
    return text;
}

QString v4()
{
    // Qt draws version 4 ids from the system's secure random source.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace pelq::uuid
