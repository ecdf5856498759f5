#pragma once

#include "domain/models/vpn_server.h"

#include <QString>
#include <QStringList>

// Small builders and views of test data shared by the suites.
namespace pelq::test {

// The ids of a list, in order: what most list comparisons need.
inline QStringList serverIds(const VpnServerList &servers)
{
    QStringList ids;
    for (const VpnServer &server : servers)
        ids.append(server.id);
    return ids;
}

inline QStringList serverNames(const VpnServerList &servers)
{
    QStringList names;
    for (const VpnServer &server : servers)
        names.append(server.name);
    return names;
}

// A server known only by its share link, as the core configuration reads it.
inline VpnServer serverWithLink(const QString &link)
{
    VpnServer server;
    server.id = QStringLiteral("id");
    server.name = QStringLiteral("name");
    server.shareUri = link;
    return server;
}

// The UTF-8 bytes of text in standard base64, as panels send bodies.
inline QString base64Of(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

}  // namespace pelq::test
