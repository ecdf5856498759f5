/*
 * Builds a throw-away certificate authority and server certificates with OpenSSL, then hands them
 * over as Qt objects so tests can run real TLS on the local machine. Each certificate passes
 * through makeCertificate, is written as PEM into a memory BIO and is parsed again by Qt. The
 * first call of shared() runs create(), which also writes the authority to a PEM file; later calls
 * return the same object. issue() goes the other way, reading the stored authority back into
 * OpenSSL to sign one more leaf. Failures that are checked end the process through qFatal, so
 * callers get no error value to test.
 */
#include "test_tls.h"

#include <QFile>
#include <QSslSocket>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace pelq::test {
namespace {

// The freeing function is part of the type, so the pointer carries no deleter of its own. It must
// return void to match this signature, which is why BIOs use BIO_free_all and not BIO_free, which
// returns int.
template <typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;

// Parses value in OpenSSL's extension configuration syntax, such as "critical,CA:TRUE".
// X509_add_ext stores a copy, so the extension made here still has to be freed.
void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        qFatal("cannot make a certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A leaf when names is given (the subjectAltName value), else an authority.
Cert makeCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey, long serial,
                     const char *names)
{
    Cert certificate(X509_new());
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from an hour ago until a day from now, in seconds relative to the current time.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    // With no issuer the certificate names itself as issuer, so its subject has to be filled in
    // before this point.
    X509 *signer = issuer ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (!names) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), signer, NID_basic_constraints, "CA:FALSE");
        addExtension(certificate.get(), signer, NID_subject_alt_name, names);
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (X509_sign(certificate.get(), issuerKey, EVP_sha256()) == 0)
        qFatal("cannot sign a certificate");
    return certificate;
}

QByteArray pem(const std::function<int(BIO *)> &write)
{
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    write(bio.get());
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // Copies the bytes, since data points into the BIO's own buffer, which is freed on return.
    return QByteArray(data, qsizetype(size));
}

// No cipher and no passphrase: the PEM is unencrypted, so QSslKey can load it without asking for
// one.
QByteArray privateKeyPem(EVP_PKEY *key)
{
    return pem([key](BIO *bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

TestTls create()
{
    Key caKey(EVP_EC_gen("P-256"));
    Key leafKey(EVP_EC_gen("P-256"));
    const Cert ca = makeCertificate(caKey.get(), "PELQ test CA", nullptr, caKey.get(), 1, nullptr);
    const Cert leaf =
        makeCertificate(leafKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2, "IP:127.0.0.1,DNS:localhost");
    TestTls tls;
    const QByteArray authorityPem = pem([&](BIO *bio) { return PEM_write_bio_X509(bio, ca.get()); });
    tls.authority = QSslCertificate(authorityPem);
    tls.authorityKey = QSslKey(privateKeyPem(caKey.get()), QSsl::Ec);
    tls.serverCertificate = QSslCertificate(pem([&](BIO *bio) { return PEM_write_bio_X509(bio, leaf.get()); }));
    tls.serverKey = QSslKey(privateKeyPem(leafKey.get()), QSsl::Ec);
    if (tls.authority.isNull() || tls.authorityKey.isNull() || tls.serverCertificate.isNull() || tls.serverKey.isNull())
        qFatal("the throw-away certificates did not load");

    // Lives as long as the process: tools may be handed the authority's file at any time.
    static QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("ca.pem")));
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(authorityPem) != authorityPem.size())
        qFatal("cannot write the throw-away authority");
    // Still valid after return, because the static folder keeps the file; the local QFile flushes
    // and closes it on leaving this function.
    tls.authorityPath = file.fileName();
    return tls;
}

}  // namespace

QSslConfiguration TestTls::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the default list instead of adding to it, so a certificate from a public authority
    // is rejected.
    configuration.setCaCertificates({authority});
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

TestTls::Leaf TestTls::issue(const QStringList &dnsNames) const
{
    // The BIO reads text in place without copying, so the parsing has to finish inside this call,
    // while the caller's temporary PEM is alive.
    const auto load = [](const QByteArray &text, auto read) {
        Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(text.constData(), int(text.size())));
        return read(bio.get());
    };
    const Key issuerKey(
        load(authorityKey.toPem(), [](BIO *bio) { return PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr); }));
    const Cert issuer(
        load(authority.toPem(), [](BIO *bio) { return PEM_read_bio_X509(bio, nullptr, nullptr, nullptr); }));
    if (!issuerKey || !issuer || dnsNames.isEmpty())
        qFatal("cannot issue a certificate");
    // create() used serials 1 and 2, so the first certificate issued here gets 3, keeping serials
    // distinct under the one authority.
    static long serial = 2;
    Key key(EVP_EC_gen("P-256"));
    // For a.test and b.test this gives "DNS:a.test,DNS:b.test"; the first name also becomes the
    // common name.
    const QByteArray names = (QStringLiteral("DNS:") + dnsNames.join(QStringLiteral(",DNS:"))).toLatin1();
    const QByteArray commonName = dnsNames.first().toLatin1();
    const Cert leaf =
        makeCertificate(key.get(), commonName.constData(), issuer.get(), issuerKey.get(), ++serial, names.constData());
    Leaf issued{QSslCertificate(pem([&](BIO *bio) { return PEM_write_bio_X509(bio, leaf.get()); })),
                QSslKey(privateKeyPem(key.get()), QSsl::Ec)};
    if (issued.certificate.isNull() || issued.key.isNull())
        qFatal("the issued certificate did not load");
    return issued;
}

const TestTls &TestTls::shared()
{
    static const TestTls tls = create();
    return tls;
}

}  // namespace pelq::test
