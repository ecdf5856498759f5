#include "platform/file_secure_store.h"
#include "platform/keychain_secure_store.h"
#include "platform/secure_store.h"
#include "memory_secure_store.h"

#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "core/utils/uuid.h"

#include <QCoroTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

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
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList({QStringLiteral("secrets.json")}));
        // A second instance (the next run) sees the same values.
        FileSecureStore again(path);
        QCOMPARE(blockingWait(again.read(QStringLiteral("a"))), QStringLiteral("1"));
        QCOMPARE(blockingWait(again.read(QStringLiteral("b"))), QStringLiteral("2"));
    }

    void damagedFileIsKeptAsideNotOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("truncated") << QByteArray("{\"a\":\"1\"");
        QTest::addRow("not an object") << QByteArray("[\"a\"]");
        QTest::addRow("value not text") << QByteArray("{\"a\":1}");
    }
    void damagedFileIsKeptAsideNotOverwritten()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("secrets.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        FileSecureStore store(path);
        QCOMPARE(blockingWait(store.read(QStringLiteral("a"))), std::nullopt);
        blockingWait(store.write(QStringLiteral("a"), QStringLiteral("new")));
        QCOMPARE(blockingWait(store.read(QStringLiteral("a"))), QStringLiteral("new"));

        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("secrets.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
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
        auto store = std::make_shared<SelectingSecureStore>(
            primary, []() -> QCoro::Task<bool> { co_return true; },
            []() -> std::shared_ptr<SecureStore> { throw StoreError(QStringLiteral("must not be made")); });
        blockingWait(store->write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(primary->values.value(QStringLiteral("k")), QStringLiteral("v"));
        QCOMPARE(store->choice(), SelectingSecureStore::Choice::primary);
    }
};

QTEST_GUILESS_MAIN(TestSecureStore)
#include "tst_secure_store.moc"
