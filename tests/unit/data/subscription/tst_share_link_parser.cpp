/*
 * Fixes what ShareLinkParser::parse() makes of vless, vmess, trojan and ss links, and which links
 * it turns down. Slots ending in _data() feed the test of the same name, so a new case is usually
 * a new row. A server keeps its link as shareUri, and the ss credential test goes on from there:
 * it hands the link to shareLinkProxy() to get the method and password. The last three tests call
 * CountryFlag and BypassMeta directly; the same kinds of rule show in the name metadata rows.
 */
#include "core/utils/bypass_meta.h"
#include "core/utils/country_flag.h"
#include "core/utils/json.h"
#include "core/utils/uuid.h"
#include "data/subscription/share_link_parser.h"
#include "data/vpn/config/share_link_proxy.h"
#include "test_data.h"

#include <QUrl>
#include <QtTest>

using namespace pelq;

using pelq::test::base64Of;

namespace {

// URL-safe alphabet without padding: - and _ stand for + and /, and the closing = signs are left
// out.
QString b64Url(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Escapes the UTF-8 bytes, so a bar, a space or an emoji reaches the parser as part of the
// fragment.
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The method and password the core is given for an ss server, read from its link.
std::pair<QString, QString> ssCredentials(const VpnServer &server)
{
    const XrayProxy proxy = shareLinkProxy(server.shareUri);
    return {proxy.method, proxy.password};
}

}  // namespace

class TestShareLinkParser : public QObject {
    Q_OBJECT
private slots:
    // Host, port, protocol and name of every scheme, and the links that give nothing.
    void schemes_data()
    {
        QTest::addColumn<QString>("link");
        // Where this is false the columns after it hold placeholders; schemes() returns before it
        // compares them.
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("name");

        // The same server twice, with the port as a JSON string and then as a number. Both must
        // give 8443.
        const QString vmessQuoted =
            QStringLiteral("vmess://")
            + base64Of(QStringLiteral(R"({"v":"2","ps":"Tokyo","add":"jp.example.com","port":"8443","id":"x"})"));
        const QString vmessNumber =
            QStringLiteral("vmess://")
            + base64Of(QStringLiteral(R"({"v":"2","ps":"Tokyo","add":"jp.example.com","port": 8443,"id":"x"})"));

        // In the label the security goes before the transport, so reality wins over tcp. A vless
        // host keeps its capitals.
        QTest::addRow("vless reality") << "vless://id@Host.Example.com:443?security=reality&type=tcp#Paris" << true
                                       << "Host.Example.com" << 443 << "VLESS Reality"
                                       << "Paris";
        QTest::addRow("VLESS in capitals")
            << "VLESS://id@h.example.com:443?security=tls#Paris" << true << "h.example.com" << 443 << "VLESS TLS"
            << "Paris";
        // With security=none the label falls back to the transport, written in capitals.
        QTest::addRow("vless grpc label")
            << "vless://id@h:8443?type=grpc&security=none#Paris" << true << "h" << 8443 << "VLESS GRPC"
            << "Paris";
        QTest::addRow("vless defaults to tcp") << "vless://id@h:1#Paris" << true << "h" << 1 << "VLESS TCP"
                                               << "Paris";
        // The brackets stay on a vless host; the trojan IPv6 row further down loses them.
        QTest::addRow("vless ipv6 keeps brackets")
            << "vless://id@[2001:db8::1]:443#Paris" << true << "[2001:db8::1]" << 443 << "VLESS TCP"
            << "Paris";
        // Without a fragment the name comes from remark, and without that from the host, as the
        // next row shows.
        QTest::addRow("vless name from remark") << "vless://id@h:443?remark=Oslo" << true << "h" << 443 << "VLESS TCP"
                                                << "Oslo";
        QTest::addRow("vless name from host")
            << "vless://id@node.example.com:443" << true << "node.example.com" << 443 << "VLESS TCP"
            << "node.example.com";
        // A bare # still counts as a fragment. It is empty, so the name becomes Server and remark
        // is not used.
        QTest::addRow("vless empty fragment") << "vless://id@h:443?remark=Oslo#" << true << "h" << 443 << "VLESS TCP"
                                              << "Server";
        // Raw Cyrillic and escaped bytes may share a fragment, and decoding must leave the raw
        // letters as they are. The rocket stays, since it is no flag.
        QTest::addRow("vless raw cyrillic fragment")
            << "vless://id@h:443#Москва %F0%9F%9A%80" << true << "h" << 443 << "VLESS TCP"
            << "Москва 🚀";
        QTest::addRow("vless raw emoji fragment") << "vless://id@h:443#🇫🇷 Paris" << true << "h" << 443 << "VLESS TCP"
                                                  << "Paris";
        QTest::addRow("vless without @") << "vless://h:443#x" << false << "" << 0 << ""
                                         << "";
        // A vless link has no default port, unlike the trojan rows below.
        QTest::addRow("vless without port colon") << "vless://id@h?type=tcp#x" << false << "" << 0 << ""
                                                  << "";
        QTest::addRow("vless port not a number") << "vless://id@h:44a3#x" << false << "" << 0 << ""
                                                 << "";
        // A broken escape turns down the whole link, even when it sits in the display name.
        QTest::addRow("vless bad escape") << "vless://id@h:443#100%zz" << false << "" << 0 << ""
                                          << "";
        QTest::addRow("vless truncated escape") << "vless://id@h:443#Paris%F" << false << "" << 0 << ""
                                                << "";
        // The same holds for the query, although host, port and name could all be read here.
        QTest::addRow("vless bad escape in query") << "vless://id@h:443?sni=%G1#x" << false << "" << 0 << ""
                                                   << "";
        // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it: the escapes are well
        // formed, the text they give is not.
        QTest::addRow("vless escape not utf-8") << "vless://id@h:443#%C3%28" << false << "" << 0 << ""
                                                << "";

        QTest::addRow("vmess quoted port") << vmessQuoted << true << "jp.example.com" << 8443 << "VMess"
                                           << "Tokyo";
        QTest::addRow("vmess number port") << vmessNumber << true << "jp.example.com" << 8443 << "VMess"
                                           << "Tokyo";
        // A vmess name comes from ps inside the JSON, so the text after # does not change it.
        QTest::addRow("vmess fragment ignored")
            << vmessQuoted + QStringLiteral("#Other") << true << "jp.example.com" << 8443 << "VMess"
            << "Tokyo";
        // The bytes b?> of the name encode to Yj8- here and to Yj8+ in the standard alphabet, so
        // the row fails unless the URL-safe form is understood.
        QTest::addRow("vmess url-safe unpadded")
            << QStringLiteral("vmess://") + b64Url(QStringLiteral(R"({"add":"a.io","port":1,"ps":"Ab?>>"})")) << true
            << "a.io" << 1 << "VMess"
            << "Ab?>>";
        // An empty ps gives Server and a missing one gives the host, the same split as between an
        // empty and a missing vless fragment.
        QTest::addRow("vmess empty ps") << QStringLiteral("vmess://")
                                               + base64Of(QStringLiteral(R"({"add":"a.io","port":1,"ps":""})"))
                                        << true << "a.io" << 1 << "VMess"
                                        << "Server";
        QTest::addRow("vmess without ps")
            << QStringLiteral("vmess://") + base64Of(QStringLiteral(R"({"add":"a.io","port":1})")) << true << "a.io"
            << 1 << "VMess"
            << "a.io";
        QTest::addRow("vmess without add")
            << QStringLiteral("vmess://") + base64Of(QStringLiteral(R"({"host":"a.io","port":1})")) << false << "" << 0
            << ""
            << "";
        QTest::addRow("vmess empty add") << QStringLiteral("vmess://")
                                                + base64Of(QStringLiteral(R"({"add":"","port":1})"))
                                         << false << "" << 0 << ""
                                         << "";
        // The part after the scheme has to be base64; plain JSON is not taken as it is.
        QTest::addRow("vmess not base64") << "vmess://{\"add\":\"a\"}" << false << "" << 0 << ""
                                          << "";
        // The base64 is good but decodes to a byte FF, which cannot occur in UTF-8.
        QTest::addRow("vmess not utf-8") << QStringLiteral("vmess://")
                                                + QString::fromLatin1(QByteArray("\"add\":\"\xff\"").toBase64())
                                         << false << "" << 0 << ""
                                         << "";

        // Two differences from vless: the host is put in lower case, and a missing port becomes
        // 443. The next row treats port 0 the same way.
        QTest::addRow("trojan without port")
            << "trojan://secret@Trojan.Example.COM?sni=x#Рига" << true << "trojan.example.com" << 443 << "Trojan"
            << "Рига";
        QTest::addRow("trojan port zero")
            << "trojan://secret@t.example.com:0" << true << "t.example.com" << 443 << "Trojan"
            << "t.example.com";
        // An empty trojan fragment falls back to the host, where vless and ss give Server.
        QTest::addRow("trojan empty fragment")
            << "trojan://secret@t.example.com:8443#" << true << "t.example.com" << 8443 << "Trojan"
            << "t.example.com";
        QTest::addRow("trojan ipv6") << "trojan://secret@[2001:DB8::1]:8443#x" << true << "2001:db8::1" << 8443
                                     << "Trojan"
                                     << "x";
        QTest::addRow("trojan bad port") << "trojan://secret@t.example.com:https" << false << "" << 0 << ""
                                         << "";

        QTest::addRow("ss plain") << "ss://aes-256-gcm:pw@1.2.3.4:8388#Kyiv" << true << "1.2.3.4" << 8388
                                  << "Shadowsocks"
                                  << "Kyiv";
        // Here everything between the scheme and # is one base64 block, so it has to be decoded
        // before host and port can be found.
        QTest::addRow("ss older form") << QStringLiteral("ss://")
                                              + base64Of(QStringLiteral("aes-256-gcm:pw@1.2.3.4:8388"))
                                              + QStringLiteral("#Kyiv")
                                       << true << "1.2.3.4" << 8388 << "Shadowsocks"
                                       << "Kyiv";
        QTest::addRow("ss empty fragment")
            << "ss://aes-256-gcm:pw@1.2.3.4:8388#" << true << "1.2.3.4" << 8388 << "Shadowsocks"
            << "Server";
        // The query ends the port: 8388 is read, and ?plugin=x does not spoil the number.
        QTest::addRow("ss name from host")
            << "ss://aes-256-gcm:pw@1.2.3.4:8388?plugin=x" << true << "1.2.3.4" << 8388 << "Shadowsocks"
            << "1.2.3.4";
        QTest::addRow("ss @ at start") << "ss://@1.2.3.4:8388" << false << "" << 0 << ""
                                       << "";
        // No colon follows the host, and ss has no default port to fall back on.
        QTest::addRow("ss colon before @") << "ss://pw@host" << false << "" << 0 << ""
                                           << "";

        QTest::addRow("other scheme") << "hysteria2://pw@h:443" << false << "" << 0 << ""
                                      << "";
        QTest::addRow("blank") << "   " << false << "" << 0 << ""
                               << "";
    }

    void schemes()
    {
        QFETCH(QString, link);
        QFETCH(bool, readable);
        const auto server = ShareLinkParser::parse(link);
        QCOMPARE(server.has_value(), readable);
        if (!readable)
            return;
        QTEST(server->host, "host");
        QTEST(server->port, "port");
        QTEST(server->protocol, "protocol");
        QTEST(server->name, "name");
        // Compared with the input, not with a rebuilt link: lowered hosts, decoded names and
        // default ports must not find their way into shareUri.
        QCOMPARE(server->shareUri, link.trimmed());
        // A link is stored as it came; the configuration is made from it when connecting.
        QCOMPARE(server->xrayProfileJson, std::nullopt);
    }

    // The identity is the trimmed link, so caches and favourites survive a re-fetch.
    void identity()
    {
        const QString link = QStringLiteral("vless://id@h:443?type=ws#Paris");
        const auto server = ShareLinkParser::parse(link);
        QVERIFY(server);
        // A version 5 UUID is a hash of its input, so the same link gives the same id on every
        // run.
        QCOMPARE(server->id, uuid::v5Url(link));
        QCOMPARE(ShareLinkParser::parse(QStringLiteral("  ") + link + QStringLiteral(" \n"))->id, server->id);
        // The fragment is part of the identity: renaming Paris to Paris2 makes a different server.
        QVERIFY(ShareLinkParser::parse(link + QStringLiteral("2"))->id != server->id);
    }

    // Name, city, country and bypass marks from the name source (here a vless fragment).
    void nameMetadata_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("city");  // null: none
        // The rows use xx for a country that could not be found.
        QTest::addColumn<QString>("countryCode");
        QTest::addColumn<QString>("countryName");  // null: none
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("loadLabel");

        const QString none;
        // The text after the bar becomes the city. The flag gives the code but no country name; in
        // this table that takes a name written in the text.
        QTest::addRow("flag, city after bar") << "🇩🇪 Frankfurt | Hetzner"
                                              << "Frankfurt"
                                              << "Hetzner"
                                              << "de" << none << QStringList() << "";
        // The prefix DE is cut, which leaves Berlin - 2, and the dash splits that into name and
        // city.
        QTest::addRow("code prefix and dashes") << "DE - Berlin - 2"
                                                << "Berlin"
                                                << "2"
                                                << "de" << none << QStringList() << "";
        // The piece after the bar is a bypass mark, so it sets the tag and label and does not
        // become a city.
        QTest::addRow("country name and bypass") << "Germany | обход"
                                                 << "Germany" << none << "de"
                                                 << "Germany" << QStringList{QStringLiteral("bypass")} << "ОБХОД";
        // The phrase contains the bypass word itself, so the longer form has to take precedence;
        // otherwise this server would be tagged bypass.
        QTest::addRow("without bypass") << "Finland | Без обхода"
                                        << "Finland" << none << "fi"
                                        << "Finland" << QStringList{QStringLiteral("direct-route")} << "Standard";
        // A bypass mark after a dash stays in the name, while one after a bar is cut off.
        QTest::addRow("dash bypass piece is no city")
            << "Riga - обход"
            << "Riga - обход" << none << "xx" << none << QStringList{QStringLiteral("bypass")} << "ОБХОД";
        QTest::addRow("en dash") << "Warsaw \u2013 Center"
                                 << "Warsaw"
                                 << "Center"
                                 << "xx" << none << QStringList() << "";
        // Two letters before a separator pass for a country prefix, so My goes. The code is still
        // xx, because a code in the text has to be in capitals.
        QTest::addRow("two letters and a space are cut") << "My Server"
                                                         << "Server" << none << "xx" << none << QStringList() << "";
        // Cleaning leaves nothing and the name stays empty. Server is the name for a blank source,
        // as in the last row.
        QTest::addRow("flag only") << "🇯🇵"
                                   << "" << none << "jp" << none << QStringList() << "";
        // The code is uk as written, not the ISO code gb, and UK also serves as the country name.
        QTest::addRow("UK found before the title table") << "Best UK node"
                                                         << "Best UK node" << none << "uk"
                                                         << "UK" << QStringList() << "";
        QTest::addRow("country name in any case") << "south korea fast"
                                                  << "south korea fast" << none << "kr"
                                                  << "south korea" << QStringList() << "";
        QTest::addRow("country name needs word bounds") << "Ukrainex"
                                                        << "Ukrainex" << none << "xx" << none << QStringList() << "";
        // The name starts with NL, so that is cut as a prefix. The flag behind it is no longer
        // removed, but it still decides the country.
        QTest::addRow("flag wins over capitals") << "NL 🇸🇪 Stockholm"
                                                 << "🇸🇪 Stockholm" << none << "se" << none << QStringList() << "";
        QTest::addRow("blank name") << "   "
                                    << "Server" << none << "xx" << none << QStringList() << "";
    }

    void nameMetadata()
    {
        QFETCH(QString, source);
        // Escaping keeps the blank source alive: plain spaces here would end the link and be
        // trimmed with it.
        const auto server = ShareLinkParser::parse(QStringLiteral("vless://id@h:443#") + encoded(source));
        QVERIFY(server);
        QTEST(server->name, "name");
        QFETCH(QString, city);
        QCOMPARE(server->city, city.isNull() ? std::nullopt : std::optional<QString>(city));
        QTEST(server->countryCode, "countryCode");
        QFETCH(QString, countryName);
        QCOMPARE(server->countryName, countryName.isNull() ? std::nullopt : std::optional<QString>(countryName));
        QTEST(server->tags, "tags");
        QTEST(server->loadLabel, "loadLabel");
    }

    // Query tags, the "low" rule on the fragment and the load label they give.
    void vlessTags_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("loadLabel");
        // The value of tag is split at commas, the pieces are trimmed and the empty last one is
        // dropped. The tags parameter adds nothing when tag is there.
        QTest::addRow("tag wins over tags")
            << "vless://id@h:1?tag=premium,%20medium%20,&tags=high#x"
            << QStringList{QStringLiteral("premium"), QStringLiteral("medium")} << "Medium Load";
        // The plus sign is read as a space, and High inside a longer tag is enough for the label.
        QTest::addRow("tags") << "vless://id@h:1?tags=High+Speed#x" << QStringList{QStringLiteral("High Speed")}
                              << "High Load";
        // The search is for a run of letters, not a word: Yellow ends in low and so gets the tag.
        QTest::addRow("low in fragment") << "vless://id@h:1#Yellow" << QStringList{QStringLiteral("low-load")}
                                         << "Low Load";
        // The tag order is fixed: query tags, then the low rule, then the bypass mark. The label
        // follows the bypass mark although two tags speak of low.
        QTest::addRow("bypass label wins")
            << "vless://id@h:1?tag=low#LOW %D0%BE%D0%B1%D1%85%D0%BE%D0%B4"
            << QStringList{QStringLiteral("low"), QStringLiteral("low-load"), QStringLiteral("bypass")} << "ОБХОД";
        // Yellow becomes the name through remark, yet the low rule looks at the fragment alone.
        QTest::addRow("no fragment, no low rule") << "vless://id@h:1?remark=Yellow" << QStringList() << "";
    }

    void vlessTags()
    {
        QFETCH(QString, link);
        const auto server = ShareLinkParser::parse(link);
        QVERIFY(server);
        QTEST(server->tags, "tags");
        QTEST(server->loadLabel, "loadLabel");
    }

    // Method and password of ss links in their three forms.
    void ssCredentials_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("password");
        // The last @ ends the user info and the first colon ends the method, so a password may
        // hold both signs, as p@ss:w does.
        QTest::addRow("plain") << "ss://chacha20-ietf-poly1305:p@ss:w@1.2.3.4:8388#x"
                               << "chacha20-ietf-poly1305"
                               << "p@ss:w";
        QTest::addRow("older form") << QStringLiteral("ss://")
                                           + base64Of(QStringLiteral("chacha20-ietf-poly1305:p@ss:w@1.2.3.4:8388"))
                                           + QStringLiteral("#x")
                                    << "chacha20-ietf-poly1305"
                                    << "p@ss:w";
        // The decoded text is split at its first colon too, so the password keeps the second one.
        QTest::addRow("base64 user info")
            << QStringLiteral("ss://") + b64Url(QStringLiteral("2022-blake3-aes-256-gcm:c2VjcmV0:more"))
                   + QStringLiteral("@1.2.3.4:8388#x")
            << "2022-blake3-aes-256-gcm"
            << "c2VjcmV0:more";
        // With no method to be found, the whole text is the password and the method falls back to
        // aes-128-gcm.
        QTest::addRow("user info neither") << "ss://justapassword@1.2.3.4:8388#x"
                                           << "aes-128-gcm"
                                           << "justapassword";
        // This decodes, but to a text without a colon. The password is then the text as it stood
        // in the link, still encoded.
        QTest::addRow("base64 without colon")
            << QStringLiteral("ss://") + base64Of(QStringLiteral("nocolonhere")) + QStringLiteral("@1.2.3.4:8388")
            << "aes-128-gcm" << base64Of(QStringLiteral("nocolonhere"));
        // An empty method is not accepted: the colon stays and becomes part of the password.
        QTest::addRow("colon first") << "ss://:pw@1.2.3.4:8388"
                                     << "aes-128-gcm"
                                     << ":pw";
    }

    void ssCredentials()
    {
        QFETCH(QString, link);
        const auto server = ShareLinkParser::parse(link);
        QVERIFY(server);
        QCOMPARE(server->host, QStringLiteral("1.2.3.4"));
        QCOMPARE(server->port, 8388);
        // The leading :: reaches the helper above. Without it the name would mean this slot, which
        // takes no arguments.
        const auto [method, password] = ::ssCredentials(*server);
        QTEST(method, "method");
        QTEST(password, "password");
    }

    // The core has no SIP003 plugins: such a server is listed and refuses by the plugin's name.
    void ssPlugin_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("reason");  // null: none
        const QString user = b64Url(QStringLiteral("aes-128-gcm:pw"));
        // arg() fills the lowest marker, %1, and leaves %3B and %3D alone although they look like
        // markers too; a second arg() would overwrite them. They decode to ; and =, and the reason
        // names the plugin up to the first semicolon.
        QTest::addRow("obfs-local")
            << QStringLiteral("ss://%1@1.2.3.4:8388/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dx#P").arg(user)
            << QStringLiteral("Плагин Shadowsocks «obfs-local» не поддерживается ядром Xray");
        QTest::addRow("v2ray-plugin") << QStringLiteral("ss://%1@1.2.3.4:8388?plugin=v2ray-plugin%3Btls#P").arg(user)
                                      << QStringLiteral(
                                             "Плагин Shadowsocks «v2ray-plugin» не поддерживается ядром Xray");
        // The slash must not be read as part of the port, and a query without plugin gives no
        // reason.
        QTest::addRow("no plugin, slash before the query")
            << QStringLiteral("ss://%1@1.2.3.4:8388/?type=tcp#P").arg(user) << QString();
    }
    void ssPlugin()
    {
        QFETCH(QString, link);
        QFETCH(QString, reason);
        const auto server = ShareLinkParser::parse(link);
        QVERIFY(server);
        QCOMPARE(server->port, 8388);
        QCOMPARE(server->unsupportedReason, reason.isNull() ? std::nullopt : std::optional<QString>(reason));
    }

    void codeFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");  // null: none
        QTest::addRow("flag") << "Fast 🇳🇱 node"
                              << "nl";
        // A flag is a pair of regional indicators, so four in a row are two flags and the first
        // one wins.
        QTest::addRow("first flag pair") << "🇺🇸🇬🇧"
                                         << "us";
        // A single indicator is no flag, and the search has to go on past it.
        QTest::addRow("lone indicator then pair") << "🇦 x 🇨🇦"
                                                  << "ca";
        QTest::addRow("capital word") << "node-FR-1"
                                      << "fr";
        // Here Ä does not count as a letter of the word, so DE stands free. In the next two rows
        // an ASCII letter or a digit touches the pair and blocks the match.
        QTest::addRow("non-ASCII letter is a boundary") << "ÄDE"
                                                        << "de";
        QTest::addRow("inside a word") << "xDE DEU" << QString();
        QTest::addRow("digit is a word character") << "DE1" << QString();
        QTest::addRow("nothing") << "frankfurt" << QString();
    }

    void codeFromText()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QCOMPARE(CountryFlag::codeFromText(text), code.isNull() ? std::nullopt : std::optional<QString>(code));
    }

    void cleanServerName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clean");
        QTest::addRow("flag and space") << "  🇩🇪   Frankfurt "
                                        << "Frankfurt";
        // The flag is cut and then the code behind it, in one call. The underscore counts as a
        // separator.
        QTest::addRow("flag then code") << "🇩🇪DE_Berlin"
                                        << "Berlin";
        // The prefix is cut in lower case too, together with the whole run of separators after it.
        QTest::addRow("code with separators") << "de -_ Berlin"
                                              << "Berlin";
        QTest::addRow("two letters without separator") << "Berlin"
                                                       << "Berlin";
        // Two letters go only when a separator follows, so a name that is just a code is not cut
        // down to nothing. Berlin in the row above stays for the same reason.
        QTest::addRow("only two letters") << "DE"
                                          << "DE";
        QTest::addRow("three letters") << "USA Texas"
                                       << "USA Texas";
        QTest::addRow("only a flag") << "🇯🇵"
                                     << "";
    }

    void cleanServerName()
    {
        QFETCH(QString, name);
        QTEST(CountryFlag::cleanServerName(name), "clean");
    }

    void bypassMeta()
    {
        QCOMPARE(BypassMeta::fromName(u"Riga ОБХОД"), BypassMeta::bypass());
        // The negated form must win although it contains the word matched in the line above.
        QCOMPARE(BypassMeta::fromName(u"Riga (без обхода)"), BypassMeta::directRoute());
        QCOMPARE(BypassMeta::fromName(u"Riga"), BypassMeta::none());
        QCOMPARE(BypassMeta::bypass().tags, QStringList{QStringLiteral("bypass")});
        QCOMPARE(BypassMeta::directRoute().loadLabel, QStringLiteral("Standard"));
    }
};

// Runs on QCoreApplication, so no display is needed. The moc include follows because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestShareLinkParser)
#include "tst_share_link_parser.moc"
