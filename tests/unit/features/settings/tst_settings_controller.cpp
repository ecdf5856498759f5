// The settings screen's decisions over the real container: what each control stores, the
// order and completeness of quick changes, launch at login, and the address editor.
#include "allowed_host.h"
#include "app/providers.h"
#include "fake_launch_at_login.h"
#include "features/settings/settings_controller.h"
#include "local_http_server.h"
#include "memory_preference_store.h"
#include "memory_secure_store.h"
#include "test_tls.h"

#include "build_config.h"
#include "core/utils/blocking_wait.h"
#include "core/utils/json.h"
#include "platform/app_paths.h"
#include "platform/settings_preference_store.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;

namespace {

// The whole record is one JSON text under this key, so the fixture can seed it before the
// container exists and later read it back without asking the controller.
const QString kKey = QStringLiteral("pelq_settings_v1");

// Gives an address the editor's rules accept, as the "valid new address" row shows. The path is
// kept as given, which lets a test panel recognise the request by its target.
QString allowedUrl(const QString &path)
{
    return test::allowedSubscriptionUrl(path, true);
}

// Every field away from its default, so a control that wrote a stale or default record shows.
AppSettings startRecord()
{
    // The rows of eachControlWritesOnlyItsField_data are chosen against these values: each boolean
    // row holds the opposite of the one here, and the DNS rows avoid quad9. Flipping a field here
    // without its row would make that row store what was already there and prove nothing.
    AppSettings s = AppSettings{}.copyWith({.autoConnect = true,
                                            .autoUpdateSubscription = false,
                                            .connectionMode = ConnectionMode::tun,
                                            .dnsLeakProtection = false,
                                            .dnsMode = DnsMode::quad9,
                                            .ipv6Protection = true,
                                            .killSwitch = false,
                                            .launchAtStartup = false,
                                            .loggingEnabled = true,
                                            .subscriptionUrl = allowedUrl(QStringLiteral("/sub/start"))});
    // No row of the control table touches this field, so it is a witness: a save that rebuilt the
    // record instead of copying it would lose the 12 and fail the whole-record comparisons.
    s.subscriptionRefreshHours = 12;
    return s;
}

// Member order matters here. Members are destroyed in reverse, so the controller goes before the
// container it was built on, and the container goes before the temporary folder and the stores.
struct Fixture {
    std::shared_ptr<PreferenceStore> preferences;
    // Not owned; preferences keeps the object alive. It stays null when a settings file is named,
    // so tests that read writeCount or set failWrites must use the default store.
    test::MemoryPreferenceStore *memory = nullptr;
    // Created even when the container is given no backend, so a test can set onCall, fail or hold
    // without checking which case it runs.
    std::shared_ptr<test::FakeLaunchAtLogin> launch = std::make_shared<test::FakeLaunchAtLogin>();
    QTemporaryDir home;
    std::unique_ptr<AppProviders> providers;
    std::unique_ptr<SettingsController> controller;

    // In memory by default; a real settings file when one is named.
    explicit Fixture(const QString &settingsFile = QString(), bool withLaunchBackend = true,
                     const AppSettings &start = startRecord())
    {
        // An empty name picks the in-memory store, so a test that wants other arguments but no
        // file passes QString() first, as launchAtLogin does.
        if (settingsFile.isEmpty()) {
            auto store = std::make_shared<test::MemoryPreferenceStore>();
            memory = store.get();
            preferences = store;
        } else {
            preferences = std::make_shared<SettingsPreferenceStore>(settingsFile);
        }
        // Seeded before the container is built, so its first load finds this record rather than
        // the defaults. Tests take their writeCount baseline after construction, so this write
        // does not enter their counts.
        preferences->writeText(kKey, json::compact(start.toJson()));
        // No core: never one on the machine's PATH.
        auto paths = std::make_shared<StandardAppPaths>(QStringList{home.filePath(QStringLiteral("install"))},
                                                        home.filePath(QStringLiteral("support")),
                                                        StandardAppPaths::CoreLookup{{}, QStringList{}});
        // The geo lookup points at this machine, so it does not reach an outside service, and the
        // TLS configuration comes from the same test helper family as the local panel. A null
        // launchAtLogin stands for a platform without that feature.
        providers = std::make_unique<AppProviders>(
            PlatformServices{.preferences = preferences,
                             .paths = paths,
                             .launchAtLogin = withLaunchBackend ? launch : nullptr,
                             .secureStore = std::make_shared<test::MemorySecureStore>(),
                             .subscriptionTls = test::TestTls::shared().clientConfiguration(),
                             .geoLookupUrl = QUrl(QStringLiteral("http://127.0.0.1:9"))});
        controller = std::make_unique<SettingsController>(*providers);
        // The controller exists before the settings are known to be loaded. Waiting here keeps
        // test bodies, and the spies they create, from racing that first load.
        blockingWait(providers->settingsProvider().future());
    }

    // Reads the store directly, so it shows what was saved and not what the controller displays.
    // The optional is dereferenced unchecked, which relies on the constructor having written the
    // key.
    Json stored() const { return json::parse(*preferences->readText(kKey)); }
};

}  // namespace

// Each test builds its own Fixture, so no record or notice carries over. Qt Test calls a function
// once for each row supplied by the function of the same name ending in _data.
class TestSettingsController : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once, before the first test and before the data functions, so rows built
    // from the allowed host already see its effect.
    void initTestCase() { test::allowLoopbackPanel(); }

    // Each control's property changes its own key and nothing else, from a record far from
    // the defaults; the property is what QML binds to.
    void eachControlWritesOnlyItsField_data()
    {
        // The key does double duty: it is the name of the controller's property and the name of
        // the field in the stored JSON. A control where the two differ would need a second column.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addRow("autoUpdateSubscription") << QStringLiteral("autoUpdateSubscription") << QVariant(true);
        QTest::addRow("autoConnect") << QStringLiteral("autoConnect") << QVariant(false);
        QTest::addRow("launchAtStartup") << QStringLiteral("launchAtStartup") << QVariant(true);
        QTest::addRow("killSwitch") << QStringLiteral("killSwitch") << QVariant(true);
        QTest::addRow("ipv6Protection") << QStringLiteral("ipv6Protection") << QVariant(false);
        QTest::addRow("dnsLeakProtection") << QStringLiteral("dnsLeakProtection") << QVariant(true);
        QTest::addRow("loggingEnabled") << QStringLiteral("loggingEnabled") << QVariant(false);
        QTest::addRow("dns google") << QStringLiteral("dnsMode") << QVariant(QStringLiteral("google"));
        QTest::addRow("dns system") << QStringLiteral("dnsMode") << QVariant(QStringLiteral("system"));
    }
    void eachControlWritesOnlyItsField()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        Fixture f;
        QSignalSpy notices(f.controller.get(), &SettingsController::noticeRequested);
        // setProperty returns false for a name that is not a declared property, or one that cannot
        // be written, so a renamed property fails here at once instead of as a timeout further
        // down.
        QVERIFY(f.controller->setProperty(key.toLatin1().constData(), value));

        Json expected = startRecord().toJson();
        // The variant's type picks the JSON type. The killSwitch row becomes the boolean true,
        // while "google" becomes a string; the remaining fields keep their start values.
        expected[key.toStdString()] =
            value.typeId() == QMetaType::Bool ? Json(value.toBool()) : Json(value.toString().toStdString());
        // Retried because the save finishes later through the event loop. Comparing the whole text
        // means a second field changed by accident fails too, not just a wrong value in this one.
        QTRY_COMPARE(json::compact(f.stored()), json::compact(expected));
        QCOMPARE(f.controller->property(key.toLatin1().constData()), value);
        QCOMPARE(notices.size(), 0);
    }

    // A DNS name that is not one of the list (the names are case-sensitive) saves nothing.
    void unknownDnsModeSavesNothing()
    {
        Fixture f;
        // The count is used because comparing the record would miss a save that rewrote the same
        // values.
        const int writes = f.memory->writeCount;
        f.controller->setDnsMode(QStringLiteral("Google"));
        // There is no signal to wait for when nothing should happen, so the event loop runs for a
        // moment to give a wrongly queued save its chance to reach the store.
        QTest::qWait(20);
        QCOMPARE(f.memory->writeCount, writes);
        QCOMPARE(f.controller->dnsMode(), dnsModeName(startRecord().dnsMode));
    }

    // Quick changes of different controls, each made before the previous one was stored,
    // all reach the settings file, in the order they were made.
    void backToBackChangesAreAllStored()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        // A real settings file, so f.memory is null in this test and the checks go through the
        // provider and a second store.
        Fixture f(file);
        QSignalSpy notices(f.controller.get(), &SettingsController::noticeRequested);
        // These five calls run without returning to the event loop in between, so later changes
        // are made while earlier ones are still waiting.
        f.controller->setKillSwitch(true);
        f.controller->setLoggingEnabled(false);
        f.controller->setDnsMode(QStringLiteral("google"));
        f.controller->setAutoConnect(false);
        // Two changes of one key that end where the record began. Dropping the second, or applying
        // the pair in reverse, would leave autoConnect false and fail the comparison below.
        f.controller->setAutoConnect(true);
        // Shown at once, before anything is stored.
        QCOMPARE(f.controller->killSwitch(), true);
        QCOMPARE(f.controller->autoConnect(), true);

        const AppSettings expected = startRecord().copyWith(
            {.autoConnect = true, .dnsMode = DnsMode::google, .killSwitch = true, .loggingEnabled = false});
        // Waits for the last change, since the records in between differ from the expected one:
        // before the DNS change is applied, for example, dnsMode is still quad9.
        QTRY_COMPARE(blockingWait(f.providers->settingsProvider().future()), expected);
        SettingsPreferenceStore reread(file);
        // Read once, with no retry, so this relies on the provider taking a new record no earlier
        // than the store has it. The exact text is compared, field order included.
        QCOMPARE(reread.readText(kKey), json::compact(expected.toJson()));
        QCOMPARE(notices.size(), 0);
    }

    // A change made while launch at login is still being switched lands on top of it.
    void changeWhileLaunchAtLoginRunsIsKept()
    {
        Fixture f;
        // With an event in hold the fake's switch does not finish until the event is set, which
        // keeps the first change pending for as long as the test needs.
        f.launch->hold = std::make_shared<AsyncEvent>();
        f.controller->setLaunchAtStartup(true);
        f.controller->setKillSwitch(true);
        // Waits until the backend has really been called, so the next check runs with the switch
        // in progress and not before it started.
        QTRY_COMPARE(f.launch->calls, QList<bool>{true});
        QTest::qWait(20);
        // Nothing overtakes the change that waits for the entry.
        QCOMPARE(f.stored()["killSwitch"], Json(false));
        f.launch->hold->set();
        QTRY_COMPARE(f.stored()["killSwitch"], Json(true));
        // Both fields must be there at the end. If the kill switch save had used the record as it
        // was when the change was made, launchAtStartup would have gone back to false.
        QCOMPARE(f.stored()["launchAtStartup"], Json(true));
    }

    // The entry is switched before the setting is stored; when that fails, nothing is stored
    // and the switch shows the stored value with the reason in a notice.
    void launchAtLogin_data()
    {
        // Two different failures are covered: "fails" makes a present backend refuse, while
        // "backend" false gives the container none at all.
        QTest::addColumn<bool>("backend");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("turnOn");
        QTest::addRow("on") << true << false << true;
        QTest::addRow("off") << true << false << false;
        QTest::addRow("backend refuses") << true << true << true;
        QTest::addRow("no backend") << false << false << true;
    }
    void launchAtLogin()
    {
        QFETCH(bool, backend);
        QFETCH(bool, fails);
        QFETCH(bool, turnOn);
        // The record starts at the opposite of what is asked, so each row is a real change. For
        // "off" the stored value is true and the request is false.
        const bool before = !turnOn;
        Fixture f(QString(), backend, startRecord().copyWith({.launchAtStartup = before}));
        Fixture *fixture = &f;
        std::optional<Json> storedAtCall;
        // Captures the stored value at the moment the backend is called. It must still equal the
        // value before the change; storing first would put the new value here and fail the check
        // below.
        f.launch->onCall = [fixture, &storedAtCall](bool) { storedAtCall = fixture->stored()["launchAtStartup"]; };
        f.launch->fail = fails;

        QSignalSpy notices(f.controller.get(), &SettingsController::noticeRequested);
        const int writes = f.memory->writeCount;
        f.controller->setLaunchAtStartup(turnOn);
        const bool works = backend && !fails;
        if (works) {
            QTRY_COMPARE(f.stored()["launchAtStartup"], Json(turnOn));
            // Exactly one call with the wanted value: a repeated call, or a switch back
            // afterwards, would make the list longer.
            QCOMPARE(f.launch->calls, QList<bool>{turnOn});
            QCOMPARE(storedAtCall, std::optional<Json>(Json(before)));
            QCOMPARE(notices.size(), 0);
        } else {
            // On failure the notice is the event to wait for. Once it has arrived, the store can
            // be checked for the absence of a write.
            QTRY_COMPARE(notices.size(), 1);
            const QString notice = notices.at(0).at(0).toString();
            QVERIFY2(notice.startsWith(SettingsController::kLaunchFailedPrefix), qPrintable(notice));
            // A refusing backend has a text of its own that must reach the user. With no backend
            // there is no such text, so the prefix alone is checked.
            if (fails)
                QVERIFY2(notice.contains(test::FakeLaunchAtLogin::kFailure), qPrintable(notice));
            QCOMPARE(f.memory->writeCount, writes);
            QCOMPARE(f.stored()["launchAtStartup"], Json(before));
        }
        // Checked for both outcomes: after a failure the switch must be back at the stored value,
        // not left where the user put it.
        QCOMPARE(f.controller->launchAtStartup(), works ? turnOn : before);
    }

    // A store that refuses: the reason in a notice, the stored value shown again.
    void failedSaveShowsTheStoredValue()
    {
        Fixture f;
        QSignalSpy shown(f.controller.get(), &SettingsController::valuesChanged);
        QSignalSpy notices(f.controller.get(), &SettingsController::noticeRequested);
        // Set after the fixture is built, because the fixture itself has to write the start
        // record.
        f.memory->failWrites = true;
        f.controller->setKillSwitch(true);
        QTRY_COMPARE(notices.size(), 1);
        QVERIFY2(notices.at(0).at(0).toString().startsWith(SettingsController::kSaveFailedPrefix),
                 qPrintable(notices.at(0).at(0).toString()));
        // At least two changes: one when the new value is shown at once, one when it is taken
        // back. Without the second, QML bindings would keep showing the unsaved value.
        QVERIFY(shown.size() >= 2);
        QCOMPARE(f.controller->killSwitch(), false);
        // The container's record must be untouched as well, or the next successful save would
        // carry the refused change along with it.
        QCOMPARE(blockingWait(f.providers->settingsProvider().future()), startRecord());
    }

    // The field's error line and whether its buttons may save.
    void addressChecks_data()
    {
        // An empty error line with canSave false is a silent refusal: there is nothing to correct,
        // because the field is empty or holds the stored address.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("errorLine");
        QTest::addColumn<bool>("canSave");
        const QString stored = allowedUrl(QStringLiteral("/sub/start"));
        QTest::addRow("empty") << QString() << QString() << false;
        QTest::addRow("only spaces") << QStringLiteral("   ") << QString() << false;
        QTest::addRow("stored address with spaces")
            << QStringLiteral("  ") + stored + QStringLiteral(" ") << QString() << false;
        QTest::addRow("another host") << QStringLiteral("https://sub.example.org:8888/x")
                                      << QStringLiteral("Разрешён только домен ") + allowedSubscriptionHost() << false;
        // Host and port are right here, so the scheme is what fails. The neighbouring rows
        // likewise break one rule each, which ties each message to its rule.
        QTest::addRow("plain http") << QStringLiteral("http://%1:8888/x").arg(allowedSubscriptionHost())
                                    << QStringLiteral("Разрешены только адреса по HTTPS") << false;
        QTest::addRow("port 443") << QStringLiteral("https://%1:443/x").arg(allowedSubscriptionHost())
                                  << QStringLiteral("Разрешён только порт 8888") << false;
        QTest::addRow("valid new address") << allowedUrl(QStringLiteral("/sub/other")) << QString() << true;
        // A missing port is accepted although an explicit 443 is refused, so the check has to tell
        // "not given" from the HTTPS default.
        QTest::addRow("valid without a port")
            << QStringLiteral("https://%1/sub/other").arg(allowedSubscriptionHost()) << QString() << true;
    }
    void addressChecks()
    {
        QFETCH(QString, text);
        QFETCH(QString, errorLine);
        QFETCH(bool, canSave);
        Fixture f;
        QCOMPARE(f.controller->urlError(text), errorLine);
        // The address to compare with is passed in, so one text can be new against one record and
        // unchanged against another.
        QCOMPARE(f.controller->isNewValidUrl(text, startRecord().subscriptionUrl), canSave);
    }

    // Enter saves a valid address even when it did not change, trimmed; an invalid one is
    // never saved, and a direct save of it names the rule's message.
    void enterSavesValidAddresses()
    {
        Fixture f;
        QSignalSpy notices(f.controller.get(), &SettingsController::noticeRequested);
        // An old error is planted so that clearing it can be seen; the cell must be empty after
        // the successful save.
        f.providers->subscriptionSyncErrorProvider().set(QStringLiteral("old failure"));
        const int writes = f.memory->writeCount;

        // Through Enter an invalid address is dropped without a notice and without a write. The
        // direct save further down reports it instead.
        f.controller->submitUrl(QStringLiteral("https://elsewhere.example/x"));
        QTest::qWait(20);
        QCOMPARE(notices.size(), 0);
        QCOMPARE(f.memory->writeCount, writes);

        f.controller->submitUrl(QStringLiteral("  ") + startRecord().subscriptionUrl + QStringLiteral("  "));
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), SettingsController::kUrlSaved);
        // Exactly one more write although the address equals the stored one, so Enter must not
        // skip unchanged values.
        QCOMPARE(f.memory->writeCount, writes + 1);
        QCOMPARE(f.stored()["subscriptionUrl"], Json(startRecord().subscriptionUrl.toStdString()));
        QCOMPARE(f.providers->subscriptionSyncErrorProvider().get(), std::nullopt);

        // saveSubscriptionUrl hands its outcome and message back in the result, so the caller can
        // decide how to show them.
        const auto refused = blockingWait(f.controller->saveSubscriptionUrl(QString(), false));
        QCOMPARE(refused.outcome, SettingsController::Outcome::invalid);
        QCOMPARE(refused.notice, QStringLiteral("Введите URL подписки"));
        // An early refusal must also leave the saving flag down, or the field would stay locked
        // after a mistyped address.
        QVERIFY(!f.controller->savingUrl());
    }

    // A store that refuses the address: told with the reason, the field may save again.
    void failedAddressSaveIsReported()
    {
        Fixture f;
        // The address itself is valid, so the refusal can come from the store alone and the
        // outcome is failed, not invalid.
        f.memory->failWrites = true;
        const auto result =
            blockingWait(f.controller->saveSubscriptionUrl(allowedUrl(QStringLiteral("/sub/new")), false));
        QCOMPARE(result.outcome, SettingsController::Outcome::failed);
        QVERIFY2(result.notice.startsWith(SettingsController::kSaveFailedPrefix), qPrintable(result.notice));
        QVERIFY(!f.controller->savingUrl());
        QCOMPARE(blockingWait(f.providers->settingsProvider().future()), startRecord());
    }

    // "Сохранить и обновить" against a panel that refuses: the address is saved, the notice
    // says so, and the sync-error cell holds the fetch's failure. A second save while the
    // first runs is turned away.
    void saveAndRefreshWithRefusingPanel()
    {
        test::LocalHttpServer panel;
        panel.useTls();
        // The port is fixed because the address rule admits 8888 and no other explicit port. Two
        // runs of this test on one machine therefore cannot overlap.
        QVERIFY2(panel.listen(QHostAddress::LocalHost, 8888), "port 8888 is taken");
        panel.setHandler([](const test::RecordedRequest &) { return test::ScriptedResponse::text(403, "Forbidden"); });
        Fixture f;
        f.providers->subscriptionSyncErrorProvider().set(QStringLiteral("old failure"));
        const QString url = allowedUrl(QStringLiteral("/sub/refused"));

        // The coroutine starts running on the call, before anything awaits it, so savingUrl is
        // already true on the next line. The task is kept and awaited later.
        QCoro::Task<SettingsController::Result> first = f.controller->saveSubscriptionUrl(url, true);
        QVERIFY(f.controller->savingUrl());
        // The same address without a refresh is still turned away: the guard is the save in
        // progress, not the arguments.
        const auto second = blockingWait(f.controller->saveSubscriptionUrl(url, false));
        QCOMPARE(second.outcome, SettingsController::Outcome::busy);

        // A task can be moved but not copied, so it is handed over to the wait.
        const auto result = blockingWait(std::move(first));
        QCOMPARE(result.outcome, SettingsController::Outcome::saved);
        QCOMPARE(result.notice, SettingsController::kUrlSavedAndRefreshed);
        QVERIFY(!f.controller->savingUrl());
        QCOMPARE(f.stored()["subscriptionUrl"], Json(url.toStdString()));
        // Proves that the new address was fetched; a sync error alone could have come from
        // somewhere else.
        const bool asked = std::any_of(panel.requests().cbegin(), panel.requests().cend(),
                                       [](const test::RecordedRequest &r) { return r.target == "/sub/refused"; });
        QVERIFY(asked);
        const std::optional<QString> syncError = f.providers->subscriptionSyncErrorProvider().get();
        QVERIFY(syncError.has_value());
        // The planted "old failure" has no 403 in it, so finding the number shows that this fetch
        // replaced the text.
        QVERIFY2(syncError->contains(QStringLiteral("403")), qPrintable(*syncError));
    }
};

// Supplies main() with an application object, which the event loop behind the waits and coroutines
// needs.
QTEST_MAIN(TestSettingsController)
#include "tst_settings_controller.moc"
