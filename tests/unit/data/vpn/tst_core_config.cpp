/*
 * Checks how a server entry, app settings and a core version become the JSON configuration the
 * core runs, and which inputs are refused instead. Share links, panel bodies and stored profiles
 * go through CoreConfig::build or CoreConfig::text, and the result is compared with fixture files
 * or inline JSON. Failure cases expect AppError or StateError with given texts. The helpers below
 * make servers, payloads and settings tables that several tests share, partly by row position. A
 * few tests call nestFlatOutbounds, stripGeoRules, CoreInfo and VlessProfile directly.
 */
#include "core/utils/app_error.h"
#include "core/utils/json.h"
#include "data/subscription/remnawave_format_parser.h"
#include "data/vpn/config/core_config.h"
#include "data/vpn/config/provider_profile.h"
#include "data/vpn/config/vless_profile.h"
#include "test_data.h"

#include <QFile>
#include <QtTest>

using namespace pelq;
using namespace Qt::StringLiterals;

using pelq::test::serverWithLink;

namespace {

// Baseline server of the suite: the whole-configuration fixtures are built from it, and other body
// kinds are compared with what it yields. Changing a parameter here means changing those fixtures
// too.
const QString kRealityLink = QStringLiteral(
    "vless://0c8b7f7e-1a2b-4c3d-9e8f-123456789abc@de1.example.net:443?type=tcp&security=reality&pbk=PUBKEY"
    "&sid=6ba85179&fp=chrome&sni=www.microsoft.com&flow=xtls-rprx-vision&spx=%2F#Germany");
// Used by three tests: its outbound must match the outbound_vmess_ws_tls fixture, it is one of the
// body kinds, and it must also build for V2Ray 4. A new payload has to keep all three true.
const QString kVmessLink = QStringLiteral(
    "vmess://eyJ2IjogIjIiLCAicHMiOiAi0J3QuNC00LXRgNC70LDQvdC00YsiLCAiYWRkIjogInZtLmV4YW1wbGUuY29tIiwgInBvcnQiOiAiNDQz"
    "IiwgImlkIjogIjVmMGMxZDJlLTNhNGItNGM1ZC04ZTZmLTdhOGI5YzBkMWUyZiIsICJhaWQiOiAiMCIsICJzY3kiOiAiYXV0byIsICJuZXQiOiAi"
    "d3MiLCAidHlwZSI6ICJub25lIiwgImhvc3QiOiAiY2RuLmV4YW1wbGUuY29tIiwgInBhdGgiOiAiL3ZtIiwgInRscyI6ICJ0bHMiLCAic25pIjog"
    "IiIsICJhbHBuIjogImgyIiwgImZwIjogImNocm9tZSJ9");

// The core that build() assumes when a test names none, so expectations without an explicit core
// hold for Xray.
const CoreInfo kXray{CoreInfo::Kind::xray, QStringLiteral("25.1.30")};
const CoreInfo kV2ray4{CoreInfo::Kind::v2ray, QStringLiteral("4.34.0")};

// PELQ_VPN_FIXTURES is joined to "/" as adjacent literals, so the build must define it as a string
// literal, not as a variable. The folder picks the fixture set: "builder" by default, "profiles"
// for provider profiles.
QString fixture(const QString &name, const char *folder = "builder")
{
    QFile file(QStringLiteral(PELQ_VPN_FIXTURES "/") + QLatin1String(folder) + u'/' + name + QStringLiteral(".json"));
    // qFatal ends the whole test program, so a wrong fixture name can't pass for an ordinary
    // mismatch against an empty string.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    // Trimming lets a fixture end in a newline. Everything inside the text still counts, including
    // indentation and key order, because callers compare strings and not parsed JSON.
    return QString::fromUtf8(file.readAll()).trimmed();
}

// Lets a test write a VMess payload as readable JSON, or as deliberately wrong text, and get the
// link form of it. The text is encoded as given, with no check that it is JSON.
QString vmessPayloadLink(const char *payloadJson)
{
    return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray(payloadJson).toBase64());
}

// Shorthand for tests that look at one part of the configuration. It catches nothing, so the
// refusal tests see the exceptions of CoreConfig::build directly.
Json build(const VpnServer &server, const AppSettings &settings = {}, const CoreInfo &core = kXray)
{
    return CoreConfig::build(server, settings, core);
}

// The first server the real readers list for a body.
VpnServer readFirst(const QString &body)
{
    const VpnServerList servers = RemnawaveFormatParser().parse(body);
    // first() needs a non-empty list. A body the parser can't read stops the run here and shows
    // its first 80 characters.
    if (servers.isEmpty())
        qFatal("no server in %s", qPrintable(body.left(80)));
    return servers.first();
}

// A provider's profile with the client's proxy inbounds, as panels write them.
VpnServer profileServer(const QString &outbounds, const QString &routing = QString())
{
    // The link is only a placeholder with the xray-profile scheme; what matters to the build is
    // the profile text set next. The inbound tags "socks" and "http" are the ones the routing rows
    // of tunnelCheck refer to.
    VpnServer server = serverWithLink(QStringLiteral("xray-profile://x"));
    // A null routing leaves the "routing" key out, while "{}" writes an empty section, and tests
    // use both cases. An empty but non-null string would leave the key without a value and break
    // the JSON.
    server.xrayProfileJson = QStringLiteral(R"({"inbounds":[{"tag":"socks","port":10808,"protocol":"socks"},)"
                                            R"({"tag":"http","port":10809,"protocol":"http"}],"outbounds":)")
                             + outbounds + (routing.isNull() ? QString() : QStringLiteral(R"(,"routing":)") + routing)
                             + u'}';
    return server;
}

// Every body kind a panel sends, as its first server.
const QList<QPair<const char *, QString>> &bodies()
{
    // Order matters: olderStoredFormBuildsTheSame_data takes entries 2, 3 and 4 by index, so add
    // new kinds at the end. The list is static, which keeps the returned reference valid for the
    // callers' loops.
    static const QList<QPair<const char *, QString>> kBodies = {
        {"vmess link", kVmessLink},
        {"trojan link", QStringLiteral("trojan://pw@t.example.com:443?sni=t.example.com#T")},
        {"ss link", QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@ss.example:8388#SS")},
        {"sing-box entry",
         QStringLiteral(R"({"outbounds":[{"type":"vless","tag":"SB","server":"sb.example","server_port":443,)"
                        R"("uuid":"u","tls":{"enabled":true,"server_name":"sb.example"}}]})")},
        {"mihomo entry", QStringLiteral("proxies:\n  - name: MH\n    type: trojan\n    server: mh.example\n"
                                        "    port: 443\n    password: pw\n")},
        {"xray outbound without inbounds",
         QStringLiteral(R"({"remarks":"X","outbounds":[{"tag":"x","protocol":"vless","settings":)"
                        R"({"address":"x.example","port":443,"id":"u"}}]})")},
    };
    return kBodies;
}

const QList<QPair<const char *, AppSettings>> &settingsRows()
{
    // Rows are also picked by position: the first, with everything on, and the one at index 1,
    // with everything off, serve the stored-form and provider-profile tests. Fields a row does not
    // name keep the AppSettings defaults, as ipv6Protection and loggingEnabled do in the last row.
    static const QList<QPair<const char *, AppSettings>> kRows = {
        {"google, every protection, logging", AppSettings{}.copyWith({.dnsLeakProtection = true,
                                                                      .dnsMode = DnsMode::google,
                                                                      .ipv6Protection = true,
                                                                      .killSwitch = true,
                                                                      .loggingEnabled = true})},
        {"system dns, no protection", AppSettings{}.copyWith({.dnsLeakProtection = false,
                                                              .dnsMode = DnsMode::system,
                                                              .ipv6Protection = false,
                                                              .killSwitch = false,
                                                              .loggingEnabled = false})},
        {"quad9, leak rule only",
         AppSettings{}.copyWith({.dnsLeakProtection = true, .dnsMode = DnsMode::quad9, .killSwitch = false})},
    };
    return kRows;
}

// The parts of a configuration the settings shape, whatever the server.
Json settingsShaped(const Json &config)
{
    // The sections are read by key from a const value, which does not create absent ones, so the
    // configuration must already have routing, dns, log, inbounds and at least two outbounds.
    Json rules = config["routing"]["rules"];
    // Outbound 0 is left out because it belongs to the server and differs by design. Outbound 1 is
    // compared in full, and the others enter only through their number. Each inner pair starts
    // with a string, so the braces make a JSON object and not an array.
    return {{"log", config["log"]},
            {"dns", config["dns"]},
            {"inbounds", config["inbounds"]},
            {"rules", rules},
            {"direct", config["outbounds"][1]},
            {"outbounds", config["outbounds"].size()}};
}

}  // namespace

// Qt Test runs the private slots as tests. A slot named like a test plus "_data" is not a test
// itself: it fills the table first, and the test then runs once for each row. There is no init or
// cleanup slot, so a test must not count on what another one left behind.
class TestCoreConfig : public QObject {
    Q_OBJECT
private slots:
    void wholeConfiguration_data()
    {
        // QFETCH finds a column by this name and needs the same type, so a change here must be
        // repeated in the test function. The "expected" column holds a fixture name, not the
        // expected text.
        QTest::addColumn<AppSettings>("settings");
        QTest::addColumn<QString>("expected");

        // This fixture is also the reference of unrelatedSettingsChangeNothing, so a change in
        // defaults shows up in both tests.
        QTest::newRow("defaults") << AppSettings{} << QStringLiteral("config_proxy_defaults");
        QTest::newRow("tun, no kill switch, no dns leak protection")
            << AppSettings{}.copyWith({.connectionMode = ConnectionMode::tun,
                                       .dnsLeakProtection = false,
                                       .dnsMode = DnsMode::quad9,
                                       .killSwitch = false})
            << QStringLiteral("config_tun_unprotected");
        // connectionMode, dnsLeakProtection and killSwitch are not named, so this row also depends
        // on their defaults.
        QTest::newRow("ipv6 protection off, system dns, logging")
            << AppSettings{}.copyWith({.dnsMode = DnsMode::system, .ipv6Protection = false, .loggingEnabled = true})
            << QStringLiteral("config_ipv6_off_system_dns");
    }
    void wholeConfiguration()
    {
        QFETCH(AppSettings, settings);
        QFETCH(QString, expected);
        // Compares the full text, so an added key, a different key order or other indentation
        // fails as well as a wrong value.
        QCOMPARE(CoreConfig::text(serverWithLink(kRealityLink), settings, kXray), fixture(expected));
    }

    // Settings that do not reach the configuration leave it as it is.
    void unrelatedSettingsChangeNothing()
    {
        // None of these four fields may reach the core. The result is held against the same
        // fixture as untouched defaults, so a leak of one of them into the text fails the test.
        const AppSettings other = AppSettings{}.copyWith({.autoConnect = true,
                                                          .autoUpdateSubscription = false,
                                                          .launchAtStartup = true,
                                                          .subscriptionUrl = QStringLiteral("https://sub.example/x")});
        QCOMPARE(CoreConfig::text(serverWithLink(kRealityLink), other, kXray),
                 fixture(QStringLiteral("config_proxy_defaults")));
    }

    void proxyOutbound_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");

        // The alpn value decodes to "h2,http/1.1", two protocols in one parameter. The flow
        // parameter is present but empty, which is a different input from a link that has no flow
        // at all.
        QTest::newRow("vless tls with alpn, empty flow") << QStringLiteral(
            "vless://Mixed-Case-Id@Example.COM:443?type=tcp&security=tls&sni=sni.example.com&fp=firefox"
            "&alpn=h2%2Chttp%2F1.1&flow=&packetEncoding=xudp#Name")
                                                         << QStringLiteral("outbound_vless_tls_alpn");
        // The scheme has to be matched without regard to case, and a REALITY link without a public
        // key must still give an outbound instead of an exception.
        QTest::newRow("upper-case scheme, reality without key")
            << QStringLiteral("VLESS://abc@reality.example.net:8443?security=reality")
            << QStringLiteral("outbound_vless_reality_no_key");
        // The path takes two rounds of decoding: "%252Fws%253Fed%253D2048" becomes
        // "%2Fws%3Fed%3D2048" and then "/ws?ed=2048". In the user part "%40" stands for "@", which
        // written plainly could be taken for the separator before the host.
        QTest::newRow("ws with host and sni, path encoded twice")
            << QStringLiteral("vless://user%40home@203.0.113.7:443?type=ws&security=tls&host=cdn.example.com"
                              "&sni=real.example.com&path=%252Fws%253Fed%253D2048")
            << QStringLiteral("outbound_vless_ws_host_sni");
        QTest::newRow("grpc") << QStringLiteral(
            "vless://g@grpc.example.org:2053?type=grpc&serviceName=tunnel&security=none")
                              << QStringLiteral("outbound_vless_grpc");
        // The brackets keep the colons of the IPv6 address apart from the colon before port 443.
        QTest::newRow("ipv6 in brackets, ws without path")
            << QStringLiteral("vless://v6@[2001:db8::1]:443?type=ws") << QStringLiteral("outbound_vless_ipv6_ws");
        // The password decodes to "p@ss:w/rd", made of characters that would otherwise split the
        // link. A Trojan link may omit its port, unlike a VLESS link, which buildFailures refuses
        // without one.
        QTest::newRow("trojan without port, encoded password, sni and transport")
            << QStringLiteral("trojan://p%40ss%3Aw%2Frd@Trojan.Example.com?sni=other.example&type=ws#Мой сервер")
            << QStringLiteral("outbound_trojan");
        QTest::newRow("vmess ws tls") << kVmessLink << QStringLiteral("outbound_vmess_ws_tls");
    }
    void proxyOutbound()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        // Only outbound 0 is compared, since that is the server's place in the list; the rest is
        // covered by wholeConfiguration. The indented form matches how the fixtures are written.
        QCOMPARE(json::indented(build(serverWithLink(link))["outbounds"][0]), fixture(expected));
    }

    // Transports and schemes written in full, compactly.
    void proxyOutboundCompact_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expectedCompact");
        // The link has no sni, so the TLS serverName is taken from host: "cdn.example", not the
        // address "x.example". The path "%2Fx" is decoded to "/x".
        QTest::newRow("vless xhttp keeps its mode")
            << QStringLiteral(
                   "vless://u@x.example:443?type=xhttp&security=tls&path=%2Fx&host=cdn.example&mode=packet-up")
            << QStringLiteral(
                   R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"x.example","port":443,)"
                   R"("users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"xhttp","security":"tls",)"
                   R"("tlsSettings":{"serverName":"cdn.example"},"xhttpSettings":{"path":"/x","host":"cdn.example",)"
                   R"("mode":"packet-up"}}})");
        // The link names no security, yet the outbound gets TLS with the address as serverName.
        // Trojan also writes allowInsecure explicitly as false, which the VLESS row above does not
        // have.
        QTest::newRow("trojan xhttp keeps its mode")
            << QStringLiteral("trojan://pw@t.example:443?type=xhttp&path=%2Ft&mode=stream-one")
            << QStringLiteral(R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"t.example",)"
                              R"("port":443,"password":"pw"}]},"streamSettings":{"network":"xhttp","security":"tls",)"
                              R"("tlsSettings":{"serverName":"t.example","allowInsecure":false},)"
                              R"("xhttpSettings":{"path":"/t","mode":"stream-one"}}})");
        // The part before "@" holds method and password together, and the port follows in plain
        // text. The slash after the port and the empty plugin parameter must not stop the link
        // from being read.
        QTest::newRow("ss, method and password in base64")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@ss.example:8388/?plugin=#SS")
            << QStringLiteral(
                   R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{"address":"ss.example",)"
                   R"("port":8388,"method":"aes-256-gcm","password":"pass"}]},)"
                   R"("streamSettings":{"network":"tcp"}})");
        QTest::newRow("ss, the older all-base64 form")
            << QStringLiteral("ss://")
                   + QString::fromLatin1(QByteArray("chacha20-ietf-poly1305:p@s:s@h.example:1").toBase64())
            << QStringLiteral(
                   R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{"address":"h.example",)"
                   R"("port":1,"method":"chacha20-ietf-poly1305","password":"p@s:s"}]},)"
                   R"("streamSettings":{"network":"tcp"}})");
    }
    void proxyOutboundCompact()
    {
        QFETCH(QString, link);
        // QTEST compares with the named column directly, so that column needs no QFETCH. The
        // comparison is textual, which makes the key order part of the expectation.
        QTEST(json::compact(build(serverWithLink(link))["outbounds"][0]), "expectedCompact");
    }

    // Panels write trojan links with an IP address: the certificate's name comes from "sni".
    void trojanServerName_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("streamCompact");
        // The address is an IP, so serverName must be "t.example.com" from sni. The single alpn
        // value still becomes a list, ["h2"].
        QTest::newRow("sni") << QStringLiteral(
            "trojan://pw@203.0.113.5:443?security=tls&sni=t.example.com&fp=chrome&alpn=h2#T")
                             << QStringLiteral(
                                    R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"t.example.com",)"
                                    R"("allowInsecure":false,"fingerprint":"chrome","alpn":["h2"]}})");
        QTest::newRow("no sni: the host")
            << QStringLiteral("trojan://pw@t.example.com:443")
            << QStringLiteral(R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"t.example.com",)"
                              R"("allowInsecure":false}})");
        // The parameter peer does the work of sni here, and allowInsecure=1 turns into the JSON
        // value true. The gRPC service name goes into grpcSettings, while TLS stays as for the
        // other transports.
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
        QTEST(json::compact(build(serverWithLink(link))["outbounds"][0]["streamSettings"]), "streamCompact");
    }

    void vmessPayloadForms_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expectedCompact");

        // Port and aid are JSON numbers here, while the next row gives the port as a string; both
        // must end up as numbers. For gRPC the payload's path becomes serviceName, and serverName
        // is "s.example" from sni although host is also set.
        QTest::newRow("numbers, grpc service from path, sni wins")
            << vmessPayloadLink(R"({"add":"a.example","port":8443,"id":"u","aid":2,"scy":"aes-128-gcm","net":"grpc",)"
                                R"("path":"svc","tls":"tls","sni":"s.example","host":"h.example"})")
            << QStringLiteral(
                   R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"a.example","port":8443,)"
                   R"("users":[{"id":"u","alterId":2,"security":"aes-128-gcm"}]}]},"streamSettings":{"network":"grpc",)"
                   R"("security":"tls","tlsSettings":{"serverName":"s.example"},"grpcSettings":{"serviceName":"svc"}}})");
        // The string "80" becomes the number 80. With aid, scy and net absent the result has
        // alterId 0, security "auto" and network "tcp", and an empty tls leaves out both the
        // security key and tlsSettings.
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
        QCOMPARE(json::compact(build(serverWithLink(link))["outbounds"][0]), expectedCompact);
    }

    // A link that cannot become a tunnel fails the build; nothing may fall back to a direct
    // "proxy" outbound.
    void buildFailures_data()
    {
        // Expected texts are complete messages, except that one ending in ": " is checked only as
        // a prefix.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("displayText");

        const QString invalidVless = QStringLiteral("FormatException: Invalid VLESS URI");
        const QString invalidVmess = QStringLiteral("FormatException: Invalid VMess URI");
        QTest::newRow("vless without @") << QStringLiteral("vless://host.example:443?type=ws") << invalidVless;
        QTest::newRow("vless without port") << QStringLiteral("vless://id@host.example?type=ws") << invalidVless;
        QTest::newRow("vless bad port") << QStringLiteral("vless://id@host.example:44x3") << invalidVless;
        // "ZZ" is not hexadecimal, so a broken escape refuses the whole link; the bad path is not
        // passed on as written.
        QTest::newRow("vless bad escape in query")
            << QStringLiteral("vless://id@host.example:443?path=%ZZ") << invalidVless;
        // These escapes are valid hexadecimal but not valid UTF-8: 0xE0 opens a three-byte
        // character and only two bytes follow. An id that can't be decoded must not reach the
        // core.
        QTest::newRow("vless bad escape in id") << QStringLiteral("vless://%E0%A4@host.example:443") << invalidVless;
        QTest::newRow("vmess not base64") << QStringLiteral("vmess://not*base64!") << invalidVmess;
        // The base64 layer is fine here and the JSON layer fails, the reverse of the row before.
        // Both give the same message.
        QTest::newRow("vmess not json") << vmessPayloadLink("hello") << invalidVmess;
        QTest::newRow("vmess without address") << vmessPayloadLink(R"({"port":443,"id":"u"})") << invalidVmess;
        // A port in a string is accepted only if it is a number: "80" works in vmessPayloadForms,
        // "x" is refused.
        QTest::newRow("vmess with a bad port")
            << vmessPayloadLink(R"({"add":"a","port":"x","id":"u"})") << invalidVmess;
        QTest::newRow("ss without port") << QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@ss.example#SS")
                                         << QStringLiteral("FormatException: Invalid Shadowsocks URI");
        // The link says "Hysteria2" and the message "hysteria2", so the scheme is put in lower
        // case before it is shown.
        QTest::newRow("unknown scheme")
            << QStringLiteral("Hysteria2://pw@h.example:443")
            << QStringLiteral("Bad state: Протокол «hysteria2» не поддерживается. Выберите другой сервер.");
        // The link alone carries no outbound the core could run. The message names the kind by the
        // text before "-profile".
        QTest::newRow("sing-box placeholder")
            << QStringLiteral("singbox-profile://3f1c")
            << QStringLiteral(
                   "Bad state: Этот сервер задан профилем «singbox», который ядро Xray не может использовать. "
                   "Выберите другой сервер.");
        QTest::newRow("no link") << QString()
                                 << QStringLiteral("Bad state: Ссылка сервера не распознана. Выберите другой сервер.");
        // Ends in ": ", so only the kind of error is fixed and the detail after it may change.
        QTest::newRow("trojan bad port") << QStringLiteral("trojan://pw@host.example:99999x")
                                         << QStringLiteral("FormatException: ");
    }
    void buildFailures()
    {
        QFETCH(QString, link);
        QFETCH(QString, displayText);
        // Only AppError counts as a proper refusal; another exception type leaves the function and
        // fails the test. If build() returns, the test fails with the first 200 characters of what
        // it produced.
        try {
            const Json config = build(serverWithLink(link));
            QFAIL(qPrintable(QStringLiteral("built a configuration: ") + json::compact(config).left(200)));
        } catch (const AppError &error) {
            // An exact comparison is the normal case. The prefix form is for rows whose message
            // has a detail the table does not pin down.
            if (displayText.endsWith(QLatin1String(": ")))
                QVERIFY2(error.displayText().startsWith(displayText), qPrintable(error.displayText()));
            else
                QCOMPARE(error.displayText(), displayText);
        }
    }

    // Whatever body a server came from, the settings shape its configuration exactly as they
    // shape a VLESS link's.
    void everyBodyKindGetsTheSettings_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<AppSettings>("settings");
        // Crosses the tables: 6 body kinds and 3 settings rows give 18 test rows, named like "ss
        // link, quad9, leak rule only". An entry added to either table is covered without changes
        // here.
        for (const auto &[kind, body] : bodies()) {
            for (const auto &[name, settings] : settingsRows())
                QTest::addRow("%s, %s", kind, name) << body << settings;
        }
    }
    void everyBodyKindGetsTheSettings()
    {
        QFETCH(QString, body);
        QFETCH(AppSettings, settings);
        // The expectation is built in the same run from the REALITY link with the same settings,
        // so no fixture is involved. The test shows that body kinds agree with each other; the
        // values themselves are fixed by wholeConfiguration.
        const Json expected = settingsShaped(build(serverWithLink(kRealityLink), settings));
        const Json config = build(readFirst(body), settings);
        QCOMPARE(json::indented(settingsShaped(config)), json::indented(expected));
        // The server's outbound must be tagged "proxy" whatever the body called it: the sing-box
        // entry says "SB" and the Xray one "x".
        QCOMPARE(fromStd(config["outbounds"][0]["tag"].get<std::string>()), QStringLiteral("proxy"));
    }

    // Servers cached in the form the client stored before (a whole profile it built around
    // the outbound) build what the same servers read today build.
    void olderStoredFormBuildsTheSame_data()
    {
        QTest::addColumn<QString>("body");
        // The indexes follow the order of bodies(); the row names here are written by hand and
        // must be kept in step with it.
        QTest::newRow("ss link") << bodies().at(2).second;
        QTest::newRow("sing-box entry") << bodies().at(3).second;
        QTest::newRow("mihomo entry") << bodies().at(4).second;
    }
    void olderStoredFormBuildsTheSame()
    {
        QFETCH(QString, body);
        const VpnServer current = readFirst(body);
        VpnServer stored = current;
        // With the converted outbound cleared, the build has only the stored profile to work from,
        // as with an old cache entry. If it stayed set, the test could pass without touching the
        // older form.
        stored.xrayOutboundJson.reset();
        // An ss link's profile held the same outbound; it is made again from the link.
        const QString outbound =
            current.xrayOutboundJson.value_or(QStringLiteral(R"({"tag":"proxy","protocol":"shadowsocks"})"));
        // Parsing and writing again gives the indented text of a stored profile and stops the test
        // if the joined pieces are not valid JSON. The profile has its own log level, a single
        // inbound and the IPIfNonMatch strategy, none of which may show in the result.
        stored.xrayProfileJson = json::indented(json::parse(
            QStringLiteral(R"({"remarks":"old","log":{"loglevel":"none"},"inbounds":[{"listen":"127.0.0.1",)"
                           R"("port":10808,"protocol":"socks","settings":{"auth":"noauth","udp":true},"tag":"socks"}],)"
                           R"("outbounds":[)")
            + outbound
            + QStringLiteral(R"(,{"protocol":"freedom","tag":"direct"}],"routing":{"domainStrategy":"IPIfNonMatch",)"
                             R"("rules":[{"type":"field","inboundTag":["socks","http"],"outboundTag":"proxy"}]}})")));
        // What the reader stores now is the same server, the same id.
        const VpnServer readBack = VpnServer::fromJson(stored.toJson());
        // The id has to survive both the change of form and the trip through toJson and fromJson,
        // so a cached server is still recognised as the one read now.
        QCOMPARE(readBack.id, current.id);
        const AppSettings settings = settingsRows().first().second;
        // Compares whole configurations, not only the outbound, so leftovers of the old profile's
        // log, inbounds or routing would show up.
        QCOMPARE(json::indented(build(readBack, settings)), json::indented(build(current, settings)));
    }

    // A provider's own profile keeps its routing and DNS; the log level, the DNS-leak rule and
    // the IPv6 block are the settings'.
    void providerProfileKeepsItsRouting()
    {
        VpnServer server = serverWithLink(QStringLiteral("xray-profile://p"));
        // The two files in "profiles" are a pair: remnawave_in is the provider's profile and
        // remnawave_out the text expected from it with every protection and logging on. Edit them
        // together.
        server.xrayProfileJson = fixture(QStringLiteral("remnawave_in"), "profiles");
        const AppSettings settings = settingsRows().first().second;
        QCOMPARE(CoreConfig::text(server, settings, kXray), fixture(QStringLiteral("remnawave_out"), "profiles"));
        // These are the settings the provider's profile takes out of the user's hands. The list is
        // compared in order, DNS before Kill Switch.
        QCOMPARE(CoreConfig::settingsTheServerDecides(server), QStringList({u"DNS"_s, u"Kill Switch"_s}));

        // Without the protections only the API's rule comes before the profile's.
        const Json bare = build(server, settingsRows().at(1).second);
        QCOMPARE(fromStd(bare["log"]["loglevel"].get<std::string>()), u"none"_s);
        // Rule 0 is the API's, so index 1 must be the profile's own first rule. A protection rule
        // added in spite of the settings would push it further down and fail here.
        QCOMPARE(json::compact(bare["routing"]["rules"][1]),
                 QStringLiteral(R"({"type":"field","ip":["10.0.0.0/8"],"outboundTag":"direct"})"));
        QCOMPARE(bare["outbounds"].size(), 2u);
        // A plain link brings no routing or DNS of its own, so no setting is decided by the
        // server.
        QVERIFY(CoreConfig::settingsTheServerDecides(serverWithLink(kRealityLink)).isEmpty());
    }

    // A profile whose sections the core cannot read is refused, not run without the settings.
    void unreadableProfileRefused_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("not json") << QStringLiteral("{ not json: «профиль» ");
        QTest::newRow("not an object") << QStringLiteral("[1, 2]");
        // The text is valid JSON and an object, so it gets past the parser; the refusal has to
        // come from checking the section's type.
        QTest::newRow("routing of the wrong type")
            << QStringLiteral(R"({"inbounds":[{"protocol":"socks"}],"outbounds":[],"routing":5})");
        // The largest double is about 1.8e308, so 1e400 can't be held. It must end as a refusal
        // and not as an infinite or altered port.
        QTest::newRow("a number past a double")
            << QStringLiteral(R"({"outbounds":[{"protocol":"vless","port":1e400}]})");
        // Builds 300 arrays inside one another, brackets balanced, to check that depth ends in an
        // orderly refusal and not in exhausted stack space.
        QTest::newRow("nested too deep") << QString(300, u'[') + QString(300, u']');
    }
    void unreadableProfileRefused()
    {
        QFETCH(QString, profile);
        VpnServer server = serverWithLink(QStringLiteral("xray-profile://p"));
        server.xrayProfileJson = profile;
        // StateError is required by type, so a raw JSON library exception escaping from the build
        // would fail the test.
        QVERIFY_THROWS_EXCEPTION(StateError, build(server));
        VpnServer converted = serverWithLink(QStringLiteral("mihomo-profile://p"));
        // The same text is tried as a converted outbound, which is read from another field, so
        // both ways in must refuse it.
        converted.xrayOutboundJson = profile;
        QVERIFY_THROWS_EXCEPTION(StateError, build(converted));
    }

    // Servers written flat (as current Xray examples do) get the vnext/servers form.
    void flatOutboundsNested()
    {
        // Four cases in one list: flat VLESS, flat Trojan with an extra field, VMess already
        // nested, and freedom, which has no server address at all.
        Json config = json::parse(QByteArrayLiteral(
            R"({"outbounds":[{"tag":"proxy","protocol":"vless","settings":{"address":"a","port":443,"id":"u","flow":"xtls-rprx-vision"}},)"
            R"({"protocol":"trojan","settings":{"address":"t","port":1,"password":"p","email":"e"}},)"
            R"({"protocol":"vmess","settings":{"vnext":[{"address":"v","port":2,"users":[{"id":"x"}]}]}},)"
            R"({"protocol":"freedom","settings":{"domainStrategy":"UseIP"}}]})"));
        // Changes the configuration in place. For VLESS, address and port move into vnext[0], id
        // and flow into its users[0], and encryption "none" is added. Trojan moves as a whole into
        // servers[0], email included. The nested VMess and the freedom outbound must come out
        // unchanged, so running it on an already nested server does no harm.
        nestFlatOutbounds(config);
        QCOMPARE(
            json::compact(config["outbounds"]),
            QStringLiteral(
                R"([{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"a","port":443,)"
                R"("users":[{"id":"u","flow":"xtls-rprx-vision","encryption":"none"}]}]}},)"
                R"({"protocol":"trojan","settings":{"servers":[{"address":"t","port":1,"password":"p","email":"e"}]}},)"
                R"({"protocol":"vmess","settings":{"vnext":[{"address":"v","port":2,"users":[{"id":"x"}]}]}},)"
                R"({"protocol":"freedom","settings":{"domainStrategy":"UseIP"}}])"));
    }

    void domainStrategy_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // IPIfNonMatch and IPOnDemand make the core resolve names in order to match IP rules; AsIs
        // routes by the name as given. Only those two are rewritten, and another value such as
        // "UseIPv4" is kept.
        QTest::newRow("IPIfNonMatch") << QStringLiteral("IPIfNonMatch") << QStringLiteral("AsIs");
        QTest::newRow("IPOnDemand") << QStringLiteral("IPOnDemand") << QStringLiteral("AsIs");
        QTest::newRow("AsIs") << QStringLiteral("AsIs") << QStringLiteral("AsIs");
        QTest::newRow("other") << QStringLiteral("UseIPv4") << QStringLiteral("UseIPv4");
    }
    void domainStrategy()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        // The rules list is empty on purpose: the strategy has to be rewritten even when there is
        // no geo rule to remove.
        Json config = {{"routing", {{"domainStrategy", toStd(before)}, {"rules", Json::array()}}}};
        stripGeoRules(config);
        QCOMPARE(fromStd(config["routing"]["domainStrategy"].get<std::string>()), after);
    }

    // What the core will run must tunnel the client's inbounds, TCP and UDP alike: by the
    // first rule that takes all their traffic, else by the first outbound.
    void tunnelCheck_data()
    {
        QTest::addColumn<QString>("outbounds");
        QTest::addColumn<QString>("routing");
        // The text goes into the middle of the full error message. Null and not merely empty marks
        // an accepted row, because tunnelCheck tests isNull().
        QTest::addColumn<QString>("refusal");  // null: it runs
        // The two lists differ in what comes first, and that decides where traffic goes when no
        // rule takes it: to the tunnel here, past it in directThenProxy.
        const QString proxyThenDirect =
            QStringLiteral(R"([{"tag":"proxy","protocol":"vless"},{"tag":"direct","protocol":"freedom"},)"
                           R"({"tag":"block","protocol":"blackhole"}])");
        const QString directThenProxy =
            QStringLiteral(R"([{"tag":"direct","protocol":"freedom"},{"tag":"proxy","protocol":"vless"}])");
        const QString toProxy =
            QStringLiteral(R"({"rules":[{"type":"field","inboundTag":["socks","http"],"outboundTag":"proxy"}]})");
        QTest::addRow("routed to vless") << proxyThenDirect << toProxy << QString();
        QTest::addRow("protocol written in capitals")
            << R"([{"tag":"proxy","protocol":"VLESS"},{"tag":"direct","protocol":"freedom"}])" << toProxy << QString();
        // The tag "proxy" proves nothing; the protocol behind it decides. The next row writes
        // "Freedom" and expects the same message in lower case.
        QTest::addRow("proxy is freedom") << R"([{"tag":"proxy","protocol":"freedom"}])" << toProxy
                                          << QStringLiteral("исходящий «proxy» типа «freedom»");
        QTest::addRow("proxy is Freedom in capitals") << R"([{"tag":"proxy","protocol":"Freedom"}])" << toProxy
                                                      << QStringLiteral("исходящий «proxy» типа «freedom»");
        QTest::addRow("no rules: the first outbound")
            << directThenProxy << QStringLiteral("{}") << QStringLiteral("исходящий «direct» типа «freedom»");
        QTest::addRow("no rules, proxy first") << proxyThenDirect << QString() << QString();
        // A rule limited to some domains does not take all the traffic, so it is passed over and
        // split routing stays allowed. The socks inbound then reaches the proxy by the second
        // rule, and http, which no rule takes, by the first outbound.
        QTest::addRow("split routing by domain")
            << proxyThenDirect
            << R"({"rules":[{"domain":["example.ru"],"outboundTag":"direct"},{"inboundTag":["socks"],"outboundTag":"proxy"}]})"
            << QString();
        QTest::addRow("catch-all rule to direct")
            << proxyThenDirect << R"({"rules":[{"network":"tcp,udp","outboundTag":"direct"}]})"
            << QStringLiteral("исходящий «direct» типа «freedom»");
        // TCP matches no rule and goes to the proxy as first outbound, but UDP goes direct. One
        // unprotected network is enough for a refusal.
        QTest::addRow("udp to direct by a rule")
            << proxyThenDirect << R"({"rules":[{"network":"udp","outboundTag":"direct"}]})"
            << QStringLiteral("исходящий «direct» типа «freedom»");
        // The network name has a leading space and capitals, so it must be trimmed and lowered
        // before comparing. Read literally, " UDP" would match nothing and the direct route would
        // go unnoticed.
        QTest::addRow("udp named in capitals, to direct")
            << proxyThenDirect << R"({"rules":[{"network":" UDP","outboundTag":"direct"}]})"
            << QStringLiteral("исходящий «direct» типа «freedom»");
        // The mirror case: the rule covers only TCP, so UDP falls through to the first outbound,
        // which is direct.
        QTest::addRow("tcp to the proxy, udp to a direct first outbound")
            << directThenProxy << R"({"rules":[{"network":"tcp","outboundTag":"proxy"}]})"
            << QStringLiteral("исходящий «direct» типа «freedom»");
        // Network may be a JSON list as well as a comma-separated string. Both forms have to be
        // read, or this valid profile would be refused because of its direct first outbound.
        QTest::addRow("tcp and udp to the proxy as a list")
            << directThenProxy << R"({"rules":[{"network":["tcp","udp"],"outboundTag":"proxy"}]})" << QString();
        // Each inbound is followed on its own: socks reaches the proxy, http ends in the
        // blackhole. An outbound that drops traffic is not a tunnel either, so the profile is
        // refused.
        QTest::addRow("one inbound to blackhole")
            << proxyThenDirect
            << R"({"rules":[{"inboundTag":["socks"],"outboundTag":"proxy"},{"inboundTag":["http"],"outboundTag":"block"}]})"
            << QStringLiteral("исходящий «block» типа «blackhole»");
        QTest::addRow("unknown outbound")
            << proxyThenDirect << R"({"rules":[{"inboundTag":["socks","http"],"outboundTag":"nowhere"}]})"
            << QStringLiteral("исходящий «nowhere» не описан");
        const QString balanced =
            QStringLiteral(R"([{"tag":"px-1","protocol":"vless"},{"tag":"px-2","protocol":"trojan"},)"
                           R"({"tag":"direct","protocol":"freedom"}])");
        // A selector matches tags by their beginning: "px" picks px-1 and px-2, both proxies, so
        // the balancer is accepted.
        QTest::addRow("balancer of proxies")
            << balanced
            << R"({"balancers":[{"tag":"b","selector":["px"]}],"rules":[{"inboundTag":["socks","http"],"balancerTag":"b"}]})"
            << QString();
        // "dir" is the beginning of "direct", which adds a freedom outbound to the choice. One
        // such candidate refuses the whole balancer.
        QTest::addRow("balancer picking direct")
            << balanced
            << R"({"balancers":[{"tag":"b","selector":["px","dir"]}],"rules":[{"inboundTag":["socks","http"],"balancerTag":"b"}]})"
            << QStringLiteral("исходящий «direct» типа «freedom»");
        // The selector picks only proxies, but the fallback is where traffic goes when none of
        // them can be used, so it is checked too.
        QTest::addRow("balancer falling back to direct")
            << balanced
            << R"({"balancers":[{"tag":"b","selector":["px"],"fallbackTag":"direct"}],"rules":[{"inboundTag":["socks","http"],"balancerTag":"b"}]})"
            << QStringLiteral("исходящий «direct» типа «freedom»");
    }
    void tunnelCheck()
    {
        QFETCH(QString, outbounds);
        QFETCH(QString, routing);
        QFETCH(QString, refusal);
        try {
            // The protections are off so that their rules don't come before the row's own; the
            // outcome then depends on the profile's routing alone.
            build(profileServer(outbounds, routing),
                  AppSettings{}.copyWith({.dnsLeakProtection = false, .ipv6Protection = false, .killSwitch = false}));
            // Reached only if the build succeeded, which is right just for rows with a null
            // refusal. The catch branch holds the opposite check, so a row fails whichever way it
            // goes wrong.
            QVERIFY2(refusal.isNull(), "the configuration was accepted");
        } catch (const StateError &error) {
            QVERIFY2(!refusal.isNull(), qPrintable(error.displayText()));
            // Compares message(), which lacks the "Bad state: " prefix that the buildFailures rows
            // expect from displayText().
            QCOMPARE(error.message(),
                     QStringLiteral("Конфигурация сервера отправляет трафик мимо VPN (%1). Подключение отменено, "
                                    "выберите другой сервер.")
                         .arg(refusal));
        }
    }

    // --- The core that runs it ---

    void coreFromVersionOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("name");  // empty: not a core the client runs
        // Name and version come from the first two words of the output; the build details and the
        // second line must not get into the display name.
        QTest::newRow("xray") << QStringLiteral(
            "Xray 25.1.30 (Xray, Penetrates Everything.) 9d7b6c4 (go1.23.5 linux/amd64)\nA unified platform")
                              << QStringLiteral("Xray 25.1.30");
        QTest::newRow("debian's v2ray") << QStringLiteral(
            "V2Ray 4.34.0 (user) 20230518-074445 (go1.19.8 linux/amd64)\n")
                                        << QStringLiteral("V2Ray 4.34.0");
        // The name is right but the major version is 5, so it is turned down like text that comes
        // from no core at all.
        QTest::newRow("v2ray 5") << QStringLiteral("V2Ray 5.16.1 (V2Fly)") << QString();
        QTest::newRow("usage text") << QStringLiteral("flag provided but not defined: -version") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void coreFromVersionOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, name);
        const auto core = CoreInfo::fromVersionOutput(output);
        // No core and an empty name both become an empty string here, which lets one column
        // describe accepted and rejected output.
        QCOMPARE(core ? core->displayName() : QString(), name);
    }

    // V2Ray 4 reads a REALITY or Vision outbound as a plain one: such servers are refused by
    // name, never run without the part they need.
    void needsXrayCore_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("missing");  // empty: V2Ray 4 runs it
        QTest::newRow("reality") << QStringLiteral("vless://u@r.example:443?security=reality&pbk=k&sni=a.example")
                                 << QStringLiteral("REALITY");
        QTest::newRow("vision flow") << QStringLiteral("vless://u@v.example:443?security=tls&flow=xtls-rprx-vision")
                                     << QStringLiteral("XTLS Vision");
        QTest::newRow("xhttp") << QStringLiteral("vless://u@x.example:443?type=xhttp&security=tls")
                               << QStringLiteral("XHTTP");
        QTest::newRow("grpc") << QStringLiteral("trojan://pw@g.example:443?type=grpc&serviceName=s")
                              << QStringLiteral("gRPC");
        // The method is recognised by its "2022-" name. The user part is plain text with a colon,
        // not one base64 block as in the other Shadowsocks rows.
        QTest::newRow("shadowsocks 2022")
            << QStringLiteral("ss://2022-blake3-aes-128-gcm:a2V5@s.example:8388") << QStringLiteral("Shadowsocks 2022");
        // A TLS fingerprint does not make a server need Xray, so fp=chrome must not be reported.
        QTest::newRow("vless ws tls") << QStringLiteral("vless://u@w.example:443?type=ws&security=tls&fp=chrome")
                                      << QString();
        QTest::newRow("vmess ws tls") << kVmessLink << QString();
    }
    void needsXrayCore()
    {
        QFETCH(QString, link);
        QFETCH(QString, missing);
        const VpnServer server = serverWithLink(link);
        QCOMPARE(CoreConfig::missingCoreFeature(server, kV2ray4).value_or(QString()), missing);
        // The same server must have nothing to report for Xray, so the answer depends on the core
        // passed in and not on the link alone.
        QCOMPARE(CoreConfig::missingCoreFeature(server, kXray), std::nullopt);
        // The result is dropped on purpose: an exception fails the test, which shows that the link
        // itself is good and that a later refusal is due to V2Ray 4.
        build(server, {}, kXray);
        if (missing.isEmpty()) {
            build(server, {}, kV2ray4);
            return;
        }
        try {
            build(server, {}, kV2ray4);
            QFAIL("built for V2Ray 4");
        } catch (const StateError &error) {
            // The message must begin with the shared kNeedsXrayCore text and a colon and also name
            // the feature, so the refusal agrees with what missingCoreFeature reported.
            QVERIFY2(error.message().startsWith(kNeedsXrayCore + u": ") && error.message().contains(missing),
                     qPrintable(error.message()));
        }
    }

    // Xray's newer name of the plain transport is written the way V2Ray 4 reads it.
    void rawTransportForV2ray()
    {
        VpnServer server = serverWithLink(QStringLiteral("mihomo-profile://r"));
        // A stored outbound is used because it can carry "raw" as written. Both the network value
        // and the name of its settings object have to change for V2Ray 4; renaming only one would
        // leave the header settings under a key that does not belong to the network.
        server.xrayOutboundJson = QStringLiteral(
            R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"a","port":1,"password":"p"}]},)"
            R"("streamSettings":{"network":"raw","rawSettings":{"header":{"type":"none"}}}})");
        QCOMPARE(json::compact(build(server, {}, kV2ray4)["outbounds"][0]["streamSettings"]),
                 QStringLiteral(R"({"network":"tcp","tcpSettings":{"header":{"type":"none"}}})"));
        // For Xray the name stays as stored, so the renaming is tied to the core and does not
        // alter servers in general.
        QCOMPARE(fromStd(build(server, {}, kXray)["outbounds"][0]["streamSettings"]["network"].get<std::string>()),
                 u"raw"_s);
    }

    void vlessPrecedence()
    {
        // Several values are given under two names to show which wins: sid over shortId, pbk over
        // publicKey, and sni over host. The id and the query are decoded, with "n+1" read as "n
        // 1", while the address keeps its capitals.
        const auto profile = VlessProfile::fromUri(QStringLiteral(
            "vless://ID%20x@Host.Example:443?sid=a&shortId=b&pbk=k1&publicKey=k2&host=h.example&type=ws&sni=s.example"
            "&spx=%2Fpath&serviceName=n+1&encryption=zero&mode=auto"));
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
        QCOMPARE(profile->mode, QStringLiteral("auto"));

        // Only the second names are given here, so they must be picked up: shortId, publicKey, and
        // host in place of sni. Network and security are absent and must become "tcp" and "none".
        const auto fallbacks =
            VlessProfile::fromUri(QStringLiteral("vless://i@h:1?shortId=b&publicKey=k2&host=h.example"));
        QVERIFY(fallbacks);
        QCOMPARE(fallbacks->shortId, QStringLiteral("b"));
        QCOMPARE(fallbacks->publicKey, QStringLiteral("k2"));
        QCOMPARE(fallbacks->sni, QStringLiteral("h.example"));
        QCOMPARE(fallbacks->network, QStringLiteral("tcp"));
        QCOMPARE(fallbacks->security, QStringLiteral("none"));

        // Another scheme gives an empty result and not an exception, so the caller has to test the
        // value before using it, as the QVERIFY lines above do.
        QCOMPARE(VlessProfile::fromUri(QStringLiteral("trojan://i@h:1")), std::nullopt);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included after it because the Q_OBJECT class is defined in this source and not in a header;
// without it the class's meta-object code would not be linked.
QTEST_GUILESS_MAIN(TestCoreConfig)
#include "tst_core_config.moc"
