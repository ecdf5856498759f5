#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace pelq::test {

// A throw-away certificate authority and a server certificate it signed for 127.0.0.1 and
// localhost, made once per test process.
struct TestTls {
    QSslCertificate authority;
    QSslKey authorityKey;
    QSslCertificate serverCertificate;
    QSslKey serverKey;
    QString authorityPath;  // PEM file of the authority, for tools that take a file

    // A client configuration that trusts only the throw-away authority; verification stays on.
    QSslConfiguration clientConfiguration() const;

    struct Leaf {
        QSslCertificate certificate;
        QSslKey key;
    };
    // Another server certificate from the same authority, for these DNS names: for servers
    // known by a name other than their address.
    Leaf issue(const QStringList &dnsNames) const;

    static const TestTls &shared();
};

}  // namespace pelq::test
