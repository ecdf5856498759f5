/*
 * Makes a certificate authority and a server certificate in memory with OpenSSL, hands them to Qt
 * as PEM, and runs an HTTPS server on loopback that presents them. The endpoint reads one request
 * head per connection, keeps it, answers and closes. Client and endpoint must take their
 * configurations from the same ThrowawayTls: each create() makes new keys, so a client holding
 * another CA refuses the endpoint.
 */
#include "local_ip_endpoint.h"

#include <QSslSocket>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace pelq::test {
namespace {

// Frees an OpenSSL object at the end of its scope. The function is part of the type, so no deleter
// is passed; it must return void, which BIO_free_all does.
template <typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;

void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        qFatal("cannot make a certificate extension");
    // The certificate takes its own copy, so the extension is still freed here; -1 appends it.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A null issuer makes a self-signed certificate; issuerKey must then be the private half of key.
Cert makeCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey, long serial, bool isCa)
{
    Cert certificate(X509_new());
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from one hour ago until one day ahead, in seconds, so a slightly slow clock still
    // accepts it.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    // A self-signed certificate is its own signer, so its subject must be filled in before it is
    // copied as the issuer name.
    X509 *signer = issuer ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (isCa) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), signer, NID_basic_constraints, "CA:FALSE");
        // Clients match the host against these names, so a URL with either the address or
        // localhost passes.
        addExtension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last, because the signature covers every field and extension set above.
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
    // The data still belongs to the BIO, so it is copied before the BIO is freed.
    return QByteArray(data, qsizetype(size));
}

}  // namespace

ThrowawayTls ThrowawayTls::create()
{
    Key caKey(EVP_EC_gen("P-256"));
    Key leafKey(EVP_EC_gen("P-256"));
    const Cert ca = makeCertificate(caKey.get(), "PELQ test CA", nullptr, caKey.get(), 1, true);
    const Cert leaf = makeCertificate(leafKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2, false);
    ThrowawayTls tls;
    tls.ca = QSslCertificate(pem([&](BIO *bio) { return PEM_write_bio_X509(bio, ca.get()); }));
    tls.certificate = QSslCertificate(pem([&](BIO *bio) { return PEM_write_bio_X509(bio, leaf.get()); }));
    tls.key = QSslKey(pem([&](BIO *bio) {
                          return PEM_write_bio_PrivateKey(bio, leafKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
                      }),
                      QSsl::Ec);
    // A failed PEM write ends up here too, since Qt then loads a null object.
    if (tls.ca.isNull() || tls.certificate.isNull() || tls.key.isNull())
        qFatal("the throw-away certificates did not load");
    return tls;
}

QSslConfiguration ThrowawayTls::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({ca});
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

QSslConfiguration ThrowawayTls::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The server's own certificate must come first, then its issuer.
    configuration.setLocalCertificateChain({certificate, ca});
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients bring no certificate
    return configuration;
}

LocalIpEndpoint::LocalIpEndpoint(const ThrowawayTls &tls, QByteArray defaultBody) : body(std::move(defaultBody))
{
    setSslConfiguration(tls.serverConfiguration());
    connect(this, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = buffer->left(end);
                // Whatever follows the head is dropped, as the connection closes after one answer.
                buffer->clear();
                requests.append(head);
                // Both members are read at each request, so a test can change them while the
                // server runs.
                const Response response = respond ? respond(head) : Response{200, body};
                socket->write("HTTP/1.1 " + QByteArray::number(response.status) + " X\r\nContent-Type: application/json\r\n"
                              "Connection: close\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n"
                              + response.body);
                socket->disconnectFromHost();
            });
        }
    });
    if (!listen(QHostAddress::LocalHost, 0))
        qFatal("the local public-IP endpoint cannot listen");
}

QUrl LocalIpEndpoint::url(const QString &pathAndQuery) const
{
    // The path is inserted last, so percent codes in it, such as %20, are not taken for place
    // markers by a later arg().
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(pathAndQuery));
}

}  // namespace pelq::test
