#pragma once

#include <QByteArray>
#include <optional>

// AES-256-GCM (NIST SP 800-38D) with a 96-bit nonce, a 128-bit tag and no additional data.
namespace pelq::aesgcm {

constexpr int kKeyLength = 32;
constexpr int kNonceLength = 12;
constexpr int kTagLength = 16;

struct Sealed {
    QByteArray cipherText;  // as long as the plaintext
    QByteArray tag;
};

// Throws std::runtime_error when the key or nonce has the wrong length or the cipher fails.
Sealed encrypt(const QByteArray &key, const QByteArray &nonce, const QByteArray &plainText);
// Nothing when anything does not fit: key, nonce or tag length, or a tag that does not match.
std::optional<QByteArray> decrypt(const QByteArray &key, const QByteArray &nonce, const QByteArray &cipherText,
                                  const QByteArray &tag);

// Bytes from the operating system's secure random source; throws std::runtime_error on failure.
QByteArray randomBytes(int count);

}  // namespace pelq::aesgcm
