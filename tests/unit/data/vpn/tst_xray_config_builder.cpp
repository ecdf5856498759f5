/*
 * Pins the exact JSON text that the Xray configuration builder makes from a server's share link
 * and the application settings, and the fields a VLESS link is split into. The builder cases wrap
 * a link with serverWithLink, pass it to the builder and compare the result with a fixture on disk
 * or with compact JSON written beside the link. Because text is compared rather than parsed
 * values, the order of keys counts as much as their content. Links that cannot be used must end in
 * an AppError with a fixed display text.
 */
#include "core/utils/app_error.h"
#include "core/utils/json.h"
#include "data/vpn/config/xray_config_builder.h"
#include "data/vpn/profile/vless_profile.h"
#include "test_data.h"

#include <QFile>
#include <QtTest>

using namespace pelq;

using pelq::test::serverWithLink;

namespace {

// Shared by wholeConfiguration and unrelatedSettingsChangeNothing, so a change to any parameter
// here affects every fixture whose name starts with "config_".
const QString kRealityLink = QStringLiteral(
    "vless://0c8b7f7e-1a2b-4c3d-9e8f-123456789abc@de1.example.net:443?type=tcp&security=reality&pbk=PUBKEY"
    "&sid=6ba85179&fp=chrome&sni=www.microsoft.com&flow=xtls-rprx-vision&spx=%2F#Germany");
// The payload is base64, so it cannot be edited in place. Rows that should stay readable go
// through vmessPayloadLink instead.
const QString kVmessLink = QStringLiteral(
    "vmess://eyJ2IjogIjIiLCAicHMiOiAi0J3QuNC00LXRgNC70LDQvdC00YsiLCAiYWRkIjogInZtLmV4YW1wbGUuY29tIiwgInBvcnQiOiAiNDQz"
    "IiwgImlkIjogIjVmMGMxZDJlLTNhNGItNGM1ZC04ZTZmLTdhOGI5YzBkMWUyZiIsICJhaWQiOiAiMCIsICJzY3kiOiAiYXV0byIsICJuZXQiOiAi"
    "d3MiLCAidHlwZSI6ICJub25lIiwgImhvc3QiOiAiY2RuLmV4YW1wbGUuY29tIiwgInBhdGgiOiAiL3ZtIiwgInRscyI6ICJ0bHMiLCAic25pIjog"
    "IiIsICJhbHBuIjogImgyIiwgImZwIjogImNocm9tZSJ9");

// Trims only the expected side, so a final newline in a fixture does no harm, while stray
// whitespace around the builder's own output still fails the comparison.
QString fixture(const QString &name)
{
    // PELQ_VPN_FIXTURES has to be a string literal from the build, because it is joined to
    // "/builder/" at compile time.
    QFile file(QStringLiteral(PELQ_VPN_FIXTURES "/builder/") + name + QStringLiteral(".json"));
    // Ends the whole test program instead of returning an empty string, which would show up as a
    // confusing mismatch in the caller.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(file.readAll()).trimmed();
}

QString vmessPayloadLink(const char *payloadJson)
{
    return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray(payloadJson).toBase64());
}

}  // namespace

// QtTest calls a slot once for each row added by the slot of the same name ending in "_data".
// QFETCH looks columns up by name at run time, so a renamed column has to be changed in both
// places.
class TestXrayConfigBuilder : public QObject {
    Q_OBJECT
private slots:
    void wholeConfiguration_data()
    {
        QTest::addColumn<AppSettings>("settings");
        QTest::addColumn<QString>("expected");

        QTest::newRow("defaults") << AppSettings{} << QStringLiteral("config_proxy_defaults");
        // Designated initialisers must follow the declaration order of the struct's fields, so a
        // new setting has to be inserted at its proper place in these lists.
        QTest::newRow("tun, no kill switch, no dns leak protection")
            << AppSettings{}.copyWith({.connectionMode = ConnectionMode::tun,
                                       .dnsLeakProtection = false,
                                       .dnsMode = DnsMode::quad9,
                                       .killSwitch = false})
            << QStringLiteral("config_tun_unprotected");
        QTest::newRow("ipv6 protection off, system dns, logging")
            << AppSettings{}.copyWith({.dnsMode = DnsMode::system, .ipv6Protection = false, .loggingEnabled = true})
            << QStringLiteral("config_ipv6_off_system_dns");
    }
    void wholeConfiguration()
    {
        QFETCH(AppSettings, settings);
        QFETCH(QString, expected);
        // Compares the complete text, so indentation and key order are fixed too, not just the
        // values.
        QCOMPARE(XrayConfigBuilder().build(serverWithLink(kRealityLink), settings), fixture(expected));
    }

    // Settings that do not reach the configuration leave it as it is.
    void unrelatedSettingsChangeNothing()
    {
        // Changes four settings at once and expects the very fixture used by the "defaults" row.
        // If one of them starts to influence the configuration, it belongs in
        // wholeConfiguration_data instead.
        const AppSettings other = AppSettings{}.copyWith({.autoConnect = true,
                                                          .autoUpdateSubscription = false,
                                                          .launchAtStartup = true,
                                                          .subscriptionUrl = QStringLiteral("https://sub.example/x")});
        QCOMPARE(XrayConfigBuilder().build(serverWithLink(kRealityLink), other),
                 fixture(QStringLiteral("config_proxy_defaults")));
    }

    void proxyOutbound_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");

        // The alpn value decodes to "h2,http/1.1", a comma-separated list, and flow is present but
        // empty, which is a different input from a link without flow.
        QTest::newRow("vless tls with alpn, empty flow") << QStringLiteral(
            "vless://Mixed-Case-Id@Example.COM:443?type=tcp&security=tls&sni=sni.example.com&fp=firefox"
            "&alpn=h2%2Chttp%2F1.1&flow=&packetEncoding=xudp#Name")
                                                         << QStringLiteral("outbound_vless_tls_alpn");
        QTest::newRow("upper-case scheme, reality without key")
            << QStringLiteral("VLESS://abc@reality.example.net:8443?security=reality")
            << QStringLiteral("outbound_vless_reality_no_key");
        // One round of decoding turns the path into "%2Fws%3Fed%3D2048" and a second one into
        // "/ws?ed=2048". The id holds an escaped "@" (user%40home), which must not be taken for
        // the separator before the host.
        QTest::newRow("ws with host and sni, path encoded twice")
            << QStringLiteral("vless://user%40home@203.0.113.7:443?type=ws&security=tls&host=cdn.example.com"
                              "&sni=real.example.com&path=%252Fws%253Fed%253D2048")
            << QStringLiteral("outbound_vless_ws_host_sni");
        QTest::newRow("grpc") << QStringLiteral(
            "vless://g@grpc.example.org:2053?type=grpc&serviceName=tunnel&security=none")
                              << QStringLiteral("outbound_vless_grpc");
        // The address contains colons itself, so the port can only be found after the closing
        // bracket.
        QTest::newRow("ipv6 in brackets, ws without path")
            << QStringLiteral("vless://v6@[2001:db8::1]:443?type=ws") << QStringLiteral("outbound_vless_ipv6_ws");
        // The password decodes to "p@ss:w/rd", whose characters would all act as separators if the
        // link were decoded before being split. The fragment is unescaped non-ASCII text.
        QTest::newRow("trojan without port, encoded password, sni and transport")
            << QStringLiteral("trojan://p%40ss%3Aw%2Frd@Trojan.Example.com?sni=other.example&type=ws#Мой сервер")
            << QStringLiteral("outbound_trojan");
        QTest::newRow("vmess ws tls") << kVmessLink << QStringLiteral("outbound_vmess_ws_tls");
    }
    void proxyOutbound()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        // Parses the full configuration and prints just its first outbound again. This also fixes
        // the position: the proxy must stay at index 0, since Xray sends traffic that matches no
        // routing rule to the first outbound.
        const Json config = json::parse(XrayConfigBuilder().build(serverWithLink(link), AppSettings{}));
        QCOMPARE(json::indented(config["outbounds"][0]), fixture(expected));
    }

    // Panels write trojan links with an IP address: the certificate's name comes from "sni".
    void trojanServerName_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("streamCompact");
        QTest::newRow("sni") << QStringLiteral(
            "trojan://pw@203.0.113.5:443?security=tls&sni=t.example.com&fp=chrome&alpn=h2#T")
                             << QStringLiteral(
                                    R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"t.example.com",)"
                                    R"("allowInsecure":false,"fingerprint":"chrome","alpn":["h2"]}})");
        // With no parameters at all the link still gets TLS, with the host as server name. The
        // fingerprint and alpn keys are left out rather than written empty.
        QTest::newRow("no sni: the host")
            << QStringLiteral("trojan://pw@t.example.com:443")
            << QStringLiteral(R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"t.example.com",)"
                              R"("allowInsecure":false}})");
        // Here "peer" supplies the server name in place of "sni", and allowInsecure=1 becomes the
        // JSON value true.
        QTest::newRow("peer, insecure, grpc")
            << QStringLiteral(
                   "trojan://pw@203.0.113.5:8443?peer=p.example.com&allowInsecure=1&type=grpc&serviceName=svc")
            << QStringLiteral(
                   R"({"network":"grpc","security":"tls","tlsSettings":{"serverName":"p.example.com","allowInsecure":true},)"
                   R"("grpcSettings":{"serviceName":"svc"}})");
    }
    void trojanServerName()
    {
        QFETCH(QString, link);
        const Json config = json::parse(XrayConfigBuilder().build(serverWithLink(link), AppSettings{}));
        // QTEST fetches the expected column itself, which is why streamCompact has no QFETCH
        // above.
        QTEST(json::compact(config["outbounds"][0]["streamSettings"]), "streamCompact");
    }

    void vmessPayloadForms_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expectedCompact");

        // The port and aid are JSON numbers here. For grpc the path "svc" becomes the service
        // name, and with both sni and host given the server name is s.example, not h.example.
        QTest::newRow("numbers, grpc service from path, sni wins")
            << vmessPayloadLink(R"({"add":"a.example","port":8443,"id":"u","aid":2,"scy":"aes-128-gcm","net":"grpc",)"
                                R"("path":"svc","tls":"tls","sni":"s.example","host":"h.example"})")
            << QStringLiteral(
                   R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"a.example","port":8443,)"
                   R"("users":[{"id":"u","alterId":2,"security":"aes-128-gcm"}]}]},"streamSettings":{"network":"grpc",)"
                   R"("security":"tls","tlsSettings":{"serverName":"s.example"},"grpcSettings":{"serviceName":"svc"}}})");
        // The port is text and must come out as the number 80. Missing aid, scy and net give 0,
        // "auto" and "tcp", and an empty tls leaves out the security keys.
        QTest::newRow("plain tcp, defaults")
            << vmessPayloadLink(R"({"add":"b.example","port":"80","id":"u","tls":""})")
            << QStringLiteral(
                   R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"b.example","port":80,)"
                   R"("users":[{"id":"u","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"tcp"}})");
    }
    void vmessPayloadForms()
    {
        QFETCH(QString, link);
        QFETCH(QString, expectedCompact);
        // Calls buildOutbound directly, so the settings and the rest of the configuration play no
        // part.
        QCOMPARE(json::compact(XrayConfigBuilder().buildOutbound(serverWithLink(link))), expectedCompact);
    }

    // A link that cannot become a tunnel fails the build; nothing may fall back to a direct
    // "proxy" outbound.
    void buildFailures_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("displayText");

        const QString invalidVless = QStringLiteral("FormatException: Invalid VLESS URI");
        const QString invalidVmess = QStringLiteral("FormatException: Invalid VMess URI");
        QTest::newRow("vless without @") << QStringLiteral("vless://host.example:443?type=ws") << invalidVless;
        QTest::newRow("vless without port") << QStringLiteral("vless://id@host.example?type=ws") << invalidVless;
        QTest::newRow("vless bad port") << QStringLiteral("vless://id@host.example:44x3") << invalidVless;
        // "ZZ" is not a pair of hexadecimal digits.
        QTest::newRow("vless bad escape in query")
            << QStringLiteral("vless://id@host.example:443?path=%ZZ") << invalidVless;
        // These escapes are well formed, but E0 opens a three-byte UTF-8 sequence and only two
        // bytes follow, so the id cannot be decoded to text.
        QTest::newRow("vless bad escape in id") << QStringLiteral("vless://%E0%A4@host.example:443") << invalidVless;
        QTest::newRow("vmess not base64") << QStringLiteral("vmess://not*base64!") << invalidVmess;
        QTest::newRow("vmess not json") << vmessPayloadLink("hello") << invalidVmess;
        QTest::newRow("vmess without address") << vmessPayloadLink(R"({"port":443,"id":"u"})") << invalidVmess;
        QTest::newRow("vmess with a bad port")
            << vmessPayloadLink(R"({"add":"a","port":"x","id":"u"})") << invalidVmess;
        QTest::newRow("shadowsocks") << QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@ss.example:8388#SS")
                                     << QStringLiteral(
                                            "Bad state: Протокол «ss» не поддерживается. Выберите другой сервер.");
        // The scheme is written with a capital letter, yet the message must show it in lower case.
        QTest::newRow("unknown scheme")
            << QStringLiteral("Hysteria2://pw@h.example:443")
            << QStringLiteral("Bad state: Протокол «hysteria2» не поддерживается. Выберите другой сервер.");
        QTest::newRow("sing-box placeholder")
            << QStringLiteral("singbox-profile://3f1c")
            << QStringLiteral(
                   "Bad state: Этот сервер задан профилем «singbox», который ядро Xray не может использовать. "
                   "Выберите другой сервер.");
        QTest::newRow("no link") << QString()
                                 << QStringLiteral("Bad state: Ссылка сервера не распознана. Выберите другой сервер.");
        // An expected text ending in ": " is matched as a prefix by buildFailures, so the wording
        // after it is left open.
        QTest::newRow("trojan bad port") << QStringLiteral("trojan://pw@host.example:99999x")
                                         << QStringLiteral("FormatException: ");
    }
    void buildFailures()
    {
        QFETCH(QString, link);
        QFETCH(QString, displayText);
        try {
            const QString config = XrayConfigBuilder().build(serverWithLink(link), AppSettings{});
            // Reached only if build did not throw. QFAIL then records the failure with the start
            // of the unexpected configuration.
            QFAIL(qPrintable(QStringLiteral("built a configuration: ") + config.left(200)));
        } catch (const AppError &error) {
            if (displayText.endsWith(QLatin1String(": ")))
                QVERIFY2(error.displayText().startsWith(displayText), qPrintable(error.displayText()));
            else
                QCOMPARE(error.displayText(), displayText);
        }
    }

    void vlessPrecedence()
    {
        // Gives both spellings of two parameters: sid wins over shortId and pbk over publicKey.
        // The sni wins although host stands before it in the link, so the choice goes by name, not
        // by position. In the query "n+1" becomes "n 1", while the address keeps its capitals.
        const auto profile = VlessProfile::fromUri(QStringLiteral(
            "vless://ID%20x@Host.Example:443?sid=a&shortId=b&pbk=k1&publicKey=k2&host=h.example&type=ws&sni=s.example"
            "&spx=%2Fpath&serviceName=n+1&encryption=zero"));
        QVERIFY(profile);
        QCOMPARE(profile->id, QStringLiteral("ID x"));
        QCOMPARE(profile->address, QStringLiteral("Host.Example"));
        QCOMPARE(profile->shortId, QStringLiteral("a"));
        QCOMPARE(profile->publicKey, QStringLiteral("k1"));
        QCOMPARE(profile->sni, QStringLiteral("s.example"));
        QCOMPARE(profile->host, QStringLiteral("h.example"));
        QCOMPARE(profile->spiderX, QStringLiteral("/path"));
        QCOMPARE(profile->serviceName, QStringLiteral("n 1"));
        QCOMPARE(profile->encryption, QStringLiteral("zero"));

        // With the preferred names absent, shortId and publicKey are used and host fills in for
        // sni. Network and security fall back to "tcp" and "none".
        const auto fallbacks =
            VlessProfile::fromUri(QStringLiteral("vless://i@h:1?shortId=b&publicKey=k2&host=h.example"));
        QVERIFY(fallbacks);
        QCOMPARE(fallbacks->shortId, QStringLiteral("b"));
        QCOMPARE(fallbacks->publicKey, QStringLiteral("k2"));
        QCOMPARE(fallbacks->sni, QStringLiteral("h.example"));
        QCOMPARE(fallbacks->network, QStringLiteral("tcp"));
        QCOMPARE(fallbacks->security, QStringLiteral("none"));

        // A foreign scheme yields no profile rather than an exception.
        QCOMPARE(VlessProfile::fromUri(QStringLiteral("trojan://i@h:1")), std::nullopt);
    }
};

// No GUI application is created, so the test runs without a display. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestXrayConfigBuilder)
#include "tst_xray_config_builder.moc"
