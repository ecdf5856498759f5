/*
 * Checks how the settings model is written to JSON, read back and copied. Reading tests are
 * table-driven: a slot ending in _data fills the rows, and Qt Test runs its partner once per row.
 * Results are compared as compact JSON text, so key order counts as well as values. Null values
 * and unknown names fall back to defaults, while most values of a wrong JSON type must throw
 * TypeError.
 */
#include "core/utils/app_error.h"
#include "domain/models/app_settings.h"

#include <QtTest>

using namespace pelq;

class TestAppSettings : public QObject {
    Q_OBJECT
private slots:
    void defaultsWriteTwelveKeysInOrder()
    {
        // The whole text is compared, so a renamed key, a moved key or a changed default fails
        // here.
        QCOMPARE(json::compact(AppSettings{}.toJson()),
                 QStringLiteral(R"({"subscriptionUrl":"","vpnEngine":"xrayCore","autoUpdateSubscription":true,)"
                                R"("subscriptionRefreshHours":6,"launchAtStartup":false,"autoConnect":false,)"
                                R"("dnsMode":"cloudflare","connectionMode":"proxy","killSwitch":true,)"
                                R"("ipv6Protection":true,"dnsLeakProtection":true,"loggingEnabled":false})"));
    }

    void roundTrip()
    {
        // The ten fields set here all differ from their defaults, so one that toJson or fromJson
        // drops comes back changed and fails the comparison. Designated initialisers must follow
        // the declaration order of the members, so keep their order when adding one.
        const AppSettings settings = AppSettings{}.copyWith({.autoConnect = true,
                                                             .autoUpdateSubscription = false,
                                                             .connectionMode = ConnectionMode::tun,
                                                             .dnsLeakProtection = false,
                                                             .dnsMode = DnsMode::quad9,
                                                             .ipv6Protection = false,
                                                             .killSwitch = false,
                                                             .launchAtStartup = true,
                                                             .loggingEnabled = true,
                                                             .subscriptionUrl = QStringLiteral("https://h/x")});
        QCOMPARE(AppSettings::fromJson(settings.toJson()), settings);
        // Run on non-default values, so a copyWith that fell back to defaults for absent fields
        // would fail.
        QCOMPARE(settings.copyWith({}), settings);
    }

    void reading_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");  // compact JSON after reading
        // Taken from the model itself; the literal text of the defaults is pinned once, in
        // defaultsWriteTwelveKeysInOrder.
        const QString defaults = json::compact(AppSettings{}.toJson());
        QTest::addRow("empty object") << QStringLiteral("{}") << defaults;
        QTest::addRow("nulls give defaults")
            << QStringLiteral(R"({"killSwitch":null,"subscriptionUrl":null})") << defaults;
        // The name is accepted without an error but is written back as xrayCore, so it does not
        // survive a read and write.
        QTest::addRow("singBox reads as xrayCore") << QStringLiteral(R"({"vpnEngine":"singBox"})") << defaults;
        QTest::addRow("unknown engine") << QStringLiteral(R"({"vpnEngine":"wireguard"})") << defaults;
        QTest::addRow("dns name is case-sensitive") << QStringLiteral(R"({"dnsMode":"Google"})") << defaults;
        // A number is tolerated here and gives the default, unlike vpnEngine, where a number
        // throws (see wrongTypesFail_data).
        QTest::addRow("numeric connection mode") << QStringLiteral(R"({"connectionMode":1})") << defaults;
        QTest::addRow("extra keys ignored") << QStringLiteral(R"({"extra":[1,2]})") << defaults;
        // The key is part of the replaced text so that no other 6 in the JSON could be changed by
        // accident.
        QTest::addRow("refresh hours kept")
            << QStringLiteral(R"({"subscriptionRefreshHours":12})")
            << QString(defaults).replace(QStringLiteral("\"subscriptionRefreshHours\":6"),
                                         QStringLiteral("\"subscriptionRefreshHours\":12"));
        QTest::addRow("google and tun") << QStringLiteral(R"({"dnsMode":"google","connectionMode":"tun"})")
                                        << QString(defaults)
                                               .replace(QStringLiteral("cloudflare"), QStringLiteral("google"))
                                               .replace(QStringLiteral("\"proxy\""), QStringLiteral("\"tun\""));
    }
    void reading()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        // Writing the result out again makes the filled-in defaults visible to the comparison.
        QCOMPARE(json::compact(AppSettings::fromJson(json::parse(stored)).toJson()), expected);
    }

    void wrongTypesFail_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addRow("numeric url") << QStringLiteral(R"({"subscriptionUrl":5})");
        QTest::addRow("numeric engine") << QStringLiteral(R"({"vpnEngine":1})");
        QTest::addRow("text flag") << QStringLiteral(R"({"killSwitch":"true"})");
        QTest::addRow("real refresh hours") << QStringLiteral(R"({"subscriptionRefreshHours":6.5})");
        // The JSON parser keeps 6.0 as a floating-point number, so it is refused even though its
        // value is whole.
        QTest::addRow("6.0 is not an integer") << QStringLiteral(R"({"subscriptionRefreshHours":6.0})");
        QTest::addRow("numeric auto-connect") << QStringLiteral(R"({"autoConnect":0})");
    }
    void wrongTypesFail()
    {
        QFETCH(QString, stored);
        // Passes for TypeError alone; a parse error of another type, from a malformed row, would
        // fail the test.
        QVERIFY_THROWS_EXCEPTION(TypeError, AppSettings::fromJson(json::parse(stored)));
    }

    void dnsAddresses()
    {
        QCOMPARE(dnsPrimaryAddress(DnsMode::cloudflare), QStringLiteral("1.1.1.1"));
        QCOMPARE(dnsSecondaryAddress(DnsMode::cloudflare), QStringLiteral("1.0.0.1"));
        QCOMPARE(dnsPrimaryAddress(DnsMode::google), QStringLiteral("8.8.8.8"));
        QCOMPARE(dnsSecondaryAddress(DnsMode::google), QStringLiteral("8.8.4.4"));
        QCOMPARE(dnsPrimaryAddress(DnsMode::quad9), QStringLiteral("9.9.9.9"));
        QCOMPARE(dnsSecondaryAddress(DnsMode::quad9), QStringLiteral("149.112.112.112"));
        // The order of the names is compared too.
        QCOMPARE(dnsModeNames(), QStringList({QStringLiteral("cloudflare"), QStringLiteral("google"),
                                              QStringLiteral("quad9"), QStringLiteral("system")}));
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
