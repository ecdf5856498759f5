#include "data/subscription/subscription_link_extractor.h"

#include "data/subscription/reader_support.h"
#include "data/subscription/share_link_parser.h"
#include "test_data.h"

#include <QtTest>

using namespace pelq;

using pelq::test::base64Of;

namespace {

const QString kA = QStringLiteral("vless://id@a.example.com:443?type=tcp#A");
const QString kB = QStringLiteral("trojan://pw@b.example.com:443#B");
const QString kC = QStringLiteral("ss://aes-256-gcm:pw@1.2.3.4:8388#C");

}  // namespace

class TestSubscriptionLinkExtractor : public QObject {
    Q_OBJECT
private slots:
    void extractUris_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");

        const QString list = kA + u'\n' + kB + QStringLiteral("\r\n") + kC;
        QTest::addRow("lines in order") << list << QStringList{kA, kB, kC};
        QTest::addRow("repeated link once") << kB + u'\n' + kA + u'\n' + kB << QStringList{kB, kA};
        QTest::addRow("trailing separators cut") << kA + QStringLiteral(",;,\n") + kB + u';' << QStringList{kA, kB};
        QTest::addRow("scheme in capitals") << QStringLiteral("VLESS://id@a.example.com:443#A")
                                            << QStringList{QStringLiteral("VLESS://id@a.example.com:443#A")};
        QTest::addRow("stops at quotes and angle brackets")
            << QStringLiteral("<a href='") + kA + QStringLiteral("'>x</a> <b>") + kB + QStringLiteral("</b>")
            << QStringList{kA, kB};
        QTest::addRow("stops at unicode space") << kA + QStringLiteral("\u3000") + kB << QStringList{kA, kB};
        QTest::addRow("base64 list") << base64Of(list) << QStringList{kA, kB, kC};
        QTest::addRow("base64 in lines") << base64Of(list).insert(20, u'\n') << QStringList{kA, kB, kC};
        QTest::addRow("base64 of base64") << base64Of(base64Of(list)) << QStringList{kA, kB, kC};
        QTest::addRow("base64 five deep is beyond reach")
            << base64Of(base64Of(base64Of(base64Of(base64Of(kA))))) << QStringList();
        // Long texts are decoded piece by piece; the result must not depend on where a piece ends.
        QString wrapped = base64Of(QString(5000, u'x') + u'\n' + list);
        for (qsizetype at = 76; at < wrapped.size(); at += 77)
            wrapped.insert(at, u'\n');
        QTest::addRow("long base64 wrapped at 76 columns") << wrapped << QStringList{kA, kB, kC};
        // The first text's padding ends the first 4096 characters, still inside the whole.
        QTest::addRow("padding inside a long base64 text")
            << base64Of(QString(3071, u'x')) + base64Of(list) << QStringList();
        QTest::addRow("json string deep")
            << QStringLiteral(R"({"a":[{"b":{"c":"see )") + kA + QStringLiteral(R"( here"}}]})") << QStringList{kA};
        // The plain scan cuts the comma, the JSON walk does not: both are listed.
        QTest::addRow("json string keeps trailing comma")
            << QStringLiteral(R"(["x )") + kA + QStringLiteral(R"(,"])") << QStringList{kA, kA + u','};
        QTest::addRow("json in base64") << base64Of(QStringLiteral(R"({"links":[")") + kB + QStringLiteral(R"("]})"))
                                        << QStringList{kB};
        QTest::addRow("hysteria2 with user part")
            << QStringLiteral("hysteria2://pw@h.example.com:443?sni=x#H")
            << QStringList{QStringLiteral("hysteria2://pw@h.example.com:443?sni=x#H")};
        QTest::addRow("hysteria2 without user part")
            << QStringLiteral("hysteria2://h.example.com:443#H") << QStringList();
        QTest::addRow("tuic with odd host") << QStringLiteral("tuic://u:p@h_x.com:443") << QStringList();
        QTest::addRow("unreadable vless dropped") << QStringLiteral("vless://nohost\n") + kC << QStringList{kC};
        QTest::addRow("empty") << QString() << QStringList();
    }

    void extractUris()
    {
        QFETCH(QString, text);
        QTEST(SubscriptionLinkExtractor::extractUris(text), "links");
    }

    // One extractor over the texts of one body gives each link once, and nothing for a text it
    // has read already.
    void newLinksOnly()
    {
        ShareLinkCache cache;
        readers::BodyDecodings decodings;
        SubscriptionLinkExtractor extractor(cache, decodings);
        const auto uris = [](const QList<SubscriptionLinkExtractor::Found> &found) {
            QStringList list;
            for (const SubscriptionLinkExtractor::Found &link : found)
                list.append(link.uri);
            return list;
        };
        const QString list = kA + u'\n' + kB;
        const QList<SubscriptionLinkExtractor::Found> first = extractor.extractNewLinks(base64Of(list));
        QCOMPARE(uris(first), (QStringList{kA, kB}));
        QCOMPARE(uris(extractor.extractNewLinks(u'\n' + list + u'\n')), QStringList());
        QCOMPARE(uris(extractor.extractNewLinks(kC + u'\n' + kB)), QStringList{kC});
        // The servers handed out are the cache's own, still in place after later links went in.
        QVERIFY(cache.parse(kA));
        QCOMPARE(first[0].server, &cache.parse(kA));
        QCOMPARE((*first[1].server)->shareUri, kB);
    }

    // The JSON walk reads only string values, so a link in a key is found only by the plain
    // scan (which keeps the text up to the closing quote).
    void jsonAndPlainScanAgree()
    {
        const QString text = QStringLiteral(R"({")") + kA + QStringLiteral(R"(": 1, "list": [")") + kB
                             + QStringLiteral(R"(", ")") + kA + QStringLiteral(R"("]})");
        QCOMPARE(SubscriptionLinkExtractor::extractUris(text), (QStringList{kA, kB}));
    }
};

QTEST_GUILESS_MAIN(TestSubscriptionLinkExtractor)
#include "tst_subscription_link_extractor.moc"
