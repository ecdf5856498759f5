// pelqctl fetch and cache against a local HTTPS panel and geo service, with the real secure
// store: the throw-away keyring of scripts/with-test-services.sh, else the file fallback in a
// temporary folder (never the keyring of the person running the tests).
#include "local_http_server.h"
#include "pelqctl_runner.h"
#include "small_file_system.h"
#include "test_tls.h"

#include "core/utils/json.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

using namespace pelq;
using namespace pelq::test;

namespace {

// Runs pelqctl as a child process and checks its exit code, its output and the store it leaves
// behind. A typical case scripts the panel's answer, runs fetch to fill the store, then starts
// cache, servers or a second fetch to see what a later process finds there. Runs made through
// pelqctl() share one home folder for the whole class, so what one case stores is still there for
// the next. Cases that fill the disk or edit the store file take a fresh folder and go through
// pelqctlWithoutKeyring().
const QByteArray kServers = "vless://"
                            "0a1b2c3d-0000-4000-8000-000000000001@de.example.com:443?security=reality&type=tcp&sni=www."
                            "example.org#DE%20Frankfurt\n"
                            "trojan://secret@nl.example.com:8443?sni=nl.example.com#NL%20Amsterdam\n";
// The first two servers plus a third, so a count of 3 can only come from the later fetch and a
// count of 2 from the earlier one.
const QByteArray kMoreServers = kServers + "trojan://secret@fi.example.com:8443?sni=fi.example.com#FI%20Helsinki\n";

// A missing file and an empty one both give an empty array. Before comparing two reads, check that
// the first one holds something, or two missing files would count as equal.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A panel that serves body, and a geo service that knows nothing.
struct Panel {
    LocalHttpServer https;
    LocalHttpServer geo;
    QByteArray body = kServers;

    // Both servers must listen before the handlers are set, and callers stop on false. No run may
    // start before this returns true, because the handlers are what answer it.
    bool start()
    {
        https.useTls();
        if (!https.start() || !geo.start())
            return false;
        // The handler reads body through this at each request, so assigning body between two
        // fetches changes the next answer. It also means that the Panel must stay where it is
        // after start().
        https.setHandler([this](const RecordedRequest &) { return ScriptedResponse::text(200, body); });
        geo.setHandler([](const RecordedRequest &) { return ScriptedResponse::json("{\"status\":\"fail\"}"); });
        return true;
    }
    // Call this after start(), when both servers are listening. The test authority has to be
    // named, since the panel's certificate is refused without it, as failuresAndUsage() checks.
    QStringList fetchArguments()
    {
        return {QStringLiteral("fetch"),         QStringLiteral("--ca"),
                TestTls::shared().authorityPath, QStringLiteral("--geo"),
                geo.url(QString()).toString(),   https.url(QStringLiteral("/sub/abc")).toString()};
    }
    // Needs at least one recorded request, because last() must not be called on an empty list.
    // Read it right after a run, as the next fetch replaces the answer.
    QByteArray lastHwid() { return https.requests().last().header("X-HWID"); }
};

}  // namespace

// Qt Test runs the slots in the order they are declared. That order counts here: the store under
// m_home is carried from slot to slot, and the memory check covers the children run before it.
class TestPelqctlFetch : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    // Gives the child its own data and configuration folders under m_home. Only the child's copy
    // of the environment is changed, so the test process keeps its own.
    test::PelqctlRun pelqctl(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        // Without the test services the session bus address names a socket that does not exist.
        // The child then finds no keyring and falls back to the file, instead of reaching the
        // keyring of the desktop session.
        if (qEnvironmentVariable("PELQ_TEST_SERVICES") != u"1")
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        return test::runPelqctl(arguments, {}, environment);
    }

    // A user without a keyring, whose data and configuration live under home: the secure
    // store is the 0600 file there.
    test::PelqctlRun pelqctlWithoutKeyring(const QString &home, const QStringList &arguments)
    {
        // Unlike pelqctl(), this hides the session bus even when PELQ_TEST_SERVICES is 1, because
        // its callers read, damage or compare the store file itself.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), QDir(home).filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home).filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        return test::runPelqctl(arguments, {}, environment);
    }

private slots:
    // When this fails, Qt Test runs none of the other slots, so they may rely on m_home being
    // there.
    void initTestCase() { QVERIFY(m_home.isValid()); }

    // One fetch, one cache read and a second fetch, each in its own process, so whatever they
    // share must have gone through the store.
    void fetchThenCache()
    {
        LocalHttpServer panel;
        panel.useTls();
        QVERIFY(panel.start());
        panel.setHandler([](const RecordedRequest &) {
            ScriptedResponse response = ScriptedResponse::text(200, kServers);
            // 4102444800 seconds after the epoch is 2100-01-01T00:00:00Z, the date expected in
            // expiresAt below.
            response.headers.append(qMakePair(QByteArray("Subscription-Userinfo"),
                                              QByteArray("upload=0; download=0; total=0; expire=4102444800")));
            return response;
        });
        LocalHttpServer geo;
        QVERIFY(geo.start());
        // The lookup path is /json/ and the host. Only the Amsterdam host gets an address, so the
        // same run shows a server with ipAddress and one without.
        geo.setHandler([](const RecordedRequest &request) {
            if (request.target.startsWith("/json/nl.example.com"))
                return ScriptedResponse::json(
                    "{\"status\":\"success\",\"query\":\"198.51.100.20\",\"lat\":52.4,\"lon\":4.9}");
            return ScriptedResponse::json("{\"status\":\"fail\"}");
        });
        const QString url = panel.url(QStringLiteral("/sub/abc")).toString();
        const QString geoBase = geo.url(QString()).toString();

        const test::PelqctlRun fetched =
            pelqctl({QStringLiteral("fetch"), QStringLiteral("--ca"), TestTls::shared().authorityPath,
                     QStringLiteral("--geo"), geoBase, url});
        QVERIFY2(fetched.exitCode == 0, fetched.err.constData());
        const Json output = json::parse(fetched.out);
        const Json &servers = output["servers"];
        QCOMPARE(servers.size(), size_t(2));
        QCOMPARE(fromStd(servers[0]["host"].get<std::string>()), QStringLiteral("de.example.com"));
        // An absent key and a null both count as no address. contains() is asked first, so the key
        // is read only when it is there.
        QCOMPARE(servers[0].contains("ipAddress") ? servers[0]["ipAddress"] : Json(nullptr), Json(nullptr));
        QCOMPARE(fromStd(servers[1]["ipAddress"].get<std::string>()), QStringLiteral("198.51.100.20"));
        QCOMPARE(output["info"]["serverCount"].get<int>(), 2);
        QCOMPARE(fromStd(output["info"]["expiresAt"].get<std::string>()), QStringLiteral("2100-01-01T00:00:00.000Z"));
        // Values never reach the console.
        const QByteArray hwid = panel.requests().first().header("X-HWID");
        // Without this check the comparison at the end of the test would also hold for two
        // requests that sent no id at all.
        QVERIFY(!hwid.isEmpty());
        QVERIFY(!fetched.err.contains(hwid));
        // This is the last part of the subscription path /sub/abc, which must stay out of the
        // messages just like the id.
        QVERIFY(!fetched.err.contains("abc"));

        // A later run reads the same list back from the encrypted store.
        const test::PelqctlRun cached = pelqctl({QStringLiteral("cache")});
        QVERIFY2(cached.exitCode == 0, cached.err.constData());
        const Json fromCache = json::parse(cached.out);
        QCOMPARE(fromCache["servers"], servers);
        // The fetch printed an info object, but the cache command gives back the list alone and
        // leaves info null.
        QCOMPARE(fromCache["info"], Json(nullptr));

        // The same hardware id on the next fetch, from the store.
        QCOMPARE(pelqctl({QStringLiteral("fetch"), QStringLiteral("--ca"), TestTls::shared().authorityPath,
                          QStringLiteral("--geo"), geoBase, url})
                     .exitCode,
                 0);
        QCOMPARE(panel.requests().last().header("X-HWID"), hwid);
    }

    // Fills the store with two loopback servers, then lets the servers command run for one second
    // and reads the events it printed, one JSON object a line.
    void serversStartFromTheCache()
    {
        // Loopback servers (127.0.0.2 passes the server filter): one listening, one refusing.
        QTcpServer listening;
        // Nothing has to accept the connection: the system completes it for a listening socket,
        // which is enough for a latency.
        QVERIFY(listening.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        // Port 1 of the same address is expected to have no listener, so that probe is refused at
        // once and does not use up the second.
        const QByteArray links = "trojan://pw@127.0.0.2:" + QByteArray::number(listening.serverPort())
                                 + "#Up\n"
                                   "trojan://pw@127.0.0.2:1#Refusing\n";
        LocalHttpServer panel;
        panel.useTls();
        QVERIFY(panel.start());
        panel.setHandler([&](const RecordedRequest &) { return ScriptedResponse::text(200, links); });
        LocalHttpServer geo;
        QVERIFY(geo.start());
        geo.setHandler([](const RecordedRequest &) { return ScriptedResponse::json("{\"status\":\"fail\"}"); });
        const test::PelqctlRun fetched = pelqctl(
            {QStringLiteral("fetch"), QStringLiteral("--ca"), TestTls::shared().authorityPath, QStringLiteral("--geo"),
             geo.url(QString()).toString(), panel.url(QStringLiteral("/sub/abc")).toString()});
        QVERIFY2(fetched.exitCode == 0, fetched.err.constData());
        const Json servers = json::parse(fetched.out)["servers"];

        // The live list starts from that cache, then the probes land as new lists, those
        // landing together as one.
        const test::PelqctlRun live =
            pelqctl({QStringLiteral("servers"), QStringLiteral("--seconds"), QStringLiteral("1")});
        QVERIFY2(live.exitCode == 0, live.err.constData());
        QList<Json> lists;
        std::optional<Json> info;
        bool syncFailed = false;
        // Lists are kept in order of arrival, a later info replaces an earlier one, and a single
        // sync error in any event is remembered to the end.
        for (const QByteArray &line : live.out.trimmed().split('\n')) {
            const Json event = json::parse(line);
            if (event.contains("list") && event["list"]["status"] == "data")
                lists.append(event["list"]["servers"]);
            if (event.contains("info"))
                info = event["info"];
            syncFailed = syncFailed || (event.contains("syncError") && event["syncError"].is_string());
        }
        // The cached list comes first. The two probes then add one list if they land together or
        // two if they land apart, which makes 2 or 3.
        QVERIFY2(lists.size() == 2 || lists.size() == 3, live.out.constData());
        QCOMPARE(lists.first(), servers);
        // The probes do not reorder the list: index 0 is still the listening server and index 1
        // the refusing one, as in the panel's body.
        QVERIFY(lists.last()[0]["latencyMs"].is_number_integer());
        QVERIFY(lists.last()[1]["latencyMs"].is_null());
        QVERIFY(info);
        QCOMPARE((*info)["serverCount"].get<int>(), 2);
        // The panel sent no Subscription-Userinfo header, so there is no expiry date to show.
        QCOMPARE((*info)["expiresAt"], Json(nullptr));
        // No address is stored: nothing is fetched, so nothing fails.
        QVERIFY(!syncFailed);
        // The one request is that of the fetch above; the servers command added none.
        QCOMPARE(panel.requests().size(), 1);
    }

    // The data folder's disk is full: the fetched list is printed but reported as not saved,
    // and neither that fetch nor a cache read changes the store; the hardware id stays.
    void fullDiskKeepsTheStoreAndTheHardwareId()
    {
        QTemporaryDir home;
        // Mounted on home, so it must be declared after it: locals are destroyed in reverse order,
        // and disk then goes before the folder under it.
        test::SmallFileSystem disk(home.path(), 96);
        // Where the small file system cannot be mounted the case is skipped with the reason, not
        // failed.
        if (!disk.mounted())
            QSKIP(qPrintable(disk.refusal()));
        Panel panel;
        QVERIFY(panel.start());
        const QString storePath = home.filePath(QStringLiteral("data/pelq/secure_store.json"));

        const test::PelqctlRun first = pelqctlWithoutKeyring(home.path(), panel.fetchArguments());
        QVERIFY2(first.exitCode == 0, first.err.constData());
        const QByteArray hwid = panel.lastHwid();
        const QByteArray storeBefore = contentOf(storePath);
        // Shows that the server list really is in the file. The comparisons with storeBefore below
        // would otherwise pass for a store that was never written.
        QVERIFY(storeBefore.contains("pelq_servers_v2"));

        // Filled only after the first fetch, so there is an older store to protect. The second
        // fetch then has a different, longer list to save.
        disk.fill();
        panel.body = kMoreServers;
        const test::PelqctlRun full = pelqctlWithoutKeyring(home.path(), panel.fetchArguments());
        QCOMPARE(full.exitCode, 1);
        // The three servers still reach standard output, so exit code 1 here does not mean that
        // there is no list.
        QCOMPARE(json::parse(full.out)["servers"].size(), size_t(3));
        QVERIFY2(full.err.endsWith("Не удалось сохранить список серверов: на диске нет места\n"), full.err.constData());
        QCOMPARE(contentOf(storePath), storeBefore);

        const test::PelqctlRun cached = pelqctlWithoutKeyring(home.path(), {QStringLiteral("cache")});
        QVERIFY2(cached.exitCode == 0, cached.err.constData());
        // The cache still gives the two servers of the first fetch, not the three that were
        // printed but not saved.
        QCOMPARE(json::parse(cached.out)["servers"], json::parse(first.out)["servers"]);
        QCOMPARE(contentOf(storePath), storeBefore);

        // With room again the same fetch succeeds and the cache holds three servers. The id
        // matches the first run, so the failed save did not make a new one.
        disk.release();
        const test::PelqctlRun again = pelqctlWithoutKeyring(home.path(), panel.fetchArguments());
        QVERIFY2(again.exitCode == 0, again.err.constData());
        QCOMPARE(panel.lastHwid(), hwid);
        QCOMPARE(json::parse(pelqctlWithoutKeyring(home.path(), {QStringLiteral("cache")}).out)["servers"].size(),
                 size_t(3));
    }

    // A damaged store file costs neither the hardware id nor the next fetch: the id comes from
    // its copy beside the settings, or from what the damaged file still holds.
    void damagedStoreKeepsTheHardwareId_data()
    {
        QTest::addColumn<QString>("damage");
        // False means that the configuration folder is deleted before the second fetch, leaving
        // the damaged file as the only source of the id.
        QTest::addColumn<bool>("copyKept");
        QTest::addRow("garbage") << QStringLiteral("garbage") << true;
        QTest::addRow("empty") << QStringLiteral("empty") << true;
        QTest::addRow("half a JSON, no copy") << QStringLiteral("half") << false;
    }
    void damagedStoreKeepsTheHardwareId()
    {
        QFETCH(QString, damage);
        QFETCH(bool, copyKept);
        QTemporaryDir home;
        Panel panel;
        QVERIFY(panel.start());
        const QString storePath = home.filePath(QStringLiteral("data/pelq/secure_store.json"));
        QVERIFY(pelqctlWithoutKeyring(home.path(), panel.fetchArguments()).exitCode == 0);
        const QByteArray hwid = panel.lastHwid();

        const QByteArray stored = contentOf(storePath);
        // Stays empty for the "empty" row. The garbage is given with its length, 14 bytes, because
        // it contains a zero byte at which a plain C string would end.
        QByteArray damaged;
        if (damage == u"garbage")
            damaged = QByteArray("\x13\x37\xff garbage \x00\x01", 14);
        else if (damage == u"half")
            damaged = stored.left(stored.size() / 2);
        QFile file(storePath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        if (!copyKept)
            QVERIFY(QDir(home.filePath(QStringLiteral("config"))).removeRecursively());

        panel.body = kMoreServers;
        const test::PelqctlRun fetched = pelqctlWithoutKeyring(home.path(), panel.fetchArguments());
        QVERIFY2(fetched.exitCode == 0, fetched.err.constData());
        QCOMPARE(panel.lastHwid(), hwid);
        // The damaged file is set aside under a new name, not overwritten. There must be exactly
        // one such file, holding the very bytes written above.
        const QStringList aside =
            QDir(home.filePath(QStringLiteral("data/pelq"))).entryList({QStringLiteral("secure_store.json.damaged-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(contentOf(home.filePath(QStringLiteral("data/pelq/")) + aside.first()), damaged);
        // The new store works as well: it gives back the three servers of the second fetch.
        QCOMPARE(json::parse(pelqctlWithoutKeyring(home.path(), {QStringLiteral("cache")}).out)["servers"].size(),
                 size_t(3));
    }

    // A cache that no longer decrypts reads as empty, says so once, and is left for the next
    // fetch to replace.
    void flippedCacheBytesReadEmptyWithOneLine()
    {
        QTemporaryDir home;
        Panel panel;
        QVERIFY(panel.start());
        QVERIFY(pelqctlWithoutKeyring(home.path(), panel.fetchArguments()).exitCode == 0);
        const QString storePath = home.filePath(QStringLiteral("data/pelq/secure_store.json"));
        // The store is JSON inside JSON: each key holds a string, that string is a JSON record,
        // and its "c" is the cipher text in Base64. Every layer has to be opened here and closed
        // again in reverse order.
        Json store = json::parse(contentOf(storePath));
        Json record = json::parse(QByteArray::fromStdString(store["pelq_servers_v2"].get<std::string>()));
        QByteArray cipher = QByteArray::fromBase64(QByteArray::fromStdString(record["c"].get<std::string>()));
        // Flips a single bit of the fourth byte and keeps the length. Both JSON layers and the
        // Base64 still read correctly, so only the decryption can notice the change.
        cipher[3] = char(cipher[3] ^ 0x20);
        record["c"] = cipher.toBase64().toStdString();
        store["pelq_servers_v2"] = json::compact(record).toStdString();
        QFile file(storePath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json::compact(store).toUtf8());
        file.close();
        const QByteArray flipped = contentOf(storePath);

        const test::PelqctlRun cached = pelqctlWithoutKeyring(home.path(), {QStringLiteral("cache")});
        QCOMPARE(cached.exitCode, 0);
        QCOMPARE(json::parse(cached.out)["servers"], Json::array());
        QCOMPARE(cached.err.count("the cached server list cannot be read back"), 1);
        // A cache read must not repair or delete what it cannot decrypt; the file stays byte for
        // byte the same until a fetch writes a new list.
        QCOMPARE(contentOf(storePath), flipped);

        QVERIFY(pelqctlWithoutKeyring(home.path(), panel.fetchArguments()).exitCode == 0);
        QCOMPARE(json::parse(pelqctlWithoutKeyring(home.path(), {QStringLiteral("cache")}).out)["servers"].size(),
                 size_t(2));
    }

    // A panel that never stops sending: the fetch ends at the size limit with its message,
    // and the process never holds much more than the limit.
    void endlessBodyEndsAtTheLimitWithBoundedMemory()
    {
        Panel panel;
        QVERIFY(panel.start());
        panel.https.setHandler([](const RecordedRequest &) {
            ScriptedResponse endless = ScriptedResponse::text(200, kServers);
            // Sent over and over in pieces of 64 KiB, so 256 of them make 16 MiB. The body never
            // ends by itself, and only the client can stop it.
            endless.streamPiece = QByteArray(64 * 1024, 'v');
            return endless;
        });
        const test::PelqctlRun fetched = pelqctl(panel.fetchArguments());
        QCOMPARE(fetched.exitCode, 1);
        QVERIFY2(fetched.err.endsWith("HttpError [unknown]: Подписка слишком большая (больше 16 МБ)\n"),
                 fetched.err.constData());
        // Passing the size limit is final: the fetch does not ask the panel a second time.
        QCOMPARE(panel.https.requests().size(), 1);
        // The largest child this test has run so far; the others fetch a few hundred bytes.
        rusage usage{};
        QCOMPARE(getrusage(RUSAGE_CHILDREN, &usage), 0);
        // Linux gives ru_maxrss in KiB, and for children it is the peak of the largest one, not a
        // sum. The division drops the fraction: 131071 KiB reads as 127 and passes, 131072 KiB
        // reads as 128 and fails.
        const long peakMiB = usage.ru_maxrss / 1024;
        QVERIFY2(peakMiB < 128, qPrintable(QStringLiteral("peak %1 MiB").arg(peakMiB)));
    }

    // Separates the two kinds of failure: exit code 1 when a well-formed command could not get its
    // list, 2 when the command line itself is wrong.
    void failuresAndUsage()
    {
        LocalHttpServer panel;
        panel.useTls();
        QVERIFY(panel.start());
        panel.setHandler([](const RecordedRequest &) { return ScriptedResponse::text(403, "forbidden\n"); });
        const QString url = panel.url(QStringLiteral("/sub/abc")).toString();

        const test::PelqctlRun refused =
            pelqctl({QStringLiteral("fetch"), QStringLiteral("--ca"), TestTls::shared().authorityPath, url});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.out, QByteArray());
        // The body's own line end is trimmed from the message; otherwise the output would end in
        // two line breaks and this would not match.
        QVERIFY2(refused.err.endsWith("HttpError [unknown]: Subscription HTTP 403: forbidden\n"),
                 refused.err.constData());

        // A panel that refuses the device names why.
        panel.setHandler([](const RecordedRequest &) {
            // The status is 200 and the body empty, so only the header tells a refused device from
            // a panel without servers.
            ScriptedResponse response = ScriptedResponse::text(200, "");
            response.headers.append({QByteArray("x-hwid-max-devices-reached"), QByteArray("true")});
            return response;
        });
        const test::PelqctlRun limited =
            pelqctl({QStringLiteral("fetch"), QStringLiteral("--ca"), TestTls::shared().authorityPath, url});
        QCOMPARE(limited.exitCode, 1);
        QVERIFY2(
            limited.err.endsWith("HttpError [unknown]: Достигнут лимит устройств для этой подписки. Отключите одно из "
                                 "устройств в личном кабинете.\n"),
            limited.err.constData());

        // Without the CA the panel's certificate is refused.
        const test::PelqctlRun untrusted = pelqctl({QStringLiteral("fetch"), url});
        QCOMPARE(untrusted.exitCode, 1);
        QVERIFY2(untrusted.err.contains("HttpError [badCertificate]"), untrusted.err.constData());

        // The usage errors are a fetch without an address, a geo address whose scheme is ftp, and
        // a cache command with an argument.
        QCOMPARE(pelqctl({QStringLiteral("fetch")}).exitCode, 2);
        QCOMPARE(pelqctl({QStringLiteral("fetch"), QStringLiteral("--geo"), QStringLiteral("ftp://x"), url}).exitCode,
                 2);
        QCOMPARE(pelqctl({QStringLiteral("cache"), QStringLiteral("extra")}).exitCode, 2);
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestPelqctlFetch)
#include "tst_pelqctl_fetch.moc"
