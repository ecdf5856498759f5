/*
 * Checks the server model: its ids, its JSON form, its copies and the texts shown for it. Most
 * tests start from one of two samples, a nearly full server or the small JSON object that fromJson
 * accepts, and change one thing at a time. The JSON tests separate absent keys, which get
 * defaults, from values of a wrong type, which throw TypeError. The display tests pin the order in
 * which fields stand in for one another.
 */
#include "core/utils/app_error.h"
#include "core/utils/uuid.h"
#include "domain/models/vpn_server.h"

#include <QtTest>

using namespace pelq;

namespace {

// Leaves singboxProfileJson unset, so its key must not appear in the JSON until a test sets it.
VpnServer fullServer()
{
    VpnServer server;
    server.id = uuid::v5Url(QStringLiteral("vless://a@b:1"));
    server.name = QStringLiteral("Frankfurt");
    server.countryCode = QStringLiteral("de");
    server.countryName = QStringLiteral("Германия");
    server.city = QStringLiteral("Frankfurt am Main");
    server.protocol = QStringLiteral("VLESS Reality");
    server.tags = {QStringLiteral("low-load"), QStringLiteral("fast")};
    server.loadLabel = QStringLiteral("Low Load");
    server.latencyMs = 87;
    server.shareUri = QStringLiteral("vless://a@b:1");
    server.host = QStringLiteral("b");
    server.port = 1;
    server.ipAddress = QStringLiteral("203.0.113.5");
    server.latitude = 50.11;
    server.longitude = 8.68;
    // The line break and the quotes have to be escaped when the profile is stored as a JSON
    // string, which jsonRoundTrip relies on to test escaping.
    server.xrayProfileJson = QStringLiteral("{\n  \"a\": 1\n}");
    server.isFavorite = true;
    return server;
}

// Enough keys for fromJson to succeed, so in wrongTypesFail the one value a row replaces is what
// causes the error.
Json minimalObject()
{
    return Json::parse(R"({"id":"i","name":"n","shareUri":"u","host":"h","port":443})");
}

}  // namespace

class TestVpnServer : public QObject {
    Q_OBJECT
private slots:
    void uuidV5MatchesKnownVectors()
    {
        // Python: uuid.uuid5(uuid.NAMESPACE_URL, ...)
        QCOMPARE(uuid::v5Url(QStringLiteral("http://python.org/")),
                 QStringLiteral("4c565f0d-3f5a-5890-b41b-20cf47701c5e"));
        // Empty input is hashed like any other and gives a fixed id, not an empty one.
        QCOMPARE(uuid::v5Url(QByteArray()), QStringLiteral("1b4db7eb-4057-5ddf-91e0-36dec72071f5"));
        // Random ids cannot be compared with a known value, so the shape is checked: the third
        // group starts with the version digit 4 and the fourth with the variant digit 8, 9, a or
        // b.
        const QString random = uuid::v4();
        QVERIFY(
            QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                .match(random)
                .hasMatch());
        QVERIFY(random != uuid::v4());
    }

    void jsonKeyOrderAndOmissions()
    {
        VpnServer server = fullServer();
        // The two empty fields are written differently: an absent profile loses its key, while an
        // absent latency stays as null.
        server.xrayProfileJson.reset();
        server.latencyMs.reset();
        QCOMPARE(
            json::compact(server.toJson()),
            QStringLiteral(R"({"id":"%1","name":"Frankfurt","countryCode":"de","countryName":"Германия",)"
                           R"("city":"Frankfurt am Main","protocol":"VLESS Reality","tags":["low-load","fast"],)"
                           R"("loadLabel":"Low Load","latencyMs":null,"shareUri":"vless://a@b:1","host":"b",)"
                           R"("port":1,"ipAddress":"203.0.113.5","latitude":50.11,"longitude":8.68,"isFavorite":true})")
                .arg(server.id));

        // An optional that holds an empty string is still set, so the key is written, yet
        // hasSingboxProfile asks for actual content and says no.
        server.singboxProfileJson = QString();
        const Json withEmptyProfile = server.toJson();
        QVERIFY(withEmptyProfile.contains("singboxProfileJson"));
        QVERIFY(!withEmptyProfile.contains("xrayProfileJson"));
        QVERIFY(!server.hasSingboxProfile());
    }

    void jsonRoundTrip()
    {
        const VpnServer server = fullServer();
        // Goes through text and not just through the Json object, so escaping, Cyrillic letters
        // and the fractions of the coordinates are tested as well.
        QCOMPARE(VpnServer::fromJson(Json::parse(json::compact(server.toJson()).toStdString())), server);
    }

    void defaultsForMissingKeys()
    {
        const VpnServer server = VpnServer::fromJson(minimalObject());
        QCOMPARE(server.countryCode, QStringLiteral("xx"));
        QCOMPARE(server.protocol, QStringLiteral("Unknown"));
        QVERIFY(server.tags.isEmpty());
        QCOMPARE(server.loadLabel, QStringLiteral("Unknown"));
        QCOMPARE(server.isFavorite, false);
        // With neither city nor country name, the default code xx is shown in capitals.
        QCOMPARE(server.displayLocation(), QStringLiteral("XX"));
        // The stored default Unknown is not shown to the user; the label comes out empty.
        QCOMPARE(server.displayLoadLabel(), QString());
        QCOMPARE(server.latencyLabel(), QStringLiteral("—"));
    }

    void tagsBecomeText()
    {
        Json object = minimalObject();
        // List items that are not strings are turned into text, while a tags value that is not a
        // list throws (see wrongTypesFail_data).
        object["tags"] = Json::parse(R"(["a", 5, true])");
        QCOMPARE(VpnServer::fromJson(object).tags,
                 QStringList({QStringLiteral("a"), QStringLiteral("5"), QStringLiteral("true")}));
    }

    void wrongTypesFail_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // The rows called missing store an explicit null under the key, and fromJson must refuse
        // that as well.
        QTest::addRow("missing id") << QStringLiteral("id") << QStringLiteral("null");
        QTest::addRow("numeric name") << QStringLiteral("name") << QStringLiteral("5");
        QTest::addRow("numeric protocol") << QStringLiteral("protocol") << QStringLiteral("5");
        QTest::addRow("real latency") << QStringLiteral("latencyMs") << QStringLiteral("12.5");
        // No rounding or conversion: 443.0 is parsed as a floating-point number and refused,
        // though its value is whole.
        QTest::addRow("real port") << QStringLiteral("port") << QStringLiteral("443.0");
        QTest::addRow("text port") << QStringLiteral("port") << QStringLiteral("\"443\"");
        QTest::addRow("missing port") << QStringLiteral("port") << QStringLiteral("null");
        QTest::addRow("text latitude") << QStringLiteral("latitude") << QStringLiteral("\"50\"");
        QTest::addRow("tags not a list") << QStringLiteral("tags") << QStringLiteral("\"a\"");
        QTest::addRow("numeric favourite") << QStringLiteral("isFavorite") << QStringLiteral("1");
        // The profile is kept as a string holding JSON, so a JSON object in its place is a wrong
        // type.
        QTest::addRow("numeric profile") << QStringLiteral("xrayProfileJson") << QStringLiteral("{}");
    }
    void wrongTypesFail()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Json object = minimalObject();
        // The value is parsed as JSON, so null becomes a real null and a quoted 443 becomes a
        // string. The assignment replaces the key or adds it.
        object[key.toStdString()] = Json::parse(value.toStdString());
        QVERIFY_THROWS_EXCEPTION(TypeError, VpnServer::fromJson(object));
    }

    void integerLatitudeIsAccepted()
    {
        Json object = minimalObject();
        // A whole number is widened to a double here; the opposite direction, a real number for an
        // integer field, throws.
        object["latitude"] = 50;
        QCOMPARE(VpnServer::fromJson(object).latitude, 50.0);
    }

    void copyWith()
    {
        const VpnServer server = fullServer();
        QCOMPARE(server.copyWith({}), server);
        QCOMPARE(server.copyWith({.latencyMs = 120}).latencyMs, 120);
        // An absent latency in the patch means keep the old one, so removing it needs a flag of
        // its own. The flag wins over the 120 given with it.
        QCOMPARE(server.copyWith({.clearLatency = true, .latencyMs = 120}).latencyMs, std::nullopt);
        const VpnServer geo = server.copyWith({.city = QStringLiteral("Berlin"),
                                               .ipAddress = QStringLiteral("198.51.100.1"),
                                               .isFavorite = false,
                                               .latitude = 1.5,
                                               .longitude = 2.5});
        QCOMPARE(geo.city, QStringLiteral("Berlin"));
        QCOMPARE(geo.ipAddress, QStringLiteral("198.51.100.1"));
        QCOMPARE(geo.isFavorite, false);
        QCOMPARE(geo.latitude, 1.5);
        QCOMPARE(geo.longitude, 2.5);
        // Fields the patch does not name keep their old values.
        QCOMPARE(geo.name, server.name);
        QCOMPARE(geo.latencyMs, server.latencyMs);
    }

    void displayLocation()
    {
        VpnServer server = fullServer();
        QCOMPARE(server.displayLocation(), QStringLiteral("Frankfurt am Main"));
        // An empty city still counts as set and is shown as it is. The fallback to the country
        // name, and then to the code in capitals, starts once the optional itself is reset.
        server.city = QString();
        QCOMPARE(server.displayLocation(), QString());
        server.city.reset();
        QCOMPARE(server.displayLocation(), QStringLiteral("Германия"));
        server.countryName.reset();
        QCOMPARE(server.displayLocation(), QStringLiteral("DE"));
    }

    void bypass_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("loadLabel");
        QTest::addColumn<bool>("bypass");
        QTest::addRow("plain") << QStringLiteral("Frankfurt") << QStringList() << QStringLiteral("Low Load") << false;
        // The name and label say nothing about bypass here, so the tag alone decides.
        QTest::addRow("tag") << QStringLiteral("Frankfurt") << QStringList{QStringLiteral("bypass")} << QString()
                             << true;
        // Tags are matched exactly, whereas the label with the same capital, two rows below, does
        // match.
        QTest::addRow("tag with capital")
            << QStringLiteral("Frankfurt") << QStringList{QStringLiteral("Bypass")} << QString() << false;
        QTest::addRow("label ОБХОД") << QStringLiteral("Frankfurt") << QStringList() << QStringLiteral("ОБХОД") << true;
        QTest::addRow("label with capital")
            << QStringLiteral("Frankfurt") << QStringList() << QStringLiteral("Bypass") << true;
        QTest::addRow("name upper-case Cyrillic")
            << QStringLiteral("Германия ОБХОД") << QStringList() << QString() << true;
        // The name contains the searched word as part of a longer one, so a plain substring search
        // would wrongly report a bypass.
        QTest::addRow("without bypass") << QStringLiteral("Германия без обхода") << QStringList() << QString() << false;
    }
    void bypass()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, tags);
        QFETCH(QString, loadLabel);
        QFETCH(bool, bypass);
        VpnServer server = fullServer();
        // All three inputs are overwritten so that nothing from fullServer affects the answer.
        server.name = name;
        server.tags = tags;
        server.loadLabel = loadLabel;
        QCOMPARE(server.isBypass(), bypass);
        // A bypass server shows one fixed label whatever is stored: a stored Bypass is shown as
        // ОБХОД, while Low Load on an ordinary server stays.
        QCOMPARE(server.displayLoadLabel(), bypass ? QStringLiteral("ОБХОД") : loadLabel);
    }

    void latencyLabel()
    {
        // Zero is a measured latency and must not be taken for a missing one, which shows a dash.
        QCOMPARE(fullServer().copyWith({.latencyMs = 0}).latencyLabel(), QStringLiteral("0 ms"));
        QCOMPARE(fullServer().latencyLabel(), QStringLiteral("87 ms"));
    }
};

QTEST_GUILESS_MAIN(TestVpnServer)
#include "tst_vpn_server.moc"
