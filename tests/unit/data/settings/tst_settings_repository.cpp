/*
 * Exercises how SettingsRepository loads and saves AppSettings as one JSON text under a single
 * key, and which subscription addresses the URL rule accepts. The in-memory store lets tests
 * inspect values, write counts and copies kept aside; a real INI file is used where file damage
 * and a full disk matter. Damage follows one path: load() returns the defaults, the broken text is
 * kept aside before anything replaces it, and damageNotice() reports it. A second repository on
 * the same store or file stands for the next start of the program.
 */
#include "build_config.h"
#include "core/utils/app_error.h"
#include "data/settings/settings_repository.h"
#include "data/settings/subscription_url_rule.h"
#include "memory_preference_store.h"
#include "platform/atomic_file.h"
#include "platform/settings_preference_store.h"
#include "small_file_system.h"

#include "core/utils/blocking_wait.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;

namespace {

// Tests seed and inspect the store under this key directly, so it has to equal the one the
// repository uses.
const QString kKey = QStringLiteral("pelq_settings_v1");

// Taken from the build configuration, so expected messages and URLs follow whichever host the
// build allows.
QString host()
{
    return build::allowedSubscriptionHost();
}

}  // namespace

class TestSettingsRepository : public QObject {
    Q_OBJECT
private slots:
    void nothingStoredGivesDefaultsAndWritesNothing()
    {
        test::MemoryPreferenceStore store;
        SettingsRepository repository(store);
        QCOMPARE(blockingWait(repository.load()), AppSettings{});
        // Loading must not persist the defaults, so a store that was empty before stays empty.
        QCOMPARE(store.writeCount, 0);
        QVERIFY(store.values.isEmpty());
    }

    void saveWritesCompactJsonAndLoadReadsIt()
    {
        test::MemoryPreferenceStore store;
        SettingsRepository repository(store);
        const AppSettings settings =
            AppSettings{}.copyWith({.autoConnect = true, .subscriptionUrl = QStringLiteral("https://x/y")});
        blockingWait(repository.save(settings));
        // Compares the raw text, so a change in member order or spacing fails here even if it
        // would still load as equal settings.
        QCOMPARE(store.values.value(kKey), json::compact(settings.toJson()));
        QVERIFY(!store.values.value(kKey).contains(QLatin1Char(' ')));
        QCOMPARE(blockingWait(repository.load()), settings);
    }

    void refreshHoursSurviveSaves()
    {
        test::MemoryPreferenceStore store;
        // A record with a single member is accepted. Saving after an unrelated change must carry
        // the 12 along.
        store.values.insert(kKey, QStringLiteral(R"({"subscriptionRefreshHours":12})"));
        SettingsRepository repository(store);
        const AppSettings loaded = blockingWait(repository.load());
        QCOMPARE(loaded.subscriptionRefreshHours, 12);
        blockingWait(repository.save(loaded.copyWith({.killSwitch = false})));
        QVERIFY(store.values.value(kKey).contains(QStringLiteral("\"subscriptionRefreshHours\":12")));
    }

    void retiredAddressIsCleared_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("writes");
        // Only an exact match counts. A trailing space or another case makes it a different
        // address, which is kept without a write.
        const QString retired = build::retiredSubscriptionUrl();
        QTest::addRow("exact match cleared and written back") << retired << QString() << 1;
        QTest::addRow("trailing space kept") << retired + QLatin1Char(' ') << retired + QLatin1Char(' ') << 0;
        QTest::addRow("other case kept") << retired.toUpper() << retired.toUpper() << 0;
    }
    void retiredAddressIsCleared()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QFETCH(int, writes);
        test::MemoryPreferenceStore store;
        // Put into the map directly, which does not count as a write, so writeCount shows only
        // what load() did: 1 when it wrote the cleared address back, 0 otherwise. autoConnect is
        // set to show that clearing the address keeps the rest of the record.
        store.values.insert(
            kKey, json::compact(AppSettings{}.copyWith({.autoConnect = true, .subscriptionUrl = url}).toJson()));
        SettingsRepository repository(store);
        const AppSettings loaded = blockingWait(repository.load());
        QCOMPARE(loaded.subscriptionUrl, expected);
        QCOMPARE(loaded.autoConnect, true);
        QCOMPARE(store.writeCount, writes);
        QCOMPARE(AppSettings::fromJson(json::parse(store.values.value(kKey))).subscriptionUrl, expected);
    }

    // Stored text that is no settings record: the defaults take its place, the damaged data
    // is kept first, and the user is told once.
    void damagedTextIsKeptAsideAndReset_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addRow("not JSON") << QStringLiteral("{oops");
        // The address is still legible here, but nothing is salvaged from a record that does not
        // parse as a whole.
        QTest::addRow("half a JSON") << QStringLiteral("{\"subscriptionUrl\":\"https://x/y\",\"autoCon");
        QTest::addRow("not an object") << QStringLiteral("[1,2]");
        // 6.0 is whole in value but written as a floating-point number in JSON, and the reader
        // wants an integer.
        QTest::addRow("wrong type") << QStringLiteral(R"({"subscriptionRefreshHours":6.0})");
        QTest::addRow("text flag") << QStringLiteral(R"({"autoConnect":"yes"})");
    }
    void damagedTextIsKeptAsideAndReset()
    {
        QFETCH(QString, stored);
        test::MemoryPreferenceStore store;
        store.values.insert(kKey, stored);
        // An unrelated entry in the same store, which resetting the settings must not touch.
        store.values.insert(QStringLiteral("pelq_remnawave_hwid_v1"), QStringLiteral("id"));
        SettingsRepository repository(store);
        QCOMPARE(blockingWait(repository.load()), AppSettings{});
        QCOMPARE(repository.damageNotice(), SettingsRepository::kDamagedNotice);
        QCOMPARE(store.keptAside.size(), 1);
        // The copy holds the stored text unchanged, while the live entry already holds the
        // defaults. That is why the next start below loads without a notice.
        QCOMPARE(store.keptAside.first().value(kKey), stored);
        QCOMPARE(store.values.value(kKey), json::compact(AppSettings{}.toJson()));
        QCOMPARE(store.values.value(QStringLiteral("pelq_remnawave_hwid_v1")), QStringLiteral("id"));

        SettingsRepository nextStart(store);
        QCOMPARE(blockingWait(nextStart.load()), AppSettings{});
        QCOMPARE(nextStart.damageNotice(), std::nullopt);
        QCOMPARE(store.keptAside.size(), 1);
    }

    // When the damaged text cannot be kept (a full disk), it stays as it is: this run uses the
    // defaults, and the first save that goes through keeps it aside before replacing it.
    void damagedTextThatCannotBeKeptStays()
    {
        test::MemoryPreferenceStore store;
        store.values.insert(kKey, QStringLiteral("{oops"));
        // Makes keeping the copy fail as well, so the repository must not overwrite the only
        // remaining text and gives the other notice.
        store.failWrites = true;
        SettingsRepository repository(store);
        QCOMPARE(blockingWait(repository.load()), AppSettings{});
        QCOMPARE(repository.damageNotice(), SettingsRepository::kDamagedUnkeptNotice);
        QCOMPARE(store.values.value(kKey), QStringLiteral("{oops"));

        const AppSettings entered = AppSettings{}.copyWith({.subscriptionUrl = QStringLiteral("https://x/y")});
        // The save has to set the damaged text aside before replacing it. While that fails it
        // throws, and the old text remains the stored one.
        QVERIFY_THROWS_EXCEPTION(StoreError, blockingWait(repository.save(entered)));
        QCOMPARE(store.values.value(kKey), QStringLiteral("{oops"));
        store.failWrites = false;
        // The same repository still knows that a copy is owed: this save makes exactly one and
        // then stores the new settings.
        blockingWait(repository.save(entered));
        QCOMPARE(store.keptAside.size(), 1);
        QCOMPARE(store.keptAside.first().value(kKey), QStringLiteral("{oops"));
        QCOMPARE(blockingWait(repository.load()), entered);
    }

    // The real file: garbage where the INI file was, and a settings value that is garbage.
    void damagedPreferenceFileIsKeptBeside_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The length is given because the content starts with a zero byte, at which a plain C
        // string would end: 3 bytes, 17 characters of text and 1 byte make 21.
        QTest::addRow("file of garbage") << QByteArray("\x00\x01\xff not an ini file \x80", 21);
        // A readable file in which only the settings value is broken, so the other entry has to
        // remain readable after the reset.
        QTest::addRow("value of garbage")
            << QByteArray("[General]\npelq_settings_v1=\"{oops\"\npelq_remnawave_hwid_v1=id\n");
        // An entry that exists but is empty counts as damage, unlike a missing entry, which gives
        // the defaults and no write.
        QTest::addRow("empty value") << QByteArray("[General]\npelq_settings_v1=\n");
    }
    void damagedPreferenceFileIsKeptBeside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pelq.conf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closed before the store is opened, so the content is on disk by then.
        file.close();

        SettingsPreferenceStore store(path);
        SettingsRepository repository(store);
        QCOMPARE(blockingWait(repository.load()), AppSettings{});
        QCOMPARE(repository.damageNotice(), SettingsRepository::kDamagedNotice);
        // The end of the name varies, so the copy is found by pattern. It is the whole file byte
        // for byte, not just the broken value.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("pelq.conf.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        if (content.contains("hwid"))
            QCOMPARE(store.readText(QStringLiteral("pelq_remnawave_hwid_v1")), QStringLiteral("id"));

        // Opened afresh from the path, so the defaults must have reached the file and not only the
        // first store's memory.
        SettingsPreferenceStore reopened(path);
        SettingsRepository nextStart(reopened);
        QCOMPARE(blockingWait(nextStart.load()), AppSettings{});
        QCOMPARE(nextStart.damageNotice(), std::nullopt);
    }

    // A save on a full disk fails and the settings stored before stay readable.
    void saveOnAFullDiskKeepsTheStoredSettings()
    {
        QTemporaryDir dir;
        // Declared after dir, so it is torn down before the directory that contains it is removed.
        test::SmallFileSystem disk(dir.filePath(QStringLiteral("config")));
        if (!disk.mounted())
            QSKIP(qPrintable(disk.refusal()));
        const QString path = dir.filePath(QStringLiteral("config/pelq/pelq.conf"));
        SettingsPreferenceStore store(path);
        SettingsRepository repository(store);
        const AppSettings before = AppSettings{}.copyWith({.subscriptionUrl = QStringLiteral("https://x/before")});
        blockingWait(repository.save(before));

        // Filled only after the first save, so there is an earlier record that could be lost.
        disk.fill();
        // 5000 more characters exceed a block of 4096 bytes, a common size, so the save needs
        // space that the disk no longer has.
        const AppSettings after =
            before.copyWith({.subscriptionUrl = QStringLiteral("https://x/") + QString(5000, u'a')});
        QVERIFY_THROWS_EXCEPTION(FileWriteError, blockingWait(repository.save(after)));
        // Reads from the path again: a save that emptied the file before writing would show up
        // here as lost settings.
        SettingsPreferenceStore reopened(path);
        QCOMPARE(blockingWait(SettingsRepository(reopened).load()), before);

        disk.release();
        blockingWait(repository.save(after));
        // This store was opened and read before the second save, so it must pick up a file that
        // changed after its opening.
        QCOMPARE(blockingWait(SettingsRepository(reopened).load()), after);
    }

    void realPreferenceFileRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.ini"));
        // The URL holds a semicolon, a comma, an equals sign, quotes and a space, characters that
        // mean something to INI files or JSON, so it shows whether escaping is undone exactly.
        const AppSettings settings =
            AppSettings{}.copyWith({.dnsMode = DnsMode::google,
                                    .subscriptionUrl = QStringLiteral("https://%1:8888/ab;c=d, \"q\"").arg(host())});
        {
            // The inner scope destroys the first store before the file is opened again, so the
            // second one has only the file to read from.
            SettingsPreferenceStore store(path);
            SettingsRepository repository(store);
            blockingWait(repository.save(settings));
        }
        SettingsPreferenceStore reopened(path);
        QCOMPARE(reopened.readText(kKey), json::compact(settings.toJson()));
        SettingsRepository repository(reopened);
        QCOMPARE(blockingWait(repository.load()), settings);
    }

    void unwritablePreferenceFileFails()
    {
        // No directory can be created under /proc, not even by root, so the failure does not
        // depend on the user running the test.
        SettingsPreferenceStore store(QStringLiteral("/proc/pelq-no-such-dir/prefs.ini"));
        SettingsRepository repository(store);
        QVERIFY_THROWS_EXCEPTION(FileWriteError, blockingWait(repository.save(AppSettings{})));
    }

    void urlRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");  // empty when acceptable
        const QString domainError = QStringLiteral("Разрешён только домен %1").arg(host());
        QTest::addRow("empty") << QString() << QStringLiteral("Введите URL подписки");
        // A port that is no number makes the URL invalid as a whole, so the general message is
        // expected and not the one about ports.
        QTest::addRow("port not a number")
            << QStringLiteral("https://%1:abc/x").arg(host()) << QStringLiteral("Некорректный URL");
        // Without a scheme the address is not HTTPS, so the right host alone does not help.
        QTest::addRow("bare host") << host() << QStringLiteral("Разрешены только адреса по HTTPS");
        QTest::addRow("http") << QStringLiteral("http://%1:8888/x").arg(host())
                              << QStringLiteral("Разрешены только адреса по HTTPS");
        QTest::addRow("other host") << QStringLiteral("https://example.org:8888/x") << domainError;
        // The host must be equal, not merely end in the permitted name.
        QTest::addRow("subdomain of the host") << QStringLiteral("https://evil.%1/x").arg(host()) << domainError;
        // 443 is refused when written out although an address without a port is accepted, so a
        // missing port is not judged as the HTTPS default of 443.
        QTest::addRow("port 443") << QStringLiteral("https://%1:443/x").arg(host())
                                  << QStringLiteral("Разрешён только порт 8888");
        QTest::addRow("port 8888") << QStringLiteral("https://%1:8888/AbCd").arg(host()) << QString();
        QTest::addRow("no port") << QStringLiteral("https://%1/AbCd").arg(host()) << QString();
        // Scheme and host are matched without regard to case.
        QTest::addRow("capitals") << QStringLiteral("HTTPS://%1:8888/AbCd").arg(host().toUpper()) << QString();
        QTest::addRow("user info and query") << QStringLiteral("https://u:p@%1:8888/a?b=c#d").arg(host()) << QString();
    }
    void urlRule()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);
        // No error is mapped to an empty string, which is what the acceptable rows expect.
        QCOMPARE(subscriptionUrlValidationError(url).value_or(QString()), error);
    }

    void hintNamesTheHost() { QCOMPARE(subscriptionUrlHint(), QStringLiteral("https://%1:8888/...").arg(host())); }
};

QTEST_GUILESS_MAIN(TestSettingsRepository)
#include "tst_settings_repository.moc"
