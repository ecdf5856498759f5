#include "build_config.h"
#include "core/utils/app_error.h"
#include "data/settings/settings_repository.h"
#include "data/settings/subscription_url_rule.h"
#include "memory_preference_store.h"
#include "platform/settings_preference_store.h"

#include "core/utils/blocking_wait.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;

namespace {

const QString kKey = QStringLiteral("pelq_settings_v1");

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
        QCOMPARE(store.writeCount, 0);
        QVERIFY(store.values.isEmpty());
    }

    void saveWritesCompactJsonAndLoadReadsIt()
    {
        test::MemoryPreferenceStore store;
        SettingsRepository repository(store);
        const AppSettings settings = AppSettings{}.copyWith({.autoConnect = true, .subscriptionUrl = QStringLiteral("https://x/y")});
        blockingWait(repository.save(settings));
        QCOMPARE(store.values.value(kKey), json::compact(settings.toJson()));
        QVERIFY(!store.values.value(kKey).contains(QLatin1Char(' ')));
        QCOMPARE(blockingWait(repository.load()), settings);
    }

    void refreshHoursSurviveSaves()
    {
        test::MemoryPreferenceStore store;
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
        store.values.insert(kKey, json::compact(AppSettings{}.copyWith({.autoConnect = true, .subscriptionUrl = url}).toJson()));
        SettingsRepository repository(store);
        const AppSettings loaded = blockingWait(repository.load());
        QCOMPARE(loaded.subscriptionUrl, expected);
        QCOMPARE(loaded.autoConnect, true);
        QCOMPARE(store.writeCount, writes);
        QCOMPARE(AppSettings::fromJson(json::parse(store.values.value(kKey))).subscriptionUrl, expected);
    }

    void badStoredTextFailsAndStaysStored_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addRow("not JSON") << QStringLiteral("{oops");
        QTest::addRow("not an object") << QStringLiteral("[1,2]");
        QTest::addRow("wrong type") << QStringLiteral(R"({"subscriptionRefreshHours":6.0})");
        QTest::addRow("text flag") << QStringLiteral(R"({"autoConnect":"yes"})");
    }
    void badStoredTextFailsAndStaysStored()
    {
        QFETCH(QString, stored);
        test::MemoryPreferenceStore store;
        store.values.insert(kKey, stored);
        SettingsRepository repository(store);
        QVERIFY_THROWS_EXCEPTION(AppError, blockingWait(repository.load()));
        QCOMPARE(store.values.value(kKey), stored);
        QCOMPARE(store.writeCount, 0);
    }

    void realPreferenceFileRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.ini"));
        const AppSettings settings =
            AppSettings{}.copyWith({.dnsMode = DnsMode::google, .subscriptionUrl = QStringLiteral("https://%1:8888/ab;c=d, \"q\"").arg(host())});
        {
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
        SettingsPreferenceStore store(QStringLiteral("/proc/pelq-no-such-dir/prefs.ini"));
        SettingsRepository repository(store);
        QVERIFY_THROWS_EXCEPTION(StoreError, blockingWait(repository.save(AppSettings{})));
    }

    void urlRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");  // empty when acceptable
        const QString domainError = QStringLiteral("Разрешён только домен %1").arg(host());
        QTest::addRow("empty") << QString() << QStringLiteral("Введите URL подписки");
        QTest::addRow("port not a number") << QStringLiteral("https://%1:abc/x").arg(host()) << QStringLiteral("Некорректный URL");
        QTest::addRow("bare host") << host() << QStringLiteral("Разрешены только адреса по HTTPS");
        QTest::addRow("http") << QStringLiteral("http://%1:8888/x").arg(host()) << QStringLiteral("Разрешены только адреса по HTTPS");
        QTest::addRow("other host") << QStringLiteral("https://example.org:8888/x") << domainError;
        QTest::addRow("subdomain of the host") << QStringLiteral("https://evil.%1/x").arg(host()) << domainError;
        QTest::addRow("port 443") << QStringLiteral("https://%1:443/x").arg(host()) << QStringLiteral("Разрешён только порт 8888");
        QTest::addRow("port 8888") << QStringLiteral("https://%1:8888/AbCd").arg(host()) << QString();
        QTest::addRow("no port") << QStringLiteral("https://%1/AbCd").arg(host()) << QString();
        QTest::addRow("capitals") << QStringLiteral("HTTPS://%1:8888/AbCd").arg(host().toUpper()) << QString();
        QTest::addRow("user info and query") << QStringLiteral("https://u:p@%1:8888/a?b=c#d").arg(host()) << QString();
    }
    void urlRule()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);
        QCOMPARE(subscriptionUrlValidationError(url).value_or(QString()), error);
    }

    void hintNamesTheHost()
    {
        QCOMPARE(subscriptionUrlHint(), QStringLiteral("https://%1:8888/...").arg(host()));
    }
};

QTEST_GUILESS_MAIN(TestSettingsRepository)
#include "tst_settings_repository.moc"
