/*
 * Feeds subscription bodies to RemnawaveFormatParser as text and checks the servers that come
 * back: their names and order, their ids, and the JSON stored with them for the core. The shared
 * bodies sit in constants at the top, and small helpers parse a server's stored JSON again so that
 * tests compare structure or compact text. Most tests are table driven: a slot ending in _data
 * fills rows, and Qt Test runs the slot of the same name once per row. The tests share no mutable
 * state, since a new parser is built for each parse, so they can run in any order. Expected ids
 * are either computed here from the exact text that is hashed or read from a fixture table.
 */
#include "core/utils/json.h"
#include "core/utils/uuid.h"
#include "data/subscription/mihomo_proxy_reader.h"
#include "data/subscription/remnawave_format_parser.h"
#include "test_data.h"

#include <QtTest>

using namespace pelq;

using pelq::test::base64Of;
using pelq::test::serverNames;

namespace {

// Gives the text of a JSON scalar as a QString, so a failed comparison prints both values
// readably.
QString str(const Json &value)
{
    return json::scalarText(value);
}

// The Xray outbound the client builds the core's configuration around.
Json outboundOf(const VpnServer &server)
{
    // The optional is dereferenced without a check, so the server must carry an Xray outbound; a
    // server marked as unsupported has to be handled before this is called.
    return json::parse(*server.xrayOutboundJson);
}

// Parses the stored sing-box configuration, a whole document with log, outbounds and route, unlike
// the Xray side, where the outbound alone is stored. The optional must hold a value here too.
Json singboxProfileOf(const VpnServer &server)
{
    return json::parse(*server.singboxProfileJson);
}

// The third line repeats the first, so three links must give two servers, Alpha and Beta, in order
// of first appearance.
const QString kLinks = QStringLiteral("vless://id@a.example.com:443?security=reality#Alpha\n"
                                      "trojan://pw@b.example.com:443#Beta\n"
                                      "vless://id@a.example.com:443?security=reality#Alpha\n");

// The smallest profile the tests use: the server is named by "remarks", and its address and port
// lie in the outbound tagged "proxy". Capital G occurs once in it, in "Gamma", which lets a test
// rename the profile by replacing that letter.
const QString kXrayProfile = QStringLiteral(
    R"({"remarks":"Gamma","outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"g.example.com","port":443}]}}]})");

// One of the six outbounds is a server. The selector, urltest, direct and dns entries must be
// passed over by type even where they have a server and a port, and the trojan entry drops out
// because it has no server_port. The port of the real server is text, "443", to show that a number
// in quotes is accepted.
const QString kSingbox = QString::fromUtf8(R"({
  "log": {"level": "warn"},
  "outbounds": [
    {"type": "selector", "tag": "select", "outbounds": ["🇩🇪 DE Frankfurt"]},
    {"type": "urltest", "tag": "auto", "server": "ignored", "server_port": 1},
    {"type": "vless", "tag": "🇩🇪 DE Frankfurt", "server": "de.example.com", "server_port": "443",
     "tls": {"enabled": true, "reality": {"enabled": true}}},
    {"type": "trojan", "tag": "no port", "server": "x.example.com"},
    {"type": "direct", "tag": "direct", "server": "d", "server_port": 1},
    {"type": "dns", "tag": "dns"}
  ],
  "route": {"final": "select"}
})");

// Entries at the start of the line, keys at two spaces, nested keys at four.
const QString kMihomo = QString::fromUtf8(R"(port: 7890
proxies:
- name: "🇫🇮 Helsinki"
  type: vless
  server: fi.example.com
  port: 443
  uuid: 0000
  flow: xtls-rprx-vision
  reality-opts:
    public-key: PK
    short-id: 'ab'
  client-fingerprint: firefox
- {name: SS node, type: ss, server: 5.6.7.8, port: 8388, cipher: aes-256-gcm, password: "p"}
- name: Trojan node
  type: trojan
  server: t.example.com
  port: 443
  password: pw
proxy-groups:
- name: late
  type: vless
  server: late.example.com
  port: 1
)");

// The document as panels also write it: everything under a top-level key two spaces deeper
// (entries at two spaces, keys at four, nested keys at six).
QString indentedEntries(const QString &document)
{
    // A line that starts with a dash or a space moves two spaces to the right; top-level keys such
    // as "proxies:" stay at column zero. So "- name: late" becomes "  - name: late", and "
    // short-id: 'ab'" goes from four spaces to six.
    QStringList lines = document.split(u'\n');
    // The loop takes a non-const reference because prepend changes the line inside the list; a
    // copy would leave the document as it was.
    for (QString &line : lines) {
        if (line.startsWith(u'-') || line.startsWith(u' '))
            line.prepend(QStringLiteral("  "));
    }
    return lines.join(u'\n');
}

}  // namespace

// The test methods must stay private slots, since Qt Test finds them through the meta-object. A
// data slot is tied to its test by name alone, so renaming one of the pair means renaming the
// other.
class TestRemnawaveFormatParser : public QObject {
    Q_OBJECT
private slots:
    // Each kind of body a panel sends, and the servers it gives, in order.
    void bodies_data()
    {
        // The column names and types must match the QFETCH and QTEST calls in bodies(), and each
        // row must stream its values in this order.
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("names");
        const QStringList linkNames{QStringLiteral("Alpha"), QStringLiteral("Beta")};
        QTest::addRow("plain links") << kLinks << linkNames;
        QTest::addRow("base64 links") << base64Of(kLinks) << linkNames;
        // Decoding once gives base64 again, so the parser has to look at its own result a second
        // time before it finds the links.
        QTest::addRow("base64 of base64") << base64Of(base64Of(kLinks)) << linkNames;
        // The URL-safe alphabet uses "-" and "_" in place of "+" and "/", and the closing "="
        // signs are left out, so the decoder may rely neither on the standard alphabet nor on a
        // length divisible by four.
        QTest::addRow("url-safe base64 without padding") << QString::fromLatin1(
            kLinks.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
                                                         << linkNames;
        QTest::addRow("xray array") << u'[' + kXrayProfile + u']' << QStringList{QStringLiteral("Gamma")};
        // Two objects separated by a line break are not one valid JSON document, so the parser
        // must go on after the first one ends. The replacement works on a copy and turns "Gamma"
        // into "Zamma"; the address stays the same, which shows that two profiles with one address
        // are both listed.
        QTest::addRow("xray objects one after another")
            << kXrayProfile + u'\n' + QString(kXrayProfile).replace(u'G', u'Z')
            << QStringList{QStringLiteral("Gamma"), QStringLiteral("Zamma")};
        // One link is a plain string value and the other is base64 inside an array, so both the
        // walk through nested values and the decoding of single strings are exercised.
        const QString linksInJson =
            QStringLiteral("{\"a\":\"vless://id@a.example.com:443?security=reality#Alpha\",\"b\":[\"")
            + base64Of(QStringLiteral("trojan://pw@b.example.com:443#Beta")) + QStringLiteral("\"]}");
        QTest::addRow("links in json strings") << linksInJson << linkNames;
        // Alpha and Beta occur in the JSON strings and again as plain lines, and must still be
        // listed once each.
        QTest::addRow("links in json strings and plain lines") << linksInJson + u'\n' + kLinks << linkNames;
        // The links are read from the decoding first, then met again in its JSON strings.
        QTest::addRow("links in base64 json") << base64Of(linksInJson) << linkNames;
        // The profile's quotes are escaped so that it becomes the text of the "data" value. The
        // parser has to read that string as JSON in its own right to reach Gamma.
        QTest::addRow("json string holding json")
            << QStringLiteral("{\"data\": \"")
                   + QString(kXrayProfile).replace(QStringLiteral("\""), QStringLiteral("\\\"")) + QStringLiteral("\"}")
            << QStringList{QStringLiteral("Gamma")};
        // A no-break space is not white space in the JSON grammar, so the inner text does not
        // parse from its first character; the object behind it must be found all the same.
        QTest::addRow("json string holding json after a no-break space")
            << QStringLiteral("{\"data\": \"\u00a0")
                   + QString(kXrayProfile).replace(QStringLiteral("\""), QStringLiteral("\\\"")) + QStringLiteral("\"}")
            << QStringList{QStringLiteral("Gamma")};
        // Within one source JSON servers come first, then share links, then Mihomo entries,
        // wherever they stand in the text.
        QTest::addRow("json before links")
            << QStringLiteral("{\"trojan://pw@b.example.com:443#Beta\": 1, \"p\": ") + kXrayProfile + u'}'
            << QStringList{QStringLiteral("Gamma"), QStringLiteral("Beta")};
        // The Mihomo entry stands first in the text, yet Beta is expected before Yaml.
        QTest::addRow("links before mihomo")
            << QStringLiteral("proxies:\n- {name: Yaml, type: trojan, server: y.example.com, port: 1}\n"
                              "trojan://pw@b.example.com:443#Beta")
            << QStringList{QStringLiteral("Beta"), QStringLiteral("Yaml")};
        // The decoding is read as it stands and trimmed; either way the link ends at the comma
        // (U+0085, a control character, ends a link as white space does).
        QTest::addRow("base64 link ending in a comma and U+0085")
            << base64Of(QStringLiteral("trojan://pw@b.example.com:443,\u0085"))
            << QStringList{QStringLiteral("b.example.com")};
        // White space alone gives an empty list.
        QTest::addRow("empty") << QStringLiteral(" \n ") << QStringList();
    }

    void bodies()
    {
        // QTEST compares with the "names" column of the current row, as a list, so a wrong order
        // fails just as a missing server does.
        QFETCH(QString, body);
        QTEST(serverNames(RemnawaveFormatParser().parse(body)), "names");
    }

    // Follows one sing-box outbound through the fields shown to the user, the id, the Xray
    // outbound and the stored sing-box configuration.
    void singbox()
    {
        const VpnServerList servers = RemnawaveFormatParser().parse(kSingbox);
        // The flag and the country code are taken off the tag "🇩🇪 DE Frankfurt" to give the name;
        // the country comes back as countryCode "de".
        QCOMPARE(serverNames(servers), QStringList{QStringLiteral("Frankfurt")});
        const VpnServer &server = servers.first();
        QCOMPARE(server.host, QStringLiteral("de.example.com"));
        QCOMPARE(server.port, 443);
        QCOMPARE(server.countryCode, QStringLiteral("de"));
        QCOMPARE(server.protocol, QStringLiteral("VLESS Reality"));
        QCOMPARE(server.tags, QStringList{QStringLiteral("sing-box")});
        QCOMPARE(server.loadLabel, QStringLiteral("Sing-box"));
        // The link's UUID is made from the tag as written, flag included, and not from the
        // shortened name.
        QCOMPARE(server.shareUri,
                 QStringLiteral("singbox-profile://") + uuid::v5Url(QStringLiteral("🇩🇪 DE Frankfurt")));
        const Json source = json::parse(kSingbox);
        // The id is a hash of the outbound's compact JSON at index 2, the third entry. A change of
        // key order or number format when writing it would change the id, and with it whatever is
        // stored under that id.
        QCOMPARE(server.id, uuid::v5Url(json::compact(source["outbounds"][2])));
        // The core runs the same server as an Xray outbound.
        QCOMPARE(str(outboundOf(server)["protocol"]), QStringLiteral("vless"));

        const Json config = singboxProfileOf(server);
        QCOMPARE(str(config["log"]), str(source["log"]));
        QCOMPARE(str(config["route"]), str(source["route"]));
        const Json &outbounds = config["outbounds"];
        // The six source outbounds are replaced by four: the chosen server comes first under the
        // tag "proxy", and the DNS outbound comes last under the tag "dns-out". The selector and
        // the servers not chosen are gone.
        QCOMPARE(outbounds.size(), size_t(4));
        QCOMPARE(str(outbounds[0]["tag"]), QStringLiteral("proxy"));
        QCOMPARE(str(outbounds[0]["server"]), QStringLiteral("de.example.com"));
        QCOMPARE(json::compact(outbounds[3]), QStringLiteral(R"({"type":"dns","tag":"dns-out"})"));
        // The configuration's own key order is kept.
        QStringList keys;
        for (auto it = config.begin(); it != config.end(); ++it)
            keys.append(fromStd(it.key()));
        QCOMPARE(keys, (QStringList{QStringLiteral("log"), QStringLiteral("outbounds"), QStringLiteral("route")}));
    }

    // Covers the values filled in when the document leaves them out: a null route, an outbound
    // without a tag, and a port that is not a whole number.
    void singboxDefaultRoute()
    {
        const QString body =
            QStringLiteral(R"({"route":null,"outbounds":[{"type":"shadowsocks","server":"s","server_port":8388.9,)"
                           R"("transport":{"type":"ws"},"tls":{"enabled":true}}],"x":1})");
        const VpnServerList servers = RemnawaveFormatParser().parse(body);
        QCOMPARE(servers.size(), 1);
        // The fraction is cut off, not rounded: 8388.9 gives 8388.
        QCOMPARE(servers[0].port, 8388);
        // Without a tag, the server address serves as the name.
        QCOMPARE(servers[0].name, QStringLiteral("s"));
        // TLS is enabled here as well, but the transport takes the label, so it reads WS and not
        // TLS.
        QCOMPARE(servers[0].protocol, QStringLiteral("SHADOWSOCKS WS"));
        const Json config = singboxProfileOf(servers[0]);
        // A null route counts as absent and is replaced by the default one. Its tags "proxy" and
        // "dns-out" must match outbounds of the same configuration, or the route would point at
        // nothing.
        QCOMPARE(
            json::compact(config["route"]),
            QStringLiteral(
                R"({"auto_detect_interface":true,"final":"proxy","rules":[{"protocol":"dns","outbound":"dns-out"}]})"));
        QCOMPARE(fromStd(config.begin().key()), QStringLiteral("route"));  // set in place, not appended
    }

    // Each server's configuration is written around its outbound: laid out as the whole would
    // be, whatever control characters the configuration's own texts and keys hold.
    // Entries are read with room for a whole proxy; near-empty ones give it back, so a body of
    // them holds about what it says (a 16 MB body of "- {}" lines would otherwise hold GBs).
    void nearEmptyMihomoEntriesHoldLittle()
    {
        // Odd rows are empty maps and even rows hold a single key, so both near-empty shapes are
        // measured, 500 of each.
        QString body = QStringLiteral("proxies:\n");
        for (int i = 0; i < 1000; ++i)
            body += i % 2 ? QStringLiteral("- {}\n") : QStringLiteral("- name: a\n");
        const QList<mihomo::ProxyMap> maps = mihomo::extractProxyMaps(body);
        QCOMPARE(maps.size(), 1000);
        for (const mihomo::ProxyMap &map : maps) {
            const auto &members = map.get_ref<const Json::object_t &>();
            // The bound follows the number of members: an empty map may keep room for one, and a
            // map with one key for three. The reference to the underlying container is needed
            // because capacity is not offered by the JSON value itself.
            QVERIFY2(members.capacity() <= 2 * members.size() + 1, qPrintable(QString::number(members.capacity())));
        }
    }

    void singboxProfileAroundItsOutbound()
    {
        const QString body = QStringLiteral(
            R"({"log":{"note":"a\u0001b","\u0001":[1,{}]},"outbounds":[{"type":"trojan","server":"t","server_port":443,)"
            R"("password":"\u0001","tls":{"enabled":true}},{"tag":"x\u0001","type":"vless","server":"v","server_port":1}]})");
        const VpnServerList servers = RemnawaveFormatParser().parse(body);
        QCOMPARE(servers.size(), 2);
        for (const VpnServer &server : servers) {
            const Json config = singboxProfileOf(server);
            // Parsing the stored text and indenting it again must give the same text to the byte.
            // This catches a piece put in with the wrong indentation or escaping, which a
            // comparison of parsed values would miss.
            QCOMPARE(json::indented(config), *server.singboxProfileJson);
            QCOMPARE(json::compact(config["log"]), QStringLiteral(R"({"note":"a\u0001b","\u0001":[1,{}]})"));
            QCOMPARE(config["outbounds"].size(), size_t(4));
            QCOMPARE(str(config["outbounds"][0]["tag"]), QStringLiteral("proxy"));
            QCOMPARE(str(config["outbounds"][0]["server"]), server.host);
        }
        // A tag is replaced where it stands, or added last.
        QCOMPARE(fromStd(singboxProfileOf(servers[0])["outbounds"][0].begin().key()), QStringLiteral("type"));
        // The first outbound had no tag, so its first key is still "type"; the second began with
        // its tag, and the key keeps that place although its value is now "proxy".
        QCOMPARE(fromStd(singboxProfileOf(servers[1])["outbounds"][0].begin().key()), QStringLiteral("tag"));
    }

    // A sing-box outbound with a non-text "type" sends the document to the profile reader.
    void singboxTypeErrorFallsBack()
    {
        // The first outbound alone would make a valid server named "first". The numeric type in
        // the second one must discard that result too, so that the document gives the one server
        // named by "remarks" and not a mixture of both readings.
        const QString body = QStringLiteral(
            R"({"remarks":"Fallback","outbounds":[)"
            R"({"type":"vless","tag":"first","server":"a","server_port":1},)"
            R"({"type":5,"server":"b","server_port":2},)"
            R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"c","port":3}]}}]})");
        QCOMPARE(serverNames(RemnawaveFormatParser().parse(body)), QStringList{QStringLiteral("Fallback")});
    }

    void mihomo_data()
    {
        QTest::addColumn<QString>("document");
        // The same document runs twice, flush and indented. If nesting were judged by fixed
        // columns instead of relative to the entry, the second row would fail.
        QTest::addRow("entries at the line start") << kMihomo;
        // A key after the nested block belongs to the entry, not to the block.
        QTest::addRow("entries indented") << indentedEntries(kMihomo);
    }

    void mihomo()
    {
        QFETCH(QString, document);
        const VpnServerList servers = RemnawaveFormatParser().parse(document);
        // "late" is missing because the proxy list ends at the next top-level key, although its
        // entry looks like a proxy. "SS node" is listed as "node", while "Trojan node" keeps its
        // first word.
        QCOMPARE(serverNames(servers),
                 (QStringList{QStringLiteral("Helsinki"), QStringLiteral("node"), QStringLiteral("Trojan node")}));

        const VpnServer &vless = servers[0];
        QCOMPARE(vless.protocol, QStringLiteral("VLESS Reality"));
        QCOMPARE(vless.countryCode, QStringLiteral("fi"));
        QCOMPARE(vless.tags, QStringList{QStringLiteral("mihomo")});
        QCOMPARE(vless.loadLabel, QStringLiteral("Mihomo"));
        QCOMPARE(vless.shareUri, QStringLiteral("mihomo-profile://") + uuid::v5Url(QStringLiteral("🇫🇮 Helsinki")));
        // The hashed text is the flattened entry: keys in document order, nested keys joined with
        // a dot, and each value as text without its YAML quotes, so the port is "443" and 'ab'
        // becomes "ab". This form has to stay as it is for ids to stay the same.
        QCOMPARE(vless.id,
                 uuid::v5Url(QStringLiteral(
                     R"({"name":"🇫🇮 Helsinki","type":"vless","server":"fi.example.com","port":"443","uuid":"0000",)"
                     R"("flow":"xtls-rprx-vision","reality-opts.public-key":"PK","reality-opts.short-id":"ab",)"
                     R"("client-fingerprint":"firefox"})")));
        // No server name is given in the entry, so the reality settings fall back to the server's
        // address. The port is a number here, unlike in the hashed text, and uuid 0000 keeps its
        // leading zeros because it is never read as a number.
        QCOMPARE(
            json::compact(outboundOf(vless)),
            QStringLiteral(
                R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"fi.example.com","port":443,)"
                R"("users":[{"id":"0000","encryption":"none","flow":"xtls-rprx-vision"}]}]},)"
                R"("streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"fi.example.com",)"
                R"("publicKey":"PK","shortId":"ab","fingerprint":"firefox"}}})"));
        // What is stored is the outbound alone: the configuration around it is the client's.
        QCOMPARE(vless.xrayProfileJson, std::nullopt);

        // The short type "ss" becomes Xray's "shadowsocks", and "cipher" becomes "method".
        const Json ss = outboundOf(servers[1]);
        QCOMPARE(str(ss["protocol"]), QStringLiteral("shadowsocks"));
        QCOMPARE(
            json::compact(ss["settings"]),
            QStringLiteral(R"({"servers":[{"address":"5.6.7.8","port":8388,"method":"aes-256-gcm","password":"p"}]})"));

        // However the document is indented, the same servers.
        const VpnServerList flush = RemnawaveFormatParser().parse(kMihomo);
        // The index is valid for both lists because flush is the document of the first row, whose
        // three names are checked above.
        for (qsizetype i = 0; i < servers.size(); ++i) {
            QCOMPARE(servers[i].id, flush[i].id);
            QCOMPARE(servers[i].xrayOutboundJson, flush[i].xrayOutboundJson);
        }
    }

    void mihomoEntries_data()
    {
        // Each row holds the text below "proxies:", the expected protocol label, and the
        // streamSettings written for Xray in compact form, so key order counts as well.
        QTest::addColumn<QString>("entries");
        QTest::addColumn<QString>("protocol");  // null: no server
        QTest::addColumn<QString>("stream");
        // No ws-opts are given, so the path defaults to "/" and the headers to an empty object.
        // sni replaces the server address as serverName, and skip-cert-verify becomes
        // allowInsecure.
        QTest::addRow("ws over tls")
            << "- name: A\n  type: vless\n  server: a\n  port: 1\n  tls: true\n  network: ws\n  skip-cert-verify: "
               "true\n  sni: s.example.com"
            << "VLESS WS"
            << R"({"network":"ws","security":"tls","tlsSettings":{"serverName":"s.example.com","allowInsecure":true},)"
               R"("wsSettings":{"path":"/","headers":{}}})";
        // There is no "tls" key, yet security is "tls". The last line, "udp: true", returns to the
        // entry's own indentation after two nested levels and must not end up among the headers.
        QTest::addRow("ws-opts, trojan is always tls")
            << "- name: A\n  type: trojan\n  server: 203.0.113.1\n  port: 443\n  sni: t.example.com\n  network: ws\n"
               "  ws-opts:\n    path: /ws?ed=2048\n    headers:\n      Host: cdn.example.com\n  udp: true"
            << "TROJAN WS"
            << R"({"network":"ws","security":"tls","tlsSettings":{"serverName":"t.example.com","allowInsecure":false},)"
               R"("wsSettings":{"path":"/ws?ed=2048","headers":{"Host":"cdn.example.com"}}})";
        // The upgrade flag turns the ws network into Xray's httpupgrade, which takes the Host
        // header as a plain "host" field. The label shown to the user stays WS.
        QTest::addRow("http upgrade over ws-opts")
            << "- {name: A, type: vless, server: a, port: 1, network: ws, ws-opts: {path: /u, v2ray-http-upgrade: "
               "true, headers: {Host: h}}}"
            << "VLESS WS"
            << R"({"network":"httpupgrade","httpupgradeSettings":{"path":"/u","host":"h"}})";
        // The service name lies in a nested block that follows an inline list, and the quotes
        // around 'http/1.1' must be gone from the result.
        QTest::addRow("grpc-opts, alpn list, fingerprint")
            << "- name: A\n  type: vless\n  server: a\n  port: 1\n  tls: true\n  servername: g.example.com\n  network: "
               "grpc\n"
               "  client-fingerprint: chrome\n  alpn: [h2, 'http/1.1']\n  grpc-opts:\n    grpc-service-name: svc"
            << "VLESS GRPC"
            << R"({"network":"grpc","security":"tls","tlsSettings":{"serverName":"g.example.com","allowInsecure":false,)"
               R"("fingerprint":"chrome","alpn":["h2","http/1.1"]},"grpcSettings":{"serviceName":"svc"}})";
        // The network "h2" is called "http" in the Xray outbound, while the label keeps H2. The
        // host names form a block list two levels down.
        QTest::addRow("h2-opts")
            << "- name: A\n  type: vmess\n  server: a\n  port: 1\n  uuid: u\n  tls: true\n  network: h2\n"
               "  h2-opts:\n    host:\n      - h1.example.com\n      - h2.example.com\n    path: /h2"
            << "VMESS H2"
            << R"({"network":"http","security":"tls","tlsSettings":{"serverName":"a","allowInsecure":false},)"
               R"("httpSettings":{"host":["h1.example.com","h2.example.com"],"path":"/h2"}})";
        // HTTP masking over TCP is not the "http" network: Xray expects network "tcp" with a
        // header of type "http".
        QTest::addRow("http-opts")
            << "- {name: A, type: vmess, server: a, port: 1, uuid: u, network: http, http-opts: {method: GET, path: "
               "[/p], headers: {Host: [h.example.com]}}}"
            << "VMESS HTTP"
            << R"({"network":"tcp","tcpSettings":{"header":{"type":"http","request":{"path":["/p"],"headers":{"Host":["h.example.com"]}}}}})";
        QTest::addRow("tls label")
            << "- {name: A, type: trojan, server: a, port: 1, tls: true, client-fingerprint: chrome}"
            << "TROJAN TLS"
            << R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"a","allowInsecure":false,"fingerprint":"chrome"}})";
        // reality-opts by itself selects reality, without a "tls" key. With no client-fingerprint
        // in the entry, "chrome" is filled in.
        QTest::addRow("inline nested reality")
            << "- {name: A, type: vless, server: a, port: 1, reality-opts: {public-key: K, short-id: s}}"
            << "VLESS Reality"
            << R"({"network":"tcp","security":"reality","realitySettings":{"serverName":"a","publicKey":"K","shortId":"s","fingerprint":"chrome"}})";
        // An unconvertible type from Mihomo is left out of the list, whereas a sing-box outbound
        // of the same type is listed with a reason; see singboxOutbounds.
        QTest::addRow("hysteria2") << "- {name: A, type: hysteria2, server: a, port: 1}" << QString() << QString();
        QTest::addRow("no port") << "- name: A\n  type: vless\n  server: a" << QString() << QString();
        QTest::addRow("entry not starting with name")
            << "- type: vless\n  name: A\n  server: a\n  port: 1" << QString() << QString();
        // A tab counts as indentation, and the quoted port '2' is still read as a number. With
        // neither transport nor TLS, the label is the bare protocol.
        QTest::addRow("tabs as indentation") << "- name: A\n\ttype: vmess\n\tserver: a\n\tport: '2'"
                                             << "VMESS"
                                             << R"({"network":"tcp"})";
    }

    void mihomoEntries()
    {
        QFETCH(QString, entries);
        QFETCH(QString, protocol);
        const VpnServerList servers = RemnawaveFormatParser().parse(QStringLiteral("proxies:\n") + entries + u'\n');
        // A null protocol, as opposed to an empty one, marks the rows that must give no server;
        // those rows end at the return below, before a server is touched.
        QCOMPARE(servers.size(), protocol.isNull() ? 0 : 1);
        if (servers.isEmpty())
            return;
        QCOMPARE(servers[0].protocol, protocol);
        QTEST(json::compact(outboundOf(servers[0])["streamSettings"]), "stream");
    }

    // Quoted commas and colons stay inside their value; a Shadowsocks plugin is named.
    void mihomoQuotedValues()
    {
        const QString body = QStringLiteral(
            "proxies:\n- {name: \"Paris, FR\", type: trojan, server: p.example.com, port: 443, password: 'a,b:c''d'}\n"
            "- {name: Obfs, type: ss, server: o.example.com, port: 8388, cipher: aes-128-gcm, password: x, plugin: "
            "obfs,"
            " plugin-opts: {mode: http, host: \"bing.com\"}}\n");
        const VpnServerList servers = RemnawaveFormatParser().parse(body);
        QCOMPARE(serverNames(servers), (QStringList{QStringLiteral("Paris, FR"), QStringLiteral("Obfs")}));
        // Inside single quotes YAML writes a quote as two, so c''d becomes c'd, and the comma and
        // the colon do not split the value.
        QCOMPARE(str(outboundOf(servers[0])["settings"]["servers"][0]["password"]), QStringLiteral("a,b:c'd"));
        QCOMPARE(servers[0].unsupportedReason, std::nullopt);
        // The server stays in the list with its reason set, so the user sees why it cannot be
        // used; the first server has no reason at all.
        QCOMPARE(servers[1].unsupportedReason,
                 QStringLiteral("Плагин Shadowsocks «obfs» не поддерживается ядром Xray"));
    }

    // sing-box outbounds of the types the core runs become the same Xray outbound; others stay
    // listed, marked with their type.
    void singboxOutbounds_data()
    {
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<QString>("expected");  // the Xray outbound's streamSettings, or the reason
        // A server name and a fingerprint are given, so both must win over the defaults, which are
        // the server address and "chrome".
        QTest::addRow("vless reality")
            << R"({"type":"vless","server":"a","server_port":443,"uuid":"u","flow":"xtls-rprx-vision","tls":{"enabled":true,)"
               R"("server_name":"r.example.com","utls":{"enabled":true,"fingerprint":"firefox"},)"
               R"("reality":{"enabled":true,"public_key":"PK","short_id":"01"}}})"
            << R"({"network":"tcp","security":"reality","realitySettings":{"serverName":"r.example.com","publicKey":"PK",)"
               R"("shortId":"01","fingerprint":"firefox"}})";
        // sing-box allows alpn as a single string; Xray needs a list, so "h2" becomes ["h2"].
        QTest::addRow("vmess grpc")
            << R"({"type":"vmess","server":"a","server_port":443,"uuid":"u","tls":{"enabled":true,"insecure":true,"alpn":"h2"},)"
               R"("transport":{"type":"grpc","service_name":"svc"}})"
            << R"({"network":"grpc","security":"tls","tlsSettings":{"serverName":"a","allowInsecure":true,"alpn":["h2"]},)"
               R"("grpcSettings":{"serviceName":"svc"}})";
        QTest::addRow("trojan http")
            << R"({"type":"trojan","server":"a","server_port":443,"password":"p","tls":{"enabled":true},)"
               R"("transport":{"type":"http","host":["h.example.com"],"path":"/x"}})"
            << R"({"network":"http","security":"tls","tlsSettings":{"serverName":"a","allowInsecure":false},)"
               R"("httpSettings":{"host":["h.example.com"],"path":"/x"}})";
        QTest::addRow("vless httpupgrade")
            << R"({"type":"vless","server":"a","server_port":80,"uuid":"u","transport":{"type":"httpupgrade","host":"h","path":"/u"}})"
            << R"({"network":"httpupgrade","httpupgradeSettings":{"path":"/u","host":"h"}})";
        // The same type name goes into the outbound and into the expected message, so the message
        // must quote the type exactly as the document writes it.
        for (const char *type : {"hysteria2", "tuic", "shadowtls", "wireguard"}) {
            QTest::addRow("%s", type)
                << QStringLiteral(R"({"type":"%1","server":"a","server_port":443})").arg(QLatin1String(type))
                << QStringLiteral("Тип сервера «%1» не поддерживается ядром Xray").arg(QLatin1String(type));
        }
    }
    void singboxOutbounds()
    {
        QFETCH(QString, outbound);
        QFETCH(QString, expected);
        const VpnServerList servers =
            RemnawaveFormatParser().parse(QStringLiteral(R"({"outbounds":[)") + outbound + u"]}");
        QCOMPARE(servers.size(), 1);
        // The sing-box profile is kept whether or not the outbound can be converted for Xray.
        QVERIFY(servers[0].hasSingboxProfile());
        // Unsupported rows end here, because such a server has no Xray outbound to parse. A row
        // that should convert but comes back with a reason fails at once, as its expected text is
        // JSON and not a message.
        if (servers[0].unsupportedReason) {
            QCOMPARE(*servers[0].unsupportedReason, expected);
            QVERIFY(!servers[0].hasXrayProfile());
            return;
        }
        QTEST(json::compact(outboundOf(servers[0])["streamSettings"]), "expected");
    }

    // An inline entry right after a block entry keeps the block entry.
    void mihomoInlineAfterBlock()
    {
        // The block entry has no closing mark, so the start of the inline entry must complete and
        // store it; otherwise Block would be lost or its fields overwritten.
        const QString body = QStringLiteral("proxies:\n- name: Block\n  type: trojan\n  server: b\n  port: 1\n"
                                            "- {name: Inline, type: trojan, server: i, port: 2}\n");
        QCOMPARE(serverNames(RemnawaveFormatParser().parse(body)),
                 (QStringList{QStringLiteral("Block"), QStringLiteral("Inline")}));
    }

    // Favourites and the chosen server are stored by id: a server the earlier reader listed
    // keeps the id it gave (expected_ids.tsv was made by that reader from these files).
    void mihomoEarlierIds_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("crlfBase64");          // CRLF line ends, sent as base64
        QTest::addColumn<QStringList>("readOnlyNow");  // listed now only: an id of their own
        QTest::addColumn<QStringList>("lost");         // earlier servers not listed now
        for (const char *file : {"block", "inline", "lists", "nested", "unicode"})
            QTest::addRow("%s", file) << QString::fromLatin1(file) << false << QStringList() << QStringList();
        // Checks that a carriage return at the end of a line does not become part of a value; if
        // it did, the hashed text and thus the id would change.
        QTest::addRow("nested, CRLF in base64") << QStringLiteral("nested") << true << QStringList() << QStringList();
        // The earlier entry "First" took the next entry's lines (its name, server and port):
        // that id named b.example.com, so "First" does not take it. The one-line entry with a
        // comment after it was one of Fourth's keys.
        QTest::addRow("stray") << QStringLiteral("stray") << false
                               << QStringList{QStringLiteral("First"), QStringLiteral("Inline with comment")}
                               << QStringList{QStringLiteral("Name not first")};
    }

    void mihomoEarlierIds()
    {
        QFETCH(QString, file);
        QFETCH(bool, crlfBase64);
        QFETCH(QStringList, readOnlyNow);
        QFETCH(QStringList, lost);
        // The macro has to be a string literal, since it is joined with the slash at compile time.
        const QString dir = QStringLiteral(PELQ_MIHOMO_ID_FIXTURES "/");
        QFile yaml(dir + file + QStringLiteral(".yaml"));
        QFile table(dir + QStringLiteral("expected_ids.tsv"));
        QVERIFY(yaml.open(QIODevice::ReadOnly) && table.open(QIODevice::ReadOnly));
        QString body = QString::fromUtf8(yaml.readAll());
        if (crlfBase64)
            body = base64Of(body.replace(u'\n', QStringLiteral("\r\n")));

        QStringList earlierIds;
        QStringList keptIds;
        // A row has three fields separated by tabs: the fixture's file name, the server's name and
        // the earlier id. Rows for other fixtures are skipped, and file order is kept.
        for (const QString &line : QString::fromUtf8(table.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList row = line.split(u'\t');
            if (row.size() != 3 || row[0] != file + QStringLiteral(".yaml"))
                continue;
            earlierIds.append(row[2]);
            if (!lost.contains(row[1]))
                keptIds.append(row[2]);
        }
        // Without this check, a renamed fixture with no rows in the table could compare two empty
        // lists and pass.
        QVERIFY(!earlierIds.isEmpty());

        QStringList ids;
        QStringList onlyNow;
        for (const VpnServer &server : RemnawaveFormatParser().parse(body)) {
            if (!readOnlyNow.contains(server.name)) {
                ids.append(server.id);
                continue;
            }
            onlyNow.append(server.name);
            // A newly listed server must not take an id that already meant another server, or a
            // stored favourite would silently switch to it. The earlier ids include those of
            // servers no longer listed.
            QVERIFY2(!earlierIds.contains(server.id), qPrintable(server.name));
        }
        // The lists are compared in order, so servers must also keep the sequence in which the
        // earlier reader gave them.
        QCOMPARE(ids, keptIds);
        QCOMPARE(onlyNow, readOnlyNow);
    }

    // Entries the earlier reader read alike had one id, and only the first was listed: the
    // later one, listed now, gets an id of its own rather than being dropped as a repeat.
    void mihomoEarlierIdOnce()
    {
        // The two entries differ just in the alpn list item, which the earlier id does not cover:
        // its text below ends with the port. Both would therefore hash to the same id, and the
        // first entry gets it.
        const QString entry = QStringLiteral("- name: A\n  type: trojan\n  server: a\n  port: 1\n  alpn:\n    - %1\n");
        const VpnServerList servers =
            RemnawaveFormatParser().parse(QStringLiteral("proxies:\n") + entry.arg(u"h2") + entry.arg(u"http/1.1"));
        QCOMPARE(servers.size(), 2);
        QCOMPARE(servers[0].id, uuid::v5Url(QStringLiteral(R"({"name":"A","type":"trojan","server":"a","port":"1"})")));
        QVERIFY(servers[1].id != servers[0].id);
    }

    // What the core is given for a converted entry, at one place of its outbound.
    void mihomoOutbound_data()
    {
        QTest::addColumn<QString>("entry");
        // A JSON pointer picks the place to compare, with list positions as numbers:
        // "/settings/vnext/0/users/0/encryption" is the first user of the first server.
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QString>("expected");
        const QString vless = QStringLiteral("- name: A\n  type: vless\n  server: a\n  port: 1\n  uuid: u\n");
        const QString users = QStringLiteral("/settings/vnext/0/users/0/encryption");
        // The expected value includes its quotes because a string written as compact JSON keeps
        // them. An empty encryption is treated like a missing one and becomes "none".
        QTest::addRow("empty vless encryption")
            << vless + QStringLiteral("  encryption: \"\"") << users << QStringLiteral(R"("none")");
        QTest::addRow("vless encryption as written")
            << vless + QStringLiteral("  encryption: mlkem768x25519plus.native.0rtt.K") << users
            << QStringLiteral(R"("mlkem768x25519plus.native.0rtt.K")");
        const QString paths = QStringLiteral("/streamSettings/tcpSettings/header/request/path");
        QTest::addRow("http-opts block path list")
            << QStringLiteral("- name: A\n  type: vmess\n  server: a\n  port: 1\n  uuid: u\n  network: http\n"
                              "  http-opts:\n    path:\n      - /\n      - /video\n    headers:\n      Host: [h]")
            << paths << QStringLiteral(R"(["/","/video"])");
        // The comma in '/b,c' lies inside quotes in a list that is itself inside two inline maps,
        // so splitting must respect both quotes and brackets.
        QTest::addRow("http-opts flow path list")
            << QStringLiteral("- {name: A, type: vmess, server: a, port: 1, uuid: u, network: http, "
                              "http-opts: {path: [/a, '/b,c']}}")
            << paths << QStringLiteral(R"(["/a","/b,c"])");
    }

    void mihomoOutbound()
    {
        QFETCH(QString, entry);
        QFETCH(QString, pointer);
        const VpnServerList servers = RemnawaveFormatParser().parse(QStringLiteral("proxies:\n") + entry + u'\n');
        QCOMPARE(servers.size(), 1);
        QVERIFY(servers[0].xrayOutboundJson);
        const Json outbound = json::parse(*servers[0].xrayOutboundJson);
        // Looking up a path that does not exist throws, so a missing part of the outbound fails
        // the test instead of comparing as null.
        QTEST(json::compact(outbound.at(Json::json_pointer(toStd(pointer)))), "expected");
    }

    // Deeply nested JSON must neither overflow the stack nor hide the servers that lie
    // within reach.
    void deepNesting()
    {
        const QString link = QStringLiteral("trojan://pw@b.example.com:443#Beta");
        // 200,000 levels are closed properly, so the text is valid JSON and nothing but its depth
        // stands in the way. The result is empty, but the call has to return.
        const QString deep = QString(200000, u'[') + QString(200000, u']');
        QVERIFY(RemnawaveFormatParser().parse(deep).isEmpty());

        // The value of "x" is 300 levels deep and holds no server. The profile under "y" comes
        // after it at a shallow level, so giving up on the deep branch must not end the walk of
        // the whole object.
        const QString buried = QStringLiteral(R"({"x":)") + QString(300, u'[') + QStringLiteral(R"("not a link")")
                               + QString(300, u']') + QStringLiteral(R"(,"y":[)") + kXrayProfile + QStringLiteral("]}");
        QCOMPARE(serverNames(RemnawaveFormatParser().parse(buried)), QStringList{QStringLiteral("Gamma")});

        // None of the 100,000 braces is closed, so no JSON value can be read, and the link at the
        // end must be found by the plain text search.
        const QString unclosed = QString(100000, u'{') + link;
        QCOMPARE(serverNames(RemnawaveFormatParser().parse(unclosed)), QStringList{QStringLiteral("Beta")});
    }

    // NUL bytes, other control characters and invalid UTF-8 around links and inside names:
    // the servers are read, and no text a user sees or the cache keeps carries the junk.
    void junk_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("names");
        // Holds the expected share links; an empty list means the links of that row are not
        // compared.
        QTest::addColumn<QStringList>("links");
        const QString alpha = QStringLiteral("vless://id@a.example.com:443?security=reality#Alpha");
        const QString beta = QStringLiteral("trojan://pw@b.example.com:443#Beta");
        // The lengths are passed explicitly because a QByteArray made from a literal alone would
        // end at the first NUL. The final \xc3 begins a two-byte sequence that never ends, so it
        // is invalid UTF-8.
        QTest::addRow("links between NUL bytes and invalid UTF-8")
            << QByteArray("\0\0", 2) + alpha.toUtf8() + QByteArray("\0\xff\xfe\n\x01", 5) + beta.toUtf8() + "\x1b\xc3"
            << QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")} << QStringList{alpha, beta};
        QTest::addRow("base64 of such links")
            << base64Of(QString::fromUtf8(QByteArray("\0", 1) + alpha.toUtf8() + QByteArray("\0\x7f\xc2\x85", 4)))
                   .toLatin1()
            << QStringList{QStringLiteral("Alpha")} << QStringList{alpha};
        // Escaped junk keeps the link as written (it is printable) but not in the name.
        const QString escaped =
            QStringLiteral("trojan://pw@c.example.com:443#%00Gam%07ma%C2%9B%EF%BF%BD%20|%20Main%00");
        QTest::addRow("escaped junk in a link's name")
            << escaped.toUtf8() << QStringList{QStringLiteral("Gamma")} << QStringList{escaped};
        QTest::addRow("JSON escapes in remarks")
            << QByteArray(R"([{"remarks":"\u0001Delta\u0000","outbounds":[{"tag":"proxy","protocol":"vless",)"
                          R"("settings":{"vnext":[{"address":"d.example.com","port":443}]}}]}])")
            << QStringList{QStringLiteral("Delta")} << QStringList();
        QTest::addRow("raw junk in a Mihomo name") << QByteArray(
            "proxies:\n- name: \"Hel\x07sinki\xff\"\n  type: trojan\n  server: e.example.com\n  port: 1\n")
                                                   << QStringList{QStringLiteral("Helsinki")} << QStringList();
    }

    void junk()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, links);
        // As the fetch turns a body into text.
        const VpnServerList servers = RemnawaveFormatParser().parse(QString::fromUtf8(body));
        QTEST(serverNames(servers), "names");
        for (const VpnServer &server : servers) {
            // Gathers the texts shown or stored for a server; the two optional ones count as empty
            // when absent, and the tags are added after them.
            QStringList texts{server.name,
                              server.countryCode,
                              server.protocol,
                              server.loadLabel,
                              server.shareUri,
                              server.host,
                              server.id,
                              server.countryName.value_or(QString()),
                              server.city.value_or(QString())};
            texts += server.tags;
            for (const QString &text : texts) {
                // Other_Control covers U+0000 to U+001F and U+007F to U+009F, so the \x07, \x7f
                // and U+0085 used in the rows are all caught.
                const bool junkFree = std::none_of(text.begin(), text.end(), [](QChar c) {
                    return c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter;
                });
                // The message is percent-encoded because the characters it reports would be
                // invisible in the test log.
                QVERIFY2(junkFree, text.toUtf8().toPercentEncoding().constData());
            }
            // The names were compared first, so the number of servers is known to be right and the
            // index fits the list of links.
            if (!links.isEmpty())
                QCOMPARE(server.shareUri, links.at(servers.indexOf(server)));
        }
    }
};

// Runs without a GUI application, so no display is needed. The generated moc file is included
// after the class because a Q_OBJECT class defined in a source file needs its meta-object code in
// the same unit.
QTEST_GUILESS_MAIN(TestRemnawaveFormatParser)
#include "tst_remnawave_format_parser.moc"
