/*
 * Checks how XrayRemnawaveProfileParser turns Xray JSON profiles into server entries: cutting a
 * subscription text into profiles, choosing the proxy outbound, and deriving the id, host, port,
 * label, name and country. Apart from identity(), the checks are driven by tables: a slot ending
 * in _data fills the rows, and Qt Test runs the slot of the same name once per row. parseAll()
 * goes through the whole-text entry point and the other slots through parseProfile(), whose empty
 * result means the profile gives no server. A parser is built for each call, so no state passes
 * between rows.
 */
#include "core/utils/json.h"
#include "core/utils/uuid.h"
#include "data/subscription/xray_remnawave_profile_parser.h"
#include "test_data.h"

#include <QtTest>

using namespace pelq;

using pelq::test::base64Of;
using pelq::test::serverNames;

namespace {

// A profile as panels serve it, with a vless outbound tagged "proxy".
QString profile(const QString &remarks, const QString &address = QStringLiteral("nl.example.com"),
                const QString &stream = QStringLiteral(R"({"network":"tcp","security":"reality"})"))
{
    // The arguments go in as raw text, so remarks must already be escaped for JSON and stream must
    // be a complete JSON value. The three-argument arg() fills all places in one go, so a percent
    // sign inside remarks is not expanded again.
    return QStringLiteral(R"({"remarks":"%1","log":{"loglevel":"warning"},"outbounds":[)"
                          R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"%2","port":443,)"
                          R"("users":[{"id":"u"}]}]},"streamSettings":%3},)"
                          R"({"tag":"direct","protocol":"freedom"}]})")
        .arg(remarks, address, stream);
}

}  // namespace

// Columns are looked up by name at run time, so a name or type in QFETCH or QTEST that differs
// from its addColumn call fails only when the test runs.
class TestXrayRemnawaveProfileParser : public QObject {
    Q_OBJECT
private slots:
    // Every way panels deliver several profiles.
    void parseAll_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        const QString a = profile(QStringLiteral("Alpha"));
        // In the JSON this reads Beta {x} \"}, which decodes to Beta {x} "}. Braces and an escaped
        // quote inside a string must not count as structure when objects are cut out of running
        // text.
        const QString b = profile(QStringLiteral("Beta {x} \\\"}"), QStringLiteral("b.example.com"));
        // The 42 is valid JSON but no profile; it is skipped without losing the profiles on either
        // side.
        const QString array = u'[' + a + QStringLiteral(",42,") + b + u']';
        const QStringList both{QStringLiteral("Alpha"), QStringLiteral("Beta {x} \"}")};
        QTest::addRow("array with a number") << array << both;
        QTest::addRow("base64 array") << base64Of(array) << both;
        QTest::addRow("one object") << a << QStringList{QStringLiteral("Alpha")};
        QTest::addRow("objects one after another") << a + b << both;
        QTest::addRow("objects with garbage between")
            << QStringLiteral("junk ") + a + QStringLiteral(",\n;") + b << both;
        // Unlike the junk in the row above, a closing brace before the first object stops the
        // reading, so even the two whole profiles after it give nothing.
        QTest::addRow("stray closing brace first") << u'}' + a + b << QStringList();
        QTest::addRow("empty") << QStringLiteral("  ") << QStringList();
        QTest::addRow("a scalar") << QStringLiteral("12") << QStringList();
    }

    void parseAll()
    {
        QFETCH(QString, text);
        QTEST(serverNames(XrayRemnawaveProfileParser().parseAll(text)), "names");
    }

    // The id is taken from the re-encoded profile, so formatting does not change it.
    void identity()
    {
        const QString compact = profile(QStringLiteral("Alpha"));
        // replace() changes the string in place, hence the copy. No string value in this profile
        // holds a comma, so only the whitespace between tokens differs.
        const QString spaced = QString(compact).replace(QStringLiteral(","), QStringLiteral(",\n  "));
        const auto server = XrayRemnawaveProfileParser().parseProfile(compact);
        QVERIFY(server);
        QCOMPARE(XrayRemnawaveProfileParser().parseProfile(spaced)->id, server->id);
        QCOMPARE(*server->xrayProfileJson, json::indented(json::parse(compact)));
        // The id is a name-based UUID of the stored indented text, so a change to that indentation
        // would give every profile a new id and a new shareUri.
        QCOMPARE(server->id, uuid::v5Url(*server->xrayProfileJson));
        QCOMPARE(server->shareUri, QStringLiteral("xray-profile://") + server->id);
        QCOMPARE(server->host, QStringLiteral("nl.example.com"));
        QCOMPARE(server->port, 443);
        QVERIFY(!server->singboxProfileJson);
    }

    // Which outbound is the proxy, and the outbounds that make the profile unreadable.
    void outbounds_data()
    {
        QTest::addColumn<QString>("outbounds");
        QTest::addColumn<QString>("host");  // null: no server
        QTest::addColumn<int>("port");
        // A "proxy" tag on a freedom outbound does not make it the proxy: the search moves on and
        // takes the vless one, although its tag is "main".
        QTest::addRow("second pass finds vless")
            << R"([{"protocol":"freedom","tag":"proxy"},{"protocol":"blackhole"},)"
               R"({"protocol":"vless","tag":"main","settings":{"vnext":[{"address":"v","port":1}]}}])"
            << "v" << 1;
        // The trojan outbound comes first but has no tag, so s:3 is chosen over t:2.
        QTest::addRow("proxy tag wins over order")
            << R"([{"protocol":"trojan","settings":{"servers":[{"address":"t","port":2}]}},)"
               R"({"protocol":"shadowsocks","tag":"proxy","settings":{"servers":[{"address":"s","port":"3"}]}}])"
            << "s" << 3;
        // Here the tagged outbound does settle the choice: socks yields no server, and the usable
        // vless outbound after it is not tried.
        QTest::addRow("socks proxy gives nothing")
            << R"([{"protocol":"socks","tag":"proxy","settings":{"servers":[{"address":"x","port":1}]}},)"
               R"({"protocol":"vless","settings":{"vnext":[{"address":"v","port":1}]}}])"
            << QString() << 0;
        QTest::addRow("port text") << R"([{"protocol":"vmess","settings":{"vnext":[{"address":"m","port":"443"}]}}])"
                                   << "m" << 443;
        QTest::addRow("port not a number")
            << R"([{"protocol":"vmess","settings":{"vnext":[{"address":"m","port":"abc"}]}}])" << QString() << 0;
        // The text "443" is accepted but the number 443.0 is not, so integers and reals must stay
        // distinct after JSON parsing.
        QTest::addRow("port real number")
            << R"([{"protocol":"vmess","settings":{"vnext":[{"address":"m","port":443.0}]}}])" << QString() << 0;
        QTest::addRow("empty vnext") << R"([{"protocol":"vless","settings":{"vnext":[]}}])" << QString() << 0;
        // A tag of the wrong type rejects the profile, even though address and port are fine.
        QTest::addRow("tag not a text")
            << R"([{"protocol":"vless","tag":7,"settings":{"vnext":[{"address":"v","port":1}]}}])" << QString() << 0;
        QTest::addRow("no outbounds list") << R"({"protocol":"vless"})" << QString() << 0;
        // The form current Xray examples write: the server straight in "settings".
        QTest::addRow("flat vless")
            << R"([{"protocol":"vless","tag":"proxy","settings":{"address":"f","port":443,"id":"u"}}])"
            << "f" << 443;
        QTest::addRow("flat shadowsocks")
            << R"([{"protocol":"shadowsocks","settings":{"address":"s","port":"8388","method":"aes-128-gcm","password":"p"}}])"
            << "s" << 8388;
    }

    void outbounds()
    {
        QFETCH(QString, outbounds);
        QFETCH(QString, host);
        // The row's text is spliced in unquoted, which lets a row supply something other than a
        // list.
        const auto server =
            XrayRemnawaveProfileParser().parseProfile(QStringLiteral(R"({"outbounds":)") + outbounds + u'}');
        // The test is isNull(), not isEmpty(): only a default-constructed QString marks a row that
        // expects no server. The port 0 in such rows is never compared.
        QCOMPARE(server.has_value(), !host.isNull());
        if (server) {
            QCOMPARE(server->host, host);
            QTEST(server->port, "port");
        }
    }

    void protocolLabel_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("label");
        // The rows fix the order for vless: reality wins over xhttp, xhttp over tls, tls over the
        // network name. With none of these, the network is shown in capitals, and TCP stands in
        // when it is absent.
        QTest::addRow("xhttp reality") << "vless"
                                       << R"({"network":"xhttp","security":"reality"})"
                                       << "VLESS Reality";
        QTest::addRow("xhttp tls") << "vless"
                                   << R"({"network":"xhttp","security":"tls"})"
                                   << "VLESS XHTTP";
        QTest::addRow("ws tls") << "vless"
                                << R"({"network":"ws","security":"tls"})"
                                << "VLESS TLS";
        QTest::addRow("ws plain") << "vless"
                                  << R"({"network":"ws"})"
                                  << "VLESS WS";
        QTest::addRow("default network") << "vless"
                                         << R"({})"
                                         << "VLESS TCP";
        // A null here gives the bare protocol, whereas the empty object above still gets the TCP
        // suffix.
        QTest::addRow("no stream settings") << "vless"
                                            << "null"
                                            << "VLESS";
        QTest::addRow("trojan") << "trojan"
                                << R"({"security":"tls"})"
                                << "TROJAN";
    }

    void protocolLabel()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, stream);
        // Trojan keeps its server list under a different key from vless, so the key has to follow
        // the protocol.
        const QString listKey = protocol == u"trojan" ? QStringLiteral("servers") : QStringLiteral("vnext");
        const auto server = XrayRemnawaveProfileParser().parseProfile(
            QStringLiteral(
                R"({"outbounds":[{"protocol":"%1","settings":{"%2":[{"address":"h","port":1}]},"streamSettings":%3}]})")
                .arg(protocol, listKey, stream));
        QVERIFY(server);
        QTEST(server->protocol, "label");
    }

    // Name, city, country and bypass marks from "remarks", else from the tag or address.
    void remarks_data()
    {
        QTest::addColumn<QString>("profileText");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("city");  // null: none
        QTest::addColumn<QString>("countryCode");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("loadLabel");
        const QString none;
        // The text is cut at the bars: the flag gives nl and leaves the name, the middle piece
        // becomes the city, and the last becomes a tag and the load label instead of part of the
        // city.
        QTest::addRow("flag, city, bypass") << profile(QStringLiteral("🇳🇱 Amsterdam | Main | обход")) << "Amsterdam"
                                            << "Main"
                                            << "nl" << QStringList{QStringLiteral("bypass")} << "ОБХОД";
        // GE is the ISO code of Georgia, yet the expected country is de.
        QTest::addRow("corrected code") << profile(QStringLiteral("GE Frankfurt")) << "Frankfurt" << none << "de"
                                        << QStringList() << "";
        // The blank piece is kept, so A, nothing and B join with " · " into "A ·  · B" with two
        // spaces in the middle. "без обхода" contains "обход" but must give direct-route only, not
        // bypass. UK is turned into gb.
        QTest::addRow("several city pieces")
            << profile(QStringLiteral(" UK London | A |  | без обхода | B ")) << "London"
            << "A ·  · B"
            << "gb" << QStringList{QStringLiteral("direct-route")} << "Standard";
        // Without a recognised country the whole text stays as the name and the code falls back to
        // xx.
        QTest::addRow("no country") << profile(QStringLiteral("fast node")) << "fast node" << none << "xx"
                                    << QStringList() << "";
        QTest::addRow("tag when no remarks") << QStringLiteral(
            R"({"outbounds":[{"tag":"DE-Berlin","protocol":"vless","settings":{"vnext":[{"address":"h","port":1}]}}]})")
                                             << "Berlin" << none << "de" << QStringList() << "";
        // Remarks of only spaces count as missing, and with no tag either, the address becomes the
        // name.
        QTest::addRow("address when no tag") << QStringLiteral(
            R"({"remarks":"  ","outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"node.example.com","port":1}]}}]})")
                                             << "node.example.com" << none << "xx" << QStringList() << "";
    }

    void remarks()
    {
        QFETCH(QString, profileText);
        const auto server = XrayRemnawaveProfileParser().parseProfile(profileText);
        QVERIFY(server);
        QTEST(server->name, "name");
        QFETCH(QString, city);
        // A null column stands for an absent city; an empty string would be compared as a city
        // that is present.
        QCOMPARE(server->city, city.isNull() ? std::nullopt : std::optional<QString>(city));
        QTEST(server->countryCode, "countryCode");
        QTEST(server->tags, "tags");
        QTEST(server->loadLabel, "loadLabel");
        // The parser leaves countryName unset even where it found a country code.
        QCOMPARE(server->countryName, std::nullopt);
    }
};

// Runs on QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestXrayRemnawaveProfileParser)
#include "tst_xray_remnawave_profile_parser.moc"
