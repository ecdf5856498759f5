// Every file the program writes is replaced whole or not at all: the atomic writer itself, and
// the writers built on it (preferences, the secure store's file, the autostart entry) on a
// small file system that is full.
#include "core/utils/blocking_wait.h"
#include "platform/atomic_file.h"
#include "platform/file_secure_store.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/settings_preference_store.h"
#include "small_file_system.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace pelq;

namespace {

constexpr QFileDevice::Permissions kOthersMayRead{QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                  | QFileDevice::ReadOther | QFileDevice::WriteOther};

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void put(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

}  // namespace

class TestAtomicFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

private slots:
    void writesWholeFilesWithTheirModeFromTheStart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("secret.json"));
        put(path, "old");
        AtomicWriteOptions options;
        options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        writeFileAtomically(path, QByteArray(100000, 'x'), options);
        QCOMPARE(contentOf(path), QByteArray(100000, 'x'));
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 options.permissions.value());
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("secret.json")});

        options.keepOldAs = damagedCopyPath(path);
        writeFileAtomically(path, "new", options);
        QCOMPARE(contentOf(path), QByteArray("new"));
        QCOMPARE(contentOf(*options.keepOldAs), QByteArray(100000, 'x'));
        // A second copy within the same second does not take the first one's place.
        QVERIFY(damagedCopyPath(path) != *options.keepOldAs);
    }

    // On a full disk every writer fails with a clear error and the old file stays as it was,
    // with no temporary file left behind; once there is room again, the same write succeeds.
    void fullDiskLeavesTheOldFile_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addRow("atomic writer") << QStringLiteral("atomic");
        QTest::addRow("preferences") << QStringLiteral("preferences");
        QTest::addRow("secure store file") << QStringLiteral("secure store");
        QTest::addRow("autostart entry") << QStringLiteral("autostart");
    }
    void fullDiskLeavesTheOldFile()
    {
        QFETCH(QString, writer);
        const QString folder = m_root.filePath(writer);
        test::SmallFileSystem disk(folder);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.refusal()));

        // The old file, written the way the program writes it.
        const QString big(3000, u'ю');
        std::function<void(const QString &)> write;
        QString path;
        if (writer == u"atomic") {
            path = QDir(folder).filePath(QStringLiteral("file"));
            write = [path](const QString &value) { writeFileAtomically(path, value.toUtf8()); };
        } else if (writer == u"preferences") {
            path = QDir(folder).filePath(QStringLiteral("pelq.conf"));
            write = [path](const QString &value) {
                SettingsPreferenceStore(path).writeText(QStringLiteral("k"), value);
            };
        } else if (writer == u"secure store") {
            path = QDir(folder).filePath(QStringLiteral("pelq/secure_store.json"));
            write = [path](const QString &value) {
                blockingWait(FileSecureStore(path).write(QStringLiteral("k"), value));
            };
        } else {
            path = QDir(folder).filePath(QStringLiteral("autostart/pelq-vpn.desktop"));
            write = [folder](const QString &value) {
                blockingWait(XdgAutostart(value, QDir(folder).filePath(QStringLiteral("autostart"))).setEnabled(true));
            };
        }
        write(QStringLiteral("old"));
        const QByteArray before = contentOf(path);
        const QStringList filesBefore = filesIn(QFileInfo(path).absolutePath());

        disk.fill();
        try {
            write(big);
            QFAIL("a write on a full disk succeeded");
        } catch (const FileWriteError &error) {
            QVERIFY2(error.noSpace(), qPrintable(error.displayText()));
            QVERIFY2(error.displayText().startsWith(QStringLiteral("FileSystemException: cannot write ")),
                     qPrintable(error.displayText()));
        }
        QCOMPARE(contentOf(path), before);
        QCOMPARE(filesIn(QFileInfo(path).absolutePath()), filesBefore);
        if (writer == u"preferences")
            QCOMPARE(SettingsPreferenceStore(path).readText(QStringLiteral("k")), QStringLiteral("old"));
        if (writer == u"secure store")
            QCOMPARE(blockingWait(FileSecureStore(path).read(QStringLiteral("k"))), QStringLiteral("old"));

        disk.release();
        write(big);
        QVERIFY(contentOf(path) != before);
    }

    // The preference file is written here, not by QSettings, and must read back through
    // QSettings exactly, whatever the text holds.
    void preferencesReadBackThroughQSettings_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addRow("settings JSON")
            << QStringLiteral("pelq_settings_v1")
            << QStringLiteral("{\"subscriptionUrl\":\"https://h:8888/a;b=c, \\\"q\\\"\",\"dnsMode\":\"google\"}");
        QTest::addRow("empty") << QStringLiteral("k") << QString();
        QTest::addRow("leading at") << QStringLiteral("k") << QStringLiteral("@ByteArray(x)");
        QTest::addRow("spaces at both ends") << QStringLiteral("k") << QStringLiteral("  a  ");
        QTest::addRow("backslashes and quotes") << QStringLiteral("k") << QStringLiteral("a\\b\\\\\"c\"");
        QTest::addRow("control characters before hex digits") << QStringLiteral("k")
                                                              << QStringLiteral("a\nb\tc\r\x01"
                                                                                "f\x1f"
                                                                                "0\x7f"
                                                                                "A\\x41");
        QTest::addRow("Cyrillic and emoji") << QStringLiteral("k") << QStringLiteral("Германия 🇩🇪 ✓");
        QTest::addRow("key with spaces and a slash") << QStringLiteral("a b/c%d") << QStringLiteral("v");
    }
    void preferencesReadBackThroughQSettings()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pelq.conf"));
        {
            // Keys QSettings wrote itself are carried over.
            QSettings older(path, QSettings::IniFormat);
            older.setValue(QStringLiteral("pelq_favorites_v1"), QStringLiteral("[\"a\",\"b\"]"));
        }
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        SettingsPreferenceStore store(path);
        store.writeText(key, value);
        // It holds the subscription's token: the user's alone, though the old file was not.
        QCOMPARE(QFileInfo(path).permissions() & kOthersMayRead, QFileDevice::Permissions());
        QSettings reader(path, QSettings::IniFormat);
        QCOMPARE(reader.status(), QSettings::NoError);
        QCOMPARE(reader.value(key).toString(), value);
        QCOMPARE(reader.value(QStringLiteral("pelq_favorites_v1")).toString(), QStringLiteral("[\"a\",\"b\"]"));
        QCOMPARE(store.readText(key), value);

        // Quick rewrites of the same size are seen, though the file's time may not move.
        for (const QString &next : {QStringLiteral("aaaa"), QStringLiteral("bbbb"), QStringLiteral("cccc")}) {
            store.writeText(key, next);
            QCOMPARE(store.readText(key), next);
        }
    }

    // Two writers at once (the window and pelqctl) each read, change and write back the whole
    // file: neither loses the other's keys.
    void concurrentWritersKeepEachOthersKeys_data()
    {
        QTest::addColumn<bool>("secrets");
        QTest::newRow("preferences") << false;
        QTest::newRow("secrets file") << true;
    }
    void concurrentWritersKeepEachOthersKeys()
    {
        QFETCH(bool, secrets);
        QTemporaryDir dir;
        const QString path = dir.filePath(secrets ? QStringLiteral("secrets.json") : QStringLiteral("pelq.conf"));
        constexpr int kWrites = 60;
        const auto writer = [&](const QString &prefix) {
            SettingsPreferenceStore preferences(path);
            FileSecureStore secretsFile(path);
            for (int i = 0; i < kWrites; ++i) {
                const QString key = prefix + QString::number(i);
                if (secrets)
                    blockingWait(secretsFile.write(key, key));
                else
                    preferences.writeText(key, key);
            }
        };
        std::thread other(writer, QStringLiteral("b"));
        writer(QStringLiteral("a"));
        other.join();
        SettingsPreferenceStore preferences(path);
        FileSecureStore secretsFile(path);
        for (const QString &prefix : {QStringLiteral("a"), QStringLiteral("b")}) {
            for (int i = 0; i < kWrites; ++i) {
                const QString key = prefix + QString::number(i);
                QCOMPARE(secrets ? blockingWait(secretsFile.read(key)) : preferences.readText(key), key);
            }
        }
    }

    // A preferences file that is a link (a dotfiles folder) and is damaged: the link stays and
    // its target takes the new text, and what is kept aside is the damaged text, not a link.
    void damagedLinkedPreferencesFile()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dotfiles")));
        const QString target = dir.filePath(QStringLiteral("dotfiles/pelq.conf"));
        const QString path = dir.filePath(QStringLiteral("pelq.conf"));
        const QByteArray damaged("<<<<<<< ours\nk=v\n");
        put(target, damaged);
        QVERIFY(QFile::link(target, path));
        SettingsPreferenceStore store(path);
        QVERIFY(store.isDamaged());

        store.writeText(QStringLiteral("k"), QStringLiteral("w"));
        QCOMPARE(QFileInfo(path).symLinkTarget(), target);
        QCOMPARE(SettingsPreferenceStore(path).readText(QStringLiteral("k")), QStringLiteral("w"));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("pelq.conf.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY(!QFileInfo(dir.filePath(aside.first())).isSymLink());
        QCOMPARE(contentOf(dir.filePath(aside.first())), damaged);
    }

    // A file QSettings cannot read is kept aside, not written over, at the next write.
    void damagedPreferencesFileIsKeptAside()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pelq.conf"));
        const QByteArray garbage("\x00\x01\xff garbage \x80", 15);
        put(path, garbage);
        SettingsPreferenceStore store(path);
        QVERIFY(store.isDamaged());
        QCOMPARE(store.readText(QStringLiteral("k")), std::nullopt);

        store.writeText(QStringLiteral("k"), QStringLiteral("v"));
        QVERIFY(!store.isDamaged());
        QCOMPARE(store.readText(QStringLiteral("k")), QStringLiteral("v"));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("pelq.conf.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(contentOf(dir.filePath(aside.first())), garbage);

        // A value found damaged inside a good file: the whole file is kept before it changes.
        const QString kept = store.replaceDamaged(QStringLiteral("k"), QStringLiteral("w"));
        QVERIFY(kept.startsWith(path + QStringLiteral(".damaged-")));
        QCOMPARE(QSettings(kept, QSettings::IniFormat).value(QStringLiteral("k")).toString(), QStringLiteral("v"));
        QCOMPARE(store.readText(QStringLiteral("k")), QStringLiteral("w"));
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomic_file.moc"
