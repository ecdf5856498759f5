#include "memory_secure_store.h"
#include "platform/file_secure_store.h"
#include "platform/keychain_secure_store.h"
#include "platform/secure_store.h"
#include "small_file_system.h"

#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "core/utils/uuid.h"
#include "data/storage/encrypted_server_cache.h"
#include "platform/atomic_file.h"

#include <QCoroTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace pelq;
using namespace std::chrono_literals;

namespace {

// Round trip, overwrite, remove, and a missing key, on any store.
void exerciseStore(SecureStore &store)
{
    const QString key = QStringLiteral("pelq_test_") + uuid::v4();
    QCOMPARE(blockingWait(store.read(key)), std::nullopt);
    blockingWait(store.write(key, QStringLiteral("первое значение")));
    QCOMPARE(blockingWait(store.read(key)), QStringLiteral("первое значение"));
    blockingWait(store.write(key, QStringLiteral("second")));
    QCOMPARE(blockingWait(store.read(key)), QStringLiteral("second"));
    blockingWait(store.remove(key));
    QCOMPARE(blockingWait(store.read(key)), std::nullopt);
    blockingWait(store.remove(key));  // removing again is fine
}

QFile::Permissions permissionsOf(const QString &path)
{
    return QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

}  // namespace

class TestSecureStore : public QObject {
    Q_OBJECT
private slots:
    void keyringRoundTrip()
    {
        const QString service = QStringLiteral("pelq-test-") + uuid::v4();
        KeychainSecureStore store(service, 5s);
        if (!blockingWait(store.probe(3s)))
            QSKIP("no keyring service answers here; the file store covers this machine");
        exerciseStore(store);

        // The value really sits in the Secret Service, where other clients find it.
        const QString secretTool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
        if (secretTool.isEmpty())
            return;
        blockingWait(store.write(QStringLiteral("k1"), QStringLiteral("v1")));
        QProcess lookup;
        lookup.start(secretTool, {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"),
                                  QStringLiteral("k1")});
        QVERIFY(lookup.waitForFinished(10000));
        QCOMPARE(lookup.readAllStandardOutput().trimmed(), QByteArray("v1"));
        blockingWait(store.remove(QStringLiteral("k1")));
    }

    // What was put in the file's place and is no file of ours is refused at once, not read:
    // a pipe would never end, and a huge file would take the memory.
    void fileStoreRefusesWhatIsNoFileOfOurs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe") << QStringLiteral("pipe");
        QTest::newRow("larger than the limit") << QStringLiteral("huge");
    }
    void fileStoreRefusesWhatIsNoFileOfOurs()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("secrets.json"));
        if (kind == u"pipe") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(FileSecureStore::kSizeLimit + 1));  // sparse: no disk taken
        }
        FileSecureStore store(path);
        QVERIFY_THROWS_EXCEPTION(StoreError, blockingWait(store.read(QStringLiteral("k"))));
        QVERIFY_THROWS_EXCEPTION(StoreError, blockingWait(store.write(QStringLiteral("k"), QStringLiteral("v"))));
    }

    void fileStoreIsPrivateAndAtomic()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nested/pelq/secrets.json"));
        FileSecureStore store(path);
        exerciseStore(store);
        blockingWait(store.write(QStringLiteral("a"), QStringLiteral("1")));
        blockingWait(store.write(QStringLiteral("b"), QStringLiteral("2")));

        QCOMPARE(permissionsOf(path), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(permissionsOf(QFileInfo(path).absolutePath()), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Only the file itself is left behind: the temporary copy was renamed over it.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files),
                 QStringList({QStringLiteral("secrets.json")}));
        // A second instance (the next run) sees the same values.
        FileSecureStore again(path);
        QCOMPARE(blockingWait(again.read(QStringLiteral("a"))), QStringLiteral("1"));
        QCOMPARE(blockingWait(again.read(QStringLiteral("b"))), QStringLiteral("2"));
    }

    // A damaged file gives what is still whole in it and is never written over: reading
    // changes nothing, the next write keeps it aside and goes on with what could be read.
    void damagedFileIsKeptAsideNotOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("hwid");  // what is still read back; empty for nothing
        const QByteArray whole =
            "{\"pelq_cache_key_v1\":\"a2V5\",\"pelq_remnawave_hwid_v1\":\"0c6b3c1e-2f4e-4b8a-9d3e-5a1b2c3d4e5f\","
            "\"pelq_servers_v1\":\"{\\\"n\\\":\\\"AAAA\\\",\\\"c\\\":";
        QTest::addRow("half a JSON") << whole << QStringLiteral("0c6b3c1e-2f4e-4b8a-9d3e-5a1b2c3d4e5f");
        QTest::addRow("cut inside the id") << whole.left(60) << QString();
        QTest::addRow("empty") << QByteArray() << QString();
        QTest::addRow("garbage") << QByteArray("\x00\xff\x13garbage\"\x80", 12) << QString();
        QTest::addRow("not an object") << QByteArray("[\"pelq_remnawave_hwid_v1\"]") << QString();
        QTest::addRow("value not text") << QByteArray(R"({"pelq_remnawave_hwid_v1":1,"other":"kept"})") << QString();
    }
    void damagedFileIsKeptAsideNotOverwritten()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, hwid);
        const QString key = QStringLiteral("pelq_remnawave_hwid_v1");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("secrets.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        FileSecureStore store(path);
        QCOMPARE(blockingWait(store.read(key)), hwid.isEmpty() ? std::nullopt : std::optional<QString>(hwid));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("secrets.json")});

        blockingWait(store.write(QStringLiteral("new"), QStringLiteral("value")));
        QCOMPARE(blockingWait(store.read(QStringLiteral("new"))), QStringLiteral("value"));
        QCOMPARE(blockingWait(store.read(key)), hwid.isEmpty() ? std::nullopt : std::optional<QString>(hwid));
        if (content.contains("other"))
            QCOMPARE(blockingWait(store.read(QStringLiteral("other"))), QStringLiteral("kept"));

        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("secrets.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        // The new file is whole again: nothing more is kept aside.
        blockingWait(store.write(QStringLiteral("new"), QStringLiteral("again")));
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("secrets.json.damaged-*")}, QDir::Files).size(), 1);
    }

    void selectionFallsBackOnceWhenTheKeyringIsSilent()
    {
        auto primary = std::make_shared<test::MemorySecureStore>();
        auto fallback = std::make_shared<test::MemorySecureStore>();
        int probes = 0;
        int fallbacksMade = 0;
        auto store = std::make_shared<SelectingSecureStore>(
            primary,
            [&probes]() -> QCoro::Task<bool> {
                ++probes;
                QTimer wait;
                wait.setSingleShot(true);
                wait.start(30ms);
                co_await wait;
                co_return false;
            },
            [&] {
                ++fallbacksMade;
                return fallback;
            });
        // Two first calls in flight choose once.
        auto first = store->write(QStringLiteral("k"), QStringLiteral("v"));
        auto second = store->read(QStringLiteral("k"));
        blockingWait(std::move(first));
        blockingWait(std::move(second));
        QCOMPARE(blockingWait(store->read(QStringLiteral("k"))), QStringLiteral("v"));
        QCOMPARE(probes, 1);
        QCOMPARE(fallbacksMade, 1);
        QCOMPARE(store->choice(), SelectingSecureStore::Choice::fallback);
        QCOMPARE(fallback->values.value(QStringLiteral("k")), QStringLiteral("v"));
        QVERIFY(primary->values.isEmpty());
    }

    void selectionKeepsAnAnsweringKeyring()
    {
        auto primary = std::make_shared<test::MemorySecureStore>();
        auto fallback = std::make_shared<test::MemorySecureStore>();
        auto store = std::make_shared<SelectingSecureStore>(
            primary, []() -> QCoro::Task<bool> { co_return true; }, [fallback] { return fallback; });
        blockingWait(store->write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(primary->values.value(QStringLiteral("k")), QStringLiteral("v"));
        QVERIFY(fallback->values.isEmpty());
        QCOMPARE(store->choice(), SelectingSecureStore::Choice::primary);
    }

    // A keyring that answers but refuses: the file takes what it refuses, both places are
    // read, and the encrypted server list still round-trips.
    void refusingKeyringFallsBackToTheFile_data()
    {
        QTest::addColumn<bool>("refusesReads");
        QTest::addColumn<bool>("refusesWrites");
        QTest::addRow("refuses writes") << false << true;
        QTest::addRow("refuses reads") << true << false;
        QTest::addRow("refuses both") << true << true;
    }
    void refusingKeyringFallsBackToTheFile()
    {
        QFETCH(bool, refusesReads);
        QFETCH(bool, refusesWrites);
        QTemporaryDir home;
        auto keyring = std::make_shared<test::MemorySecureStore>();
        // Written while the keyring still worked.
        keyring->values.insert(QStringLiteral("old"), QStringLiteral("from the keyring"));
        keyring->failReads = refusesReads;
        keyring->failWrites = refusesWrites;
        auto file = std::make_shared<FileSecureStore>(home.filePath(QStringLiteral("secrets.json")));
        auto store = std::make_shared<SelectingSecureStore>(
            keyring, []() -> QCoro::Task<bool> { co_return true; }, [file] { return file; });

        blockingWait(store->write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(blockingWait(store->read(QStringLiteral("k"))), QStringLiteral("v"));
        // Only where the keyring keeps nothing it can give back.
        QCOMPARE(blockingWait(file->read(QStringLiteral("k"))).has_value(), refusesWrites || refusesReads);
        // What the keyring holds is still found while it answers reads.
        QCOMPARE(blockingWait(store->read(QStringLiteral("old"))),
                 refusesReads ? std::nullopt : std::optional<QString>(QStringLiteral("from the keyring")));

        // The list is cached and read back: what the program shows at the next start.
        EncryptedServerCache cache(store);
        VpnServer server;
        server.id = QStringLiteral("id-1");
        server.name = QStringLiteral("Германия");
        server.shareUri = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.2:443#DE");
        blockingWait(cache.write(VpnServerList{server}));
        const VpnServerList cached = blockingWait(EncryptedServerCache(store).read());
        QCOMPARE(cached.size(), 1);
        QCOMPARE(cached.first().name, QStringLiteral("Германия"));
    }

    // A keyring that once did not answer in time (waiting on a prompt, or stuck) is not asked
    // again in this run: each call would wait its whole limit. Its secrets go to the file.
    void silentKeyringIsAskedOnce()
    {
        QTemporaryDir home;
        auto keyring = std::make_shared<test::MemorySecureStore>();
        keyring->silent = true;
        auto file = std::make_shared<FileSecureStore>(home.filePath(QStringLiteral("secrets.json")));
        KeyringWithFileFallback store(keyring, file);
        QCOMPARE(blockingWait(store.read(QStringLiteral("a"))), std::nullopt);
        QCOMPARE(keyring->calls, 1);
        blockingWait(store.write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(blockingWait(store.read(QStringLiteral("k"))), QStringLiteral("v"));
        blockingWait(store.remove(QStringLiteral("k")));
        QCOMPARE(blockingWait(store.read(QStringLiteral("k"))), std::nullopt);
        QCOMPARE(keyring->calls, 1);
        QCOMPARE(blockingWait(file->read(QStringLiteral("k"))), std::nullopt);
    }

    // A keyring that refuses the new list while the file's disk is full: the write fails with
    // the disk's reason and the list cached before still reads back.
    void refusedWriteOnAFullDiskKeepsThePreviousCache()
    {
        QTemporaryDir home;
        test::SmallFileSystem disk(home.filePath(QStringLiteral("data")));
        if (!disk.mounted())
            QSKIP(qPrintable(disk.refusal()));
        auto keyring = std::make_shared<test::MemorySecureStore>();
        auto file = std::make_shared<FileSecureStore>(home.filePath(QStringLiteral("data/pelq/secure_store.json")));
        auto store = std::make_shared<KeyringWithFileFallback>(keyring, file);
        EncryptedServerCache cache(store);
        VpnServer server;
        server.id = QStringLiteral("id-1");
        server.name = QStringLiteral("Германия");
        server.shareUri = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.2:443#DE");
        blockingWait(cache.write(VpnServerList{server}));

        keyring->failWrites = true;
        disk.fill();
        VpnServer other = server;
        other.id = QStringLiteral("id-2");
        try {
            blockingWait(cache.write(VpnServerList{server, other}));
            QFAIL("the list was kept nowhere, yet the write succeeded");
        } catch (const FileWriteError &error) {
            QVERIFY(error.noSpace());
        }
        const VpnServerList cached = blockingWait(cache.read());
        QCOMPARE(cached.size(), 1);
        QCOMPARE(cached.first().id, QStringLiteral("id-1"));
    }

    // A value the file took while the keyring refused stays the newest until the keyring takes
    // a newer one, which then replaces the file's copy.
    void theNewestCopyWins()
    {
        QTemporaryDir home;
        auto keyring = std::make_shared<test::MemorySecureStore>();
        auto file = std::make_shared<FileSecureStore>(home.filePath(QStringLiteral("secrets.json")));
        KeyringWithFileFallback store(keyring, file);

        blockingWait(store.write(QStringLiteral("k"), QStringLiteral("first")));
        keyring->failWrites = true;
        blockingWait(store.write(QStringLiteral("k"), QStringLiteral("second")));
        QCOMPARE(keyring->values.value(QStringLiteral("k")), QStringLiteral("first"));
        QCOMPARE(blockingWait(store.read(QStringLiteral("k"))), QStringLiteral("second"));

        keyring->failWrites = false;
        blockingWait(store.write(QStringLiteral("k"), QStringLiteral("third")));
        QCOMPARE(blockingWait(file->read(QStringLiteral("k"))), std::nullopt);
        QCOMPARE(blockingWait(store.read(QStringLiteral("k"))), QStringLiteral("third"));

        blockingWait(store.remove(QStringLiteral("k")));
        QCOMPARE(blockingWait(store.read(QStringLiteral("k"))), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestSecureStore)
#include "tst_secure_store.moc"
