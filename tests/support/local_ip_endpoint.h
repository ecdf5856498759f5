#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QUrl>

#include <functional>

namespace pelq::test {

// A throw-away certificate authority and a certificate it signed for 127.0.0.1 and
// localhost, made fresh for each test run.
struct ThrowawayTls {
    QSslCertificate ca;
    QSslCertificate certificate;
    QSslKey key;

    static ThrowawayTls create();
    // What a client trusts: only this CA, with verification on.
    QSslConfiguration clientConfiguration() const;
    QSslConfiguration serverConfiguration() const;
};

// A public-IP service on 127.0.0.1 over HTTPS. Each request is answered by `respond` (or a
// 200 with `body`), and its request head is kept.
class LocalIpEndpoint : public QSslServer {
public:
    struct Response {
        int status = 200;
        QByteArray body;
    };

    explicit LocalIpEndpoint(const ThrowawayTls &tls, QByteArray body = {});

    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    QByteArray body;
    std::function<Response(const QByteArray &requestHead)> respond;
    QList<QByteArray> requests;
};

}  // namespace pelq::test
