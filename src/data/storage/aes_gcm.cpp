/*
 * Seals and opens byte arrays with OpenSSL's EVP interface, and supplies random bytes for keys and
 * nonces. Both directions check lengths first, then run one context through a fixed sequence:
 * cipher, nonce length, key and nonce, data, tag. No state outlives a call, so the caller keeps
 * the nonce and tag beside the ciphertext and must never reuse a nonce under the same key.
 */
#include "data/storage/aes_gcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace pelq::aesgcm {
namespace {

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Context newContext()
{
    Context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw std::runtime_error("AES-GCM: no cipher context");
    return context;
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// The non-const data() detaches a shared QByteArray, so OpenSSL's writes never reach other copies.
unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

}  // namespace

Sealed encrypt(const QByteArray &key, const QByteArray &nonce, const QByteArray &plainText)
{
    if (key.size() != kKeyLength || nonce.size() != kNonceLength)
        throw std::runtime_error("AES-GCM: wrong key or nonce length");
    Context context = newContext();
    Sealed sealed;
    // GCM adds no padding: 5 bytes in give 5 bytes out, with length 5 and finalLength 0.
    sealed.cipherText.resize(plainText.size());
    sealed.tag.resize(kTagLength);
    int length = 0;
    int finalLength = 0;
    // The nonce length must be set before the nonce is loaded, and the tag exists only after the
    // final step.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_EncryptUpdate(context.get(), bytes(sealed.cipherText), &length, bytes(plainText),
                             static_cast<int>(plainText.size()))
               != 1
        || EVP_EncryptFinal_ex(context.get(), bytes(sealed.cipherText) + length, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, bytes(sealed.tag)) != 1)
        throw std::runtime_error("AES-GCM: encryption failed");
    return sealed;
}

std::optional<QByteArray> decrypt(const QByteArray &key, const QByteArray &nonce, const QByteArray &cipherText,
                                  const QByteArray &tag)
{
    if (key.size() != kKeyLength || nonce.size() != kNonceLength || tag.size() != kTagLength)
        return std::nullopt;
    Context context = newContext();
    QByteArray plainText(cipherText.size(), Qt::Uninitialized);
    // The control call takes a non-const pointer, hence a copy of the tag.
    QByteArray expectedTag = tag;
    int length = 0;
    int finalLength = 0;
    // The update step writes plaintext before anything is authenticated; only the final step
    // compares the tag, so a mismatch there discards the buffer.
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_DecryptUpdate(context.get(), bytes(plainText), &length, bytes(cipherText),
                             static_cast<int>(cipherText.size()))
               != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, bytes(expectedTag)) != 1
        || EVP_DecryptFinal_ex(context.get(), bytes(plainText) + length, &finalLength) != 1)
        return std::nullopt;
    return plainText;
}

QByteArray randomBytes(int count)
{
    QByteArray data(count, Qt::Uninitialized);
    // The buffer starts uninitialized, so a failed fill must throw and not return it.
    if (RAND_bytes(bytes(data), count) != 1)
        throw std::runtime_error("secure random source failed");
    return data;
}

}  // namespace pelq::aesgcm
