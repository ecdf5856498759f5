/*
 * Checks how a fetched subscription becomes a server list and account details. filter() runs
 * SubscriptionServerFilter over hand-built servers, headers() feeds header values to
 * subscriptionFromHeaders(), and parse() sends whole bodies through the parser. The first two are
 * driven by tables: a slot named x_data() adds rows, and Qt Test runs x() once for each. headers()
 * fixes the time and parse() uses a header without an expiry, so no result hangs on the day of the
 * run.
 */
#include "data/subscription/remnawave_subscription_parser.h"
#include "data/subscription/subscription_server_filter.h"

#include <QtTest>

using namespace pelq;

namespace {

// The defaults pass the filter, so a row changes just the fields it is about. The link has no
// fragment: a stub text given as the name does not reach shareUri, which keeps the name and link
// rules apart.
VpnServer server(const QString &id, const QString &host = QStringLiteral("h.example.com"), int port = 443,
                 const QString &name = QStringLiteral("Node"))
{
    VpnServer s;
    s.id = id;
    s.name = name;
    s.host = host;
    s.port = port;
    s.shareUri = QStringLiteral("vless://x@") + host + u':' + QString::number(port);
    return s;
}

// Takes a copy, so the caller's server stays without a profile. What counts in these rows is that
// a profile is set, not what it holds.
VpnServer withProfile(VpnServer s)
{
    s.xrayProfileJson = QStringLiteral("{}");
    return s;
}

QStringList ids(const VpnServerList &servers)
{
    QStringList result;
    for (const VpnServer &s : servers)
        result.append(s.id);
    return result;
}

// 1 January 2026 00:00 UTC.
constexpr qint64 kNewYear2026 = 1767225600;

}  // namespace

class TestRemnawaveSubscriptionParser : public QObject {
    Q_OBJECT
private slots:
    void filter_data()
    {
        QTest::addColumn<VpnServerList>("servers");
        QTest::addColumn<QStringList>("kept");

        // The name stays Node and the host and port are good, so the text after # is the one
        // reason to drop this server.
        VpnServer stubLink = server(QStringLiteral("link"));
        stubLink.shareUri += QStringLiteral("#App not supported");
        VpnServer profileStubLink = withProfile(server(QStringLiteral("profile-link")));
        profileStubLink.shareUri = QStringLiteral("xray-profile://unsupported");

        QTest::addRow("panel stub") << VpnServerList{server(QStringLiteral("stub"), QStringLiteral("0.0.0.0"), 1,
                                                            QStringLiteral("Приложение не поддерживается")),
                                                     server(QStringLiteral("ok"))}
                                    << QStringList{QStringLiteral("ok")};
        QTest::addRow("stub name on a real host") << VpnServerList{server(QStringLiteral("a"), QStringLiteral("h"), 443,
                                                                          QStringLiteral("Client NOT SUPPORTED"))}
                                                  << QStringList();
        QTest::addRow("Cyrillic stub name on a real host")
            << VpnServerList{server(QStringLiteral("a"), QStringLiteral("h"), 443,
                                    QStringLiteral("🇷🇺 Сервер: приложение НЕ ПОДДЕРЖИВАЕТСЯ")),
                             server(QStringLiteral("b"), QStringLiteral("h"), 443, QStringLiteral("Россия, Москва"))}
            << QStringList{QStringLiteral("b")};
        QTest::addRow("stub text in link") << VpnServerList{stubLink} << QStringList();
        QTest::addRow("profile server link not examined")
            << VpnServerList{profileStubLink} << QStringList{QStringLiteral("profile-link")};
        QTest::addRow("ports") << VpnServerList{server(QStringLiteral("0"), QStringLiteral("h"), 0),
                                                server(QStringLiteral("1"), QStringLiteral("h"), 1),
                                                server(QStringLiteral("65535"), QStringLiteral("h"), 65535),
                                                server(QStringLiteral("70000"), QStringLiteral("h"), 70000)}
                               << QStringList{QStringLiteral("1"), QStringLiteral("65535")};
        QTest::addRow("loopback hosts") << VpnServerList{server(QStringLiteral("a"), QStringLiteral("LOCALHOST")),
                                                         server(QStringLiteral("b"), QStringLiteral("127.0.0.1")),
                                                         server(QStringLiteral("c"), QStringLiteral("127.0.0.2"))}
                                        << QStringList{QStringLiteral("c")};
        // A profile spares a server the link check, not the host check.
        QTest::addRow("profile with empty host")
            << VpnServerList{withProfile(server(QStringLiteral("p"), QString()))} << QStringList();
        QTest::addRow("none usable, an id repeated")
            << VpnServerList{server(QStringLiteral("x"), QStringLiteral("0.0.0.0")), stubLink,
                             server(QStringLiteral("x"), QStringLiteral("localhost"))}
            << QStringList();
        // A dropped server must not claim its id. The first x goes because of its host, the second
        // is kept, and the third is the duplicate.
        QTest::addRow("first of an id wins")
            << VpnServerList{server(QStringLiteral("x"), QStringLiteral("0.0.0.0")),
                             server(QStringLiteral("x"), QStringLiteral("first")), server(QStringLiteral("y")),
                             server(QStringLiteral("x"), QStringLiteral("second"))}
            << QStringList{QStringLiteral("x"), QStringLiteral("y")};
    }

    void filter()
    {
        QFETCH(VpnServerList, servers);
        const VpnServerList kept = SubscriptionServerFilter::filter(servers);
        QTEST(ids(kept), "kept");
        // The ids cannot tell which of several servers named x survived, so the host is checked
        // too.
        if (!kept.isEmpty() && kept.first().id == u"x")
            QCOMPARE(kept.first().host, QStringLiteral("first"));
        // In place: the same servers, or the list as it came when none is usable.
        VpnServerList inPlace = servers;
        const bool anyUsable = SubscriptionServerFilter::filterInPlace(inPlace);
        // The return value tells that nothing was usable; the size of the list does not. For a
        // single stub, filter() gives an empty list, while the in-place form leaves that one
        // server and returns false.
        QCOMPARE(anyUsable, !kept.isEmpty());
        QCOMPARE(inPlace, anyUsable ? kept : servers);
    }

    void headers_data()
    {
        QTest::addColumn<HeaderMap>("headers");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("isActive");
        QTest::addColumn<qint64>("expiresAt");  // seconds since the epoch; 0: none
        QTest::addColumn<QString>("raw");       // null: none

        const QString full =
            QStringLiteral("upload=1024; download=2048; total=10737418240; expire=%1").arg(kNewYear2026);
        const auto header = [](const QString &value) {
            return HeaderMap{{QStringLiteral("subscription-userinfo"), value}};
        };

        QTest::addRow("seconds") << header(full) << 3 << true << kNewYear2026 << full;
        // 1767225600000 has to give the same moment as 1767225600, while the raw text keeps the
        // longer number.
        const QString milliseconds = QStringLiteral("expire=") + QString::number(kNewYear2026 * 1000);
        QTest::addRow("milliseconds") << header(milliseconds) << 3 << true << kNewYear2026 << milliseconds;
        QTest::addRow("capitalised header name")
            << HeaderMap{{QStringLiteral("Subscription-Userinfo"), QStringLiteral("expire=%1").arg(kNewYear2026)}} << 1
            << true << kNewYear2026 << QStringLiteral("expire=%1").arg(kNewYear2026);
        // This moment lies before the fixed time in headers(), so even five servers do not make
        // the subscription active.
        QTest::addRow("expired") << header(QStringLiteral("expire=1700000000")) << 5 << false << qint64(1700000000)
                                 << "expire=1700000000";
        // Zero means no expiry. With the header present the count does not decide: no servers,
        // still active.
        QTest::addRow("zero expiry") << header(QStringLiteral("expire=0")) << 0 << true << qint64(0) << "expire=0";
        // A date this far back is taken as no expiry, not as an expired subscription. The 2201 row
        // does the same at the other end.
        QTest::addRow("year 1999") << header(QStringLiteral("expire=928195200")) << 1 << true << qint64(0)
                                   << "expire=928195200";
        QTest::addRow("year 2201") << header(QStringLiteral("expire=7302700800")) << 1 << true << qint64(0)
                                   << "expire=7302700800";
        // The largest qint64. Turning it from seconds into milliseconds would overflow, yet the
        // result must simply be no expiry.
        QTest::addRow("beyond any date") << header(QStringLiteral("expire=9223372036854775807")) << 1 << true
                                         << qint64(0) << "expire=9223372036854775807";
        QTest::addRow("not an integer") << header(QStringLiteral("expire=17672256e2")) << 1 << true << qint64(0)
                                        << "expire=17672256e2";
        QTest::addRow("key is case-sensitive") << header(QStringLiteral("Expire=%1").arg(kNewYear2026)) << 1 << true
                                               << qint64(0) << QStringLiteral("Expire=%1").arg(kNewYear2026);
        // Keys and values are trimmed and the last expire counts, so 1 gives way to the 2026
        // value. The raw text keeps its spaces and odd pieces.
        QTest::addRow("later key wins, odd pieces ignored")
            << header(QStringLiteral("expire=1; a=b=c; ; expire = %1 ").arg(kNewYear2026)) << 1 << true << kNewYear2026
            << QStringLiteral("expire=1; a=b=c; ; expire = %1 ").arg(kNewYear2026);
        // With no header the server count decides instead: two servers mean active, none means
        // inactive.
        QTest::addRow("no header, servers") << HeaderMap() << 2 << true << qint64(0) << QString();
        QTest::addRow("no header, no servers") << HeaderMap() << 0 << false << qint64(0) << QString();
    }

    void headers()
    {
        QFETCH(HeaderMap, headers);
        QFETCH(int, count);
        QFETCH(qint64, expiresAt);
        QFETCH(QString, raw);
        // Lies between the expired row's date and New Year 2026, so one is past and the other
        // still ahead. With the real clock the 2026 rows would turn inactive once that day came.
        const QDateTime now(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
        const SubscriptionInfo info = RemnawaveSubscriptionParser::subscriptionFromHeaders(headers, count, now);
        QTEST(info.isActive, "isActive");
        QCOMPARE(info.serverCount, count);
        QCOMPARE(info.rawUserInfo, raw.isNull() ? std::nullopt : std::optional<QString>(raw));
        if (expiresAt == 0) {
            QCOMPARE(info.expiresAt, std::nullopt);
        } else {
            QVERIFY(info.expiresAt);
            QCOMPARE(info.expiresAt->toSecsSinceEpoch(), expiresAt);
            // Equal seconds say nothing about the time zone, so local time is checked on its own.
            QCOMPARE(info.expiresAt->timeSpec(), Qt::LocalTime);
        }
    }

    void parse()
    {
        const RemnawaveSubscriptionParser parser;
        const HeaderMap headers{{QStringLiteral("subscription-userinfo"), QStringLiteral("expire=0")}};
        // A body of white space gives the empty result even though a header came with it.
        QCOMPARE(parser.parse(QStringLiteral(" \n\t"), headers), SubscriptionParseResult::empty());

        const QString stubOnly = QStringLiteral(
            "vless://id@0.0.0.0:1#%D0%9F%D1%80%D0%B8%D0%BB%D0%BE%D0%B6%D0%B5%D0%BD%D0%B8%D0%B5"
            "%20%D0%BD%D0%B5%20%D0%BF%D0%BE%D0%B4%D0%B4%D0%B5%D1%80%D0%B6%D0%B8%D0%B2%D0%B0%D0%B5%D1%82%D1%81%D1%8F");
        // The stub is the only link and there is no header, so the info is present but inactive,
        // as in the headers() row with neither header nor servers.
        const SubscriptionParseResult stub = parser.parse(stubOnly, HeaderMap());
        QVERIFY(stub.servers.isEmpty());
        QVERIFY(stub.info);
        QCOMPARE(stub.info->isActive, false);
        QCOMPARE(stub.info->serverCount, 0);

        const QString body =
            stubOnly + QStringLiteral("\nvless://id@a.example.com:443#A\nvless://id@b.example.com:443#B");
        const SubscriptionParseResult result = parser.parse(body, headers);
        QCOMPARE(result.servers.size(), 2);
        // Counted after filtering: the body has three links, and the stub is not among the two.
        QCOMPARE(result.info->serverCount, 2);
        QCOMPARE(result.info->isActive, true);
        QCOMPARE(result.info->rawUserInfo, QStringLiteral("expire=0"));
    }
};

QTEST_GUILESS_MAIN(TestRemnawaveSubscriptionParser)
#include "tst_remnawave_subscription_parser.moc"
