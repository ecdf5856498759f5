// pelqctl parse, link and extract as a support engineer or a script runs them, over the
// kinds of bodies panels send (tests/fixtures/subscription).
#include "core/utils/json.h"
#include "pelqctl_runner.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace pelq;

namespace {

// Feeds subscription bodies to pelqctl parse and extract on standard input, gives links to pelqctl
// link as arguments, and compares what is printed. The expected names and protocols stand in data
// tables beside the fixture that should produce them. Each call starts a new process, so nothing
// is carried from one run to the next and the slots do not depend on their order.
test::PelqctlRun pelqctl(const QStringList &arguments, const QByteArray &input = {})
{
    return test::runPelqctl(arguments, input);
}

// Ends the whole program when the file cannot be read. An empty array would be misleading, since
// parse accepts an empty body with exit code 0.
QByteArray fixture(const QString &name)
{
    QFile file(QDir(QStringLiteral(PELQ_FIXTURE_DIR)).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Collects one value from each server, in list order, so that a single comparison checks the
// number of servers, their order and their values. Every server must have the key.
QStringList field(const Json &servers, const char *key)
{
    QStringList values;
    for (const Json &server : servers)
        values.append(json::scalarText(server[key]));
    return values;
}

}  // namespace

class TestPelqctlReaders : public QObject {
    Q_OBJECT
private slots:
    // Names and protocols are parallel lists: the same position in both describes the same server.
    void parseBodies_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("protocols");

        // Kyiv stands here twice on purpose: two servers that share a name are both kept. The
        // plain, Base64 and doubly encoded bodies must all lead to this same list.
        const QStringList linkNames{QStringLiteral("Frankfurt"), QStringLiteral("USA"), QStringLiteral("Amsterdam"),
                                    QStringLiteral("Kyiv"), QStringLiteral("Kyiv")};
        const QStringList linkProtocols{QStringLiteral("VLESS Reality"), QStringLiteral("VMess"),
                                        QStringLiteral("Trojan"), QStringLiteral("Shadowsocks"),
                                        QStringLiteral("Shadowsocks")};
        QTest::addRow("plain") << "plain.txt" << linkNames << linkProtocols;
        QTest::addRow("base64") << "base64.txt" << linkNames << linkProtocols;
        QTest::addRow("base64 of base64") << "base64_twice.txt" << linkNames << linkProtocols;
        QTest::addRow("json strings") << "mixed.json"
                                      << QStringList{QStringLiteral("Frankfurt"), QStringLiteral("Amsterdam"),
                                                     QStringLiteral("USA"), QStringLiteral("Kyiv")}
                                      << QStringList{QStringLiteral("VLESS Reality"), QStringLiteral("Trojan"),
                                                     QStringLiteral("VMess"), QStringLiteral("Shadowsocks")};
        QTest::addRow("json strings and plain links")
            << "mixed_lines.txt"
            << QStringList{QStringLiteral("Frankfurt"), QStringLiteral("Amsterdam"), QStringLiteral("USA"),
                           QStringLiteral("Kyiv"), QStringLiteral("Kyiv")}
            << QStringList{QStringLiteral("VLESS Reality"), QStringLiteral("Trojan"), QStringLiteral("VMess"),
                           QStringLiteral("Shadowsocks"), QStringLiteral("Shadowsocks")};
        // Shared by two rows, because the same objects must read alike whether they come as one
        // array or one after another.
        const QStringList xrayNames{QStringLiteral("Amsterdam"), QStringLiteral("Frankfurt")};
        const QStringList xrayProtocols{QStringLiteral("VLESS Reality"), QStringLiteral("TROJAN")};
        QTest::addRow("xray array") << "xray_array.json" << xrayNames << xrayProtocols;
        QTest::addRow("xray objects one after another") << "xray_concatenated.txt" << xrayNames << xrayProtocols;
        QTest::addRow("sing-box") << "singbox.json"
                                  << QStringList{QStringLiteral("Frankfurt"), QStringLiteral("Helsinki")}
                                  << QStringList{QStringLiteral("VLESS Reality"), QStringLiteral("TROJAN WS")};
        QTest::addRow("mihomo block and inline")
            << "mihomo.yaml" << QStringList{QStringLiteral("Helsinki"), QStringLiteral("Stockholm")}
            << QStringList{QStringLiteral("VLESS Reality"), QStringLiteral("SS")};
        // The body is not empty but yields no server. That is still a success with an info object,
        // while parseEmptyBody() expects info to be null.
        QTest::addRow("stub only") << "stub_only.txt" << QStringList() << QStringList();
    }

    void parseBodies()
    {
        QFETCH(QString, file);
        const test::PelqctlRun run = pelqctl({QStringLiteral("parse")}, fixture(file));
        QCOMPARE(run.exitCode, 0);
        const Json output = json::parse(run.out);
        // QTEST compares with the named column of the current row, so the expected lists need no
        // QFETCH.
        QTEST(field(output["servers"], "name"), "names");
        QTEST(field(output["servers"], "protocol"), "protocols");
        const Json &info = output["info"];
        // No header was passed, so info can only reflect the list: its size, active when there is
        // at least one server, and no expiry date or raw text.
        QCOMPARE(info["serverCount"].get<int>(), static_cast<int>(output["servers"].size()));
        QCOMPARE(info["isActive"].get<bool>(), !output["servers"].empty());
        QVERIFY(info["expiresAt"].is_null());
        QVERIFY(info["rawUserInfo"].is_null());
    }

    // The same body read twice gives the same identities: caches and favourites key on them.
    void identitiesAreStable()
    {
        // Two formats in one body, YAML followed by plain links, so the ids are also compared for
        // a mixed subscription.
        const QByteArray body = fixture(QStringLiteral("mihomo.yaml")) + fixture(QStringLiteral("plain.txt"));
        const test::PelqctlRun first = pelqctl({QStringLiteral("parse")}, body);
        const test::PelqctlRun second = pelqctl({QStringLiteral("parse")}, body);
        QCOMPARE(first.exitCode, 0);
        // Compares the full output of two processes. An id made from a random number, or from Qt's
        // hash seed that differs between processes, would show up here.
        QCOMPARE(first.out, second.out);
        const Json array =
            json::parse(pelqctl({QStringLiteral("parse")}, fixture(QStringLiteral("xray_array.json"))).out);
        const Json objects =
            json::parse(pelqctl({QStringLiteral("parse")}, fixture(QStringLiteral("xray_concatenated.txt"))).out);
        // The same servers in two wrappings must get the same ids, so an id may depend on the
        // server but not on the form of the body around it.
        QCOMPARE(field(array["servers"], "id"), field(objects["servers"], "id"));
    }

    void parseHeaders()
    {
        // X-Other is given twice in different letter case, and the repeat must neither fail the
        // run nor disturb the result.
        const test::PelqctlRun run =
            pelqctl({QStringLiteral("parse"), QStringLiteral("--header"),
                     QStringLiteral("Subscription-Userinfo: upload=1; download=2; total=3; expire=1700000000"),
                     QStringLiteral("--header"), QStringLiteral("X-Other: a"), QStringLiteral("--header"),
                     QStringLiteral("x-other: b")},
                    fixture(QStringLiteral("singbox.json")));
        QCOMPARE(run.exitCode, 0);
        const Json info = json::parse(run.out)["info"];
        // 1700000000 seconds after the epoch is 2023-11-14T22:13:20Z. That date is past, and 1 + 2
        // reaches the total of 3; isActive is false although there are two servers. Comparing the
        // compact text also fixes the order of the keys.
        QCOMPARE(json::compact(info),
                 QStringLiteral(R"({"isActive":false,"expiresAt":"2023-11-14T22:13:20.000Z","serverCount":2,)"
                                R"("rawUserInfo":"upload=1; download=2; total=3; expire=1700000000"})"));
    }

    void parseEmptyBody()
    {
        // A body of white space only counts as empty. The exact bytes are compared, so the
        // indentation and the final line break are part of what scripts may rely on.
        const test::PelqctlRun run = pelqctl({QStringLiteral("parse")}, " \n");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("{\n  \"servers\": [],\n  \"info\": null\n}\n"));
    }

    void link()
    {
        const test::PelqctlRun run =
            pelqctl({QStringLiteral("link"), QStringLiteral("trojan://pw@Host.Example.com#Riga")});
        QCOMPARE(run.exitCode, 0);
        const Json server = json::parse(run.out);
        // The host is printed in lower case, and a trojan link without a port gets 443.
        QCOMPARE(json::scalarText(server["host"]), QStringLiteral("host.example.com"));
        QCOMPARE(server["port"].get<int>(), 443);
        // A link that cannot be read gives null on standard output, so a script still receives
        // valid JSON.
        QCOMPARE(pelqctl({QStringLiteral("link"), QStringLiteral("vless://no-at-sign")}).out, QByteArray("null\n"));
    }

    void extract()
    {
        // parse finds four servers in this same fixture, while extract finds the two links that
        // stand in it as plain text.
        const test::PelqctlRun run = pelqctl({QStringLiteral("extract")}, fixture(QStringLiteral("mixed.json")));
        QCOMPARE(run.exitCode, 0);
        const Json links = json::parse(run.out);
        // The extractor alone does not decode base64 inside JSON strings; the format reader does.
        QCOMPARE(links.size(), size_t(2));
        QVERIFY(json::scalarText(links[0]).startsWith(QStringLiteral("vless://")));
        QVERIFY(json::scalarText(links[1]).startsWith(QStringLiteral("trojan://")));
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addRow("parse with unknown option") << QStringList{QStringLiteral("parse"), QStringLiteral("--verbose")};
        QTest::addRow("parse header without value") << QStringList{QStringLiteral("parse"), QStringLiteral("--header")};
        QTest::addRow("parse header without colon")
            << QStringList{QStringLiteral("parse"), QStringLiteral("--header"), QStringLiteral("expire")};
        QTest::addRow("link without link") << QStringList{QStringLiteral("link")};
        QTest::addRow("link with two links")
            << QStringList{QStringLiteral("link"), QStringLiteral("a"), QStringLiteral("b")};
        // The body comes from standard input, so a file name is refused and not quietly ignored.
        QTest::addRow("extract with an argument") << QStringList{QStringLiteral("extract"), QStringLiteral("file.txt")};
    }

    void usage()
    {
        QFETCH(QStringList, arguments);
        const test::PelqctlRun run = pelqctl(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        // The first argument is the command, so the usage line must be that of the command tried
        // and not a general one.
        const QByteArray expected = QByteArray("usage: pelqctl ") + arguments.first().toUtf8();
        QVERIFY2(run.err.startsWith(expected), run.err.constData());
        // One line break means one line of usage, with no second message after it.
        QCOMPARE(run.err.count('\n'), 1);
    }
};

// The .moc include below must stay: the class with Q_OBJECT is declared in this source file, and
// its generated code has to be compiled with it.
QTEST_GUILESS_MAIN(TestPelqctlReaders)
#include "tst_pelqctl_readers.moc"
