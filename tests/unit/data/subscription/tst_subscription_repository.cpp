/*
 * Runs a SubscriptionRepository against a scripted local TLS server and checks what it sends,
 * which answers it accepts, when it tries another user agent and what it reports when nothing
 * works. A test builds a Fixture, scripts the panel's answers with enqueue or setHandler, then
 * calls fetch() for the servers or failure() for the error text. Afterwards it looks at the
 * recorded requests, the in-memory stores and the repository's last state. Many checks count
 * requests: 1 means the first answer settled the fetch, 19 means the first request plus the whole
 * list of 18 alternate agents. Fixtures share no stores or servers, while ReadCounter works
 * through static state and a process-wide message handler.
 */
#include "data/subscription/subscription_repository.h"
#include "local_http_server.h"
#include "memory_preference_store.h"
#include "memory_secure_store.h"
#include "test_tls.h"

#include "core/utils/blocking_wait.h"
#include "core/utils/http_request.h"
#include "data/servers/server_geo_service.h"
#include "data/storage/encrypted_server_cache.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtTest>

#include <zlib.h>

using namespace pelq;
using namespace pelq::test;
using namespace std::chrono_literals;

// QTest::addColumn and QFETCH carry values through QVariant, so these two types are declared to
// the meta-type system. The macro has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(pelq::test::ScriptedResponse)
Q_DECLARE_METATYPE(pelq::test::LocalHttpServer::Connections)

namespace {

// The tests expect this link to count as a refusal and not as a server. One escape is split
// between two literals (%D0% and B5); adjacent literals are joined at compile time, so the bytes
// stay whole.
const QByteArray kStub =
    "vless://"
    "00000000-0000-0000-0000-000000000000@0.0.0.0:1?type=tcp#%D0%9F%D1%80%D0%B8%D0%BB%D0%BE%D0%B6%D0%B5%D0%BD%D0%B8%D0%"
    "B5"
    "%20%D0%BD%D0%B5%20%D0%BF%D0%BE%D0%B4%D0%B4%D0%B5%D1%80%D0%B6%D0%B8%D0%B2%D0%B0%D0%B5%D1%82%D1%81%D1%8F";
// Two links of different schemes, so a good fetch gives 2 servers. The newline at the end matters:
// other tests append a third link or padding directly after it.
const QByteArray kServers = "vless://"
                            "0a1b2c3d-0000-4000-8000-000000000001@de.example.com:443?security=reality&type=tcp&sni=www."
                            "example.org#DE%20Frankfurt\n"
                            "trojan://secret@nl.example.com:8443?sni=nl.example.com#NL%20Amsterdam\n";
// The expire field is in seconds since the epoch and lies far in the future, so a subscription
// with this header must be reported as active.
const QByteArray kUserInfo = "upload=0; download=1024; total=0; expire=4102444800";

// The list tried after the first request. Its first entry is also the agent of that first request,
// so agents()[0] is seen twice in a row whenever the retries begin.
const QStringList &agents()
{
    return SubscriptionRepository::alternateUserAgents();
}

QString agentOf(const RecordedRequest &request)
{
    return QString::fromUtf8(request.header("User-Agent"));
}

constexpr qsizetype kMiB = 1024 * 1024;
// Compared as a whole with the error text. The limit is 16 * 1024 * 1024 = 16777216 bytes: a body
// of that size passes and one of 16777217 does not.
const QString kTooLarge = QStringLiteral("Подписка слишком большая (больше 16 МБ)");

// data compressed in gzip's wrapper (windowBits 31) or zlib's (15).
QByteArray compressed(const QByteArray &data, int windowBits)
{
    // The braces set zalloc, zfree and opaque to null, which zlib needs to see at init in order to
    // use its own allocator.
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2 failed");
    // deflateBound is asked after deflateInit2 because the bound depends on the chosen parameters
    // and wrapper. With a buffer of that size a single deflate call can finish the job. The bytes
    // may start uninitialized since the array is cut to what was written.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    // next_in may be declared as a pointer to non-const data, hence the cast; deflate does not
    // write to its input.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    // avail_in is a 32-bit count. The largest input in these tests is 16 MiB plus one byte, which
    // fits easily.
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    // With Z_FINISH, Z_STREAM_END means that all input was taken and the trailer written. Any
    // other result would leave a cut stream, so the run is aborted rather than handing a broken
    // body to a test.
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate failed");
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Counts the answers the repository reads (its debug lines) while it lives.
class ReadCounter {
public:
    // Switches on the debug lines of the pelq.subscription category, as there is nothing to count
    // without them, and then hooks the message handler. A Qt message handler is a plain function
    // pointer, so the count and the earlier handler are static. Keep one counter alive at a time:
    // a second one would save handle as its own predecessor.
    ReadCounter()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("pelq.subscription.debug=true"));
        // The static count outlives the object, so it is set back here for the next data row.
        s_reads = 0;
        s_previous = qInstallMessageHandler(&ReadCounter::handle);
    }
    // Being a destructor, this also runs when a failed QCOMPARE returns early, so later tests get
    // the earlier handler and filter rules back.
    ~ReadCounter()
    {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    int reads() const { return s_reads; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // The count hangs on the wording of the repository's log line. If that wording changes,
        // this prefix has to change with it, or the count stays at 0.
        if (message.startsWith(QStringLiteral("reading the answer to")))
            ++s_reads;
        // Debug lines are swallowed to keep the output short. Warnings and worse still go to the
        // handler found at construction, so the test framework sees them.
        if (type != QtDebugMsg)
            s_previous(type, context, message);
    }
    static inline int s_reads = 0;
    static inline QtMessageHandler s_previous = nullptr;
};

// The expected report on one agent that got a 200 with an empty body. An empty body has no preview
// part; stubSummary in failureMessages_data shows the form with one.
QString summary(const QString &agent)
{
    return QStringLiteral("UA=\"") + agent
           + QStringLiteral("\", HTTP 200, content-type=text/plain; charset=utf-8, parsed=0");
}

}  // namespace

// The slots whose names end in _data fill the table for the slot of the same name, which Qt Test
// then runs once per row. Each run makes its own Fixture, so rows do not see each other's requests
// or stored values.
class TestSubscriptionRepository : public QObject {
    Q_OBJECT

    struct Fixture {
        LocalHttpServer panel;
        LocalHttpServer geo;
        std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
        // Where the hardware id's second copy lives (beside the settings).
        std::shared_ptr<MemoryPreferenceStore> settings = std::make_shared<MemoryPreferenceStore>();
        // Declared last, so it is destroyed first, while the servers and stores it works with
        // still exist.
        std::unique_ptr<SubscriptionRepository> repository;

        // receiveTimeout limits a silence in the answer and fetchTimeLimit the fetch as a whole.
        // The defaults are long enough to stay out of the way; tests of timeouts pass shorter
        // ones.
        explicit Fixture(std::chrono::milliseconds receiveTimeout = 10s, bool trustTheCa = true,
                         std::chrono::milliseconds fetchTimeLimit = 90s)
        {
            panel.useTls();
            // The servers are started before the repository is built, because the geo service is
            // given its address at construction.
            [&] {
                QVERIFY(panel.start());
                QVERIFY(geo.start());
            }();
            // By default a location lookup ends with a quick failure, which leaves a server
            // without an address but does not fail the fetch.
            geo.setHandler([](const RecordedRequest &) { return ScriptedResponse::json("{\"status\":\"fail\"}"); });
            SubscriptionRepository::Options options;
            options.receiveTimeout = receiveTimeout;
            options.fetchTimeLimit = fetchTimeLimit;
            // Without this the client does not know the test CA, and the connection ends at the
            // certificate check.
            if (trustTheCa)
                options.sslConfiguration = TestTls::shared().clientConfiguration();
            // Handed over as a shared pointer, so a test can fill or inspect the same store the
            // repository uses.
            options.hardwareIdCopy = settings;
            repository = std::make_unique<SubscriptionRepository>(
                store, std::make_unique<ServerGeoService>(geo.url(QString()), 2s), options);
        }

        QString url() const { return panel.url(QStringLiteral("/api/sub/short-id")).toString(); }
        // Blocks until the fetch is over. A failed fetch comes out of here as an exception,
        // HttpError or StoreError, which the tests catch.
        VpnServerList fetch() { return blockingWait(repository->fetchAndCache(url())); }
        // The message of the fetch's failure; empty when it succeeded.
        QString failure()
        {
            // Only HttpError is turned into text. A StoreError passes through to the caller, so a
            // test that meant to see a network failure does not mistake one for the other.
            try {
                fetch();
            } catch (const HttpError &error) {
                return error.message();
            }
            return {};
        }
        // One entry per recorded request with repeats kept, so a comparison checks the order of
        // the agents and the number of tries together.
        QStringList agentsSeen() const
        {
            QStringList seen;
            for (const RecordedRequest &request : panel.requests())
                seen.append(agentOf(request));
            return seen;
        }
    };

    // Answers every request with the given function of the user agent.
    static void answerByAgent(LocalHttpServer &panel, std::function<ScriptedResponse(const QString &)> answer)
    {
        // The function is captured by value because the handler stays in use after this call has
        // returned.
        panel.setHandler([answer](const RecordedRequest &request) { return answer(agentOf(request)); });
    }

private slots:
    // Follows one search from start to finish: agents()[0] gets the stub, the list then starts
    // over with agents()[0], [1] and [2], and agents()[3], which is Happ/1.0, gets the servers.
    // That makes five requests.
    void stubFirstThenServersForALaterAgent()
    {
        Fixture f;
        f.geo.setHandler([](const RecordedRequest &request) {
            // Only the first host gets a location; the second falls through to the failure below,
            // so one fetch shows both outcomes.
            if (request.target.startsWith("/json/de.example.com"))
                return ScriptedResponse::json("{\"status\":\"success\",\"query\":\"203.0.113.9\",\"city\":\"Frankfurt "
                                              "am Main\",\"lat\":50.1,\"lon\":8.6}");
            return ScriptedResponse::json("{\"status\":\"fail\"}");
        });
        answerByAgent(f.panel, [](const QString &agent) {
            if (agent == u"Happ/1.0") {
                ScriptedResponse response = ScriptedResponse::text(200, kServers);
                // Sent with the good answer alone, so the subscription state checked below must
                // come from the answer that gave the servers and not from an earlier stub.
                response.headers.append({"subscription-userinfo", kUserInfo});
                return response;
            }
            return ScriptedResponse::text(200, kStub);
        });

        const VpnServerList servers = f.fetch();
        QCOMPARE(servers.size(), 2);
        QCOMPARE(servers[0].host, QStringLiteral("de.example.com"));
        QCOMPARE(servers[0].ipAddress, QStringLiteral("203.0.113.9"));  // enriched
        QCOMPARE(servers[1].ipAddress, std::nullopt);                   // its lookup failed
        // The first request, then the list from its start until Happ/1.0.
        QCOMPARE(f.agentsSeen(), QStringList({agents()[0], agents()[0], agents()[1], agents()[2], agents()[3]}));

        const std::optional<SubscriptionInfo> info = f.repository->lastSubscriptionInfo();
        QVERIFY(info);
        QCOMPARE(info->serverCount, 2);
        // The header is kept word for word beside the values parsed from it.
        QCOMPARE(info->rawUserInfo, QString::fromLatin1(kUserInfo));
        QCOMPARE(info->expiresAt, QDateTime::fromSecsSinceEpoch(4102444800, Qt::LocalTime));
        QVERIFY(info->isActive);

        // What was returned is what the cache gives back.
        QCOMPARE(blockingWait(f.repository->loadCached()), servers);

        // A failed fetch later keeps the state of the last good one.
        answerByAgent(f.panel, [](const QString &) { return ScriptedResponse::text(500, "down"); });
        // The 500 goes to every agent, so the whole list is used up before the fetch throws.
        // Neither the state nor the cached list may be touched on that way.
        QVERIFY_THROWS_EXCEPTION(HttpError, f.fetch());
        QCOMPARE(f.repository->lastSubscriptionInfo(), info);
        QCOMPARE(blockingWait(f.repository->loadCached()), servers);
    }

    void requestHeadersInOrder()
    {
        Fixture f;
        f.panel.setHandler([](const RecordedRequest &) { return ScriptedResponse::text(200, kServers); });
        f.fetch();
        // The first answer already holds servers, so no alternate agent is tried.
        QCOMPARE(f.panel.requests().size(), 1);
        const RecordedRequest &request = f.panel.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/api/sub/short-id"));
        // Both the order and the exact spelling of the names are checked. The network layer adds
        // headers of its own, so the loop below filters by this list first. A header of ours sent
        // twice would appear twice and fail the comparison.
        const QByteArrayList ours = {"User-Agent",  "Accept",      "Accept-Encoding", "X-HWID",
                                     "X-Device-ID", "X-Device-OS", "X-Ver-OS",        "X-Device-Model"};
        QByteArrayList sent;
        for (const QByteArray &name : request.headerNames()) {
            if (ours.contains(name))
                sent.append(name);
        }
        QCOMPARE(sent, ours);
        QCOMPARE(request.header("User-Agent"), QByteArray("v2rayN/6.42 (Windows)"));
        QCOMPARE(request.header("Accept"), QByteArray("*/*"));
        // Asks for an uncompressed body. A panel that compresses all the same is covered by
        // gzipBodyIsRead.
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
        QCOMPARE(request.header("X-Device-OS"), QByteArray("Windows"));
        QCOMPARE(request.header("X-Ver-OS"), QByteArray("10/11"));
        QCOMPARE(request.header("X-Device-Model"), QByteArray("PELQ VPN Windows"));
        // The default state when the panel sends no subscription header.
        QCOMPARE(f.repository->lastSubscriptionInfo(),
                 SubscriptionInfo(
                     {.isActive = true, .expiresAt = std::nullopt, .serverCount = 2, .rawUserInfo = std::nullopt}));
    }

    void hardwareIdIsCreatedOnceAndSentEveryTime()
    {
        Fixture f;
        f.panel.setHandler([](const RecordedRequest &) { return ScriptedResponse::text(200, kServers); });
        f.fetch();
        // The second fetch must find the id made by the first instead of making another.
        f.fetch();
        const QByteArray first = f.panel.requests()[0].header("X-HWID");
        // The shape of a random UUID in lower case without braces: the third group starts with the
        // version digit 4 and the fourth with 8, 9, a or b.
        QVERIFY(
            QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                .match(QString::fromLatin1(first))
                .hasMatch());
        for (const RecordedRequest &request : f.panel.requests()) {
            QCOMPARE(request.header("X-HWID"), first);
            QCOMPARE(request.header("X-Device-ID"), first);
        }
        QCOMPARE(f.store->values.value(SubscriptionRepository::kHwidEntry), QString::fromLatin1(first));

        // A stored id (from an earlier run) is used as it is.
        Fixture later;
        // Not shaped like a UUID on purpose: a stored id goes out unchanged, without a check of
        // its form.
        later.store->values.insert(SubscriptionRepository::kHwidEntry, QStringLiteral("stored-id"));
        later.panel.setHandler([](const RecordedRequest &) { return ScriptedResponse::text(200, kServers); });
        later.fetch();
        QCOMPARE(later.panel.requests()[0].header("X-HWID"), QByteArray("stored-id"));

        // Two fetches at once on a fresh store still make one id (the store answers slowly).
        Fixture fresh;
        // With a slow store the second fetch starts while the first still waits for its read. If
        // each looked for the id on its own, both would find none and make two different ones.
        fresh.store->latency = 20ms;
        fresh.panel.setHandler([](const RecordedRequest &) { return ScriptedResponse::text(200, kServers); });
        // Both fetches are started before either is waited for; waiting in between would run them
        // one after the other and test nothing.
        auto firstFetch = fresh.repository->fetchAndCache(fresh.url());
        auto secondFetch = fresh.repository->fetchAndCache(fresh.url());
        blockingWait(std::move(firstFetch));
        blockingWait(std::move(secondFetch));
        QCOMPARE(fresh.panel.requests().size(), 2);
        QCOMPARE(fresh.panel.requests()[0].header("X-HWID"), fresh.panel.requests()[1].header("X-HWID"));
    }

    // A refusal with 403 does not end the search. The list is walked in its own order to the very
    // end: 1 first request + 18 agents = 19, and mid(1) drops the first request before comparing.
    void onlyTheLastAgentWorks()
    {
        Fixture f;
        answerByAgent(f.panel, [](const QString &agent) {
            if (agent == agents().last())
                return ScriptedResponse::text(200, kServers);
            return ScriptedResponse::text(403, "no");
        });
        QCOMPARE(f.fetch().size(), 2);
        QCOMPARE(f.panel.requests().size(), 19);
        QCOMPARE(f.agentsSeen().mid(1), agents());
    }

    void failureMessages_data()
    {
        QTest::addColumn<QByteArray>("first");  // "" : the same as the rest
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("requests");

        QStringList words;
        // Two digits with a leading zero give each paragraph 17 characters, so the folded page is
        // 14 + 40 * 17 + 39 = 733 characters long, well past the 220 that an error text shows.
        for (int i = 0; i < 40; ++i)
            words.append(QStringLiteral("<p>blocked-%1</p>").arg(i, 2, 10, QLatin1Char('0')));
        // Tabs, line ends and spaces are mixed so that folding can be seen: each run of whitespace
        // must become one space, as in the expected text below.
        const QByteArray page =
            (QStringLiteral("<html>\n\t <body>\r\n") + words.join(QStringLiteral(" \n\t  ")) + u'\n').toUtf8();
        const QString collapsed = QStringLiteral("<html> <body> ") + words.join(u' ');
        QTest::addRow("403 page everywhere")
            << QByteArray() << 403 << page
            << QStringLiteral("Subscription HTTP 403: ") + collapsed.left(220) + QStringLiteral("...") << 19;
        // Without a body the message ends after the status, with no colon and no preview.
        QTest::addRow("204 everywhere") << QByteArray() << 204 << QByteArray()
                                        << QStringLiteral("Subscription HTTP 204") << 19;
        // A body that is base64 is decoded before it is shown, and the whitespace of the decoded
        // text is folded like that of a plain page.
        QTest::addRow("base64 page shows decoded") << QByteArray() << 403 << QByteArray("aGVsbG8gIHdvcmxkCiBsaW5l\n")
                                                   << QStringLiteral("Subscription HTTP 403: hello world line") << 19;
        // Nineteen requests are made, but the message reports on the first four agents only, which
        // keeps it readable.
        QTest::addRow("empty 200 everywhere") << QByteArray() << 200 << QByteArray()
                                              << QStringLiteral("Подписка не содержит узлов. ")
                                                     + QStringList({summary(agents()[0]), summary(agents()[1]),
                                                                    summary(agents()[2]), summary(agents()[3])})
                                                           .join(QStringLiteral(" | "))
                                              << 19;
        // The text holds percent escapes such as %80 and %20, which arg() could also take for
        // place markers. It fills the lowest number it finds, here %1, so the agent lands in the
        // right place and the escapes stay.
        const QString stubSummary =
            QStringLiteral("UA=\"%1\", HTTP 200, content-type=text/plain; charset=utf-8, parsed=0, preview=\"")
            + QString::fromLatin1(kStub).left(220) + QStringLiteral("...\"");
        // A stub whose name could not be read still shows in the preview.
        const QByteArray unnamedStub =
            "vless://00000000-0000-0000-0000-000000000000@0.0.0.0:1?type=tcp# \napplication not supported";
        // The name is not readable as a refusal, so the long text with the reports is expected
        // instead of the short one from panelRefusals_data. The replace swaps the preview for this
        // stub: space and line break fold into one space, and no dots follow because it is shorter
        // than 220 characters.
        QTest::addRow("stub text everywhere")
            << QByteArray() << 200 << unnamedStub
            << QStringLiteral(
                   "Remnawave вернул заглушку “Приложение не поддерживается”. Для этого URL на панели не настроено "
                   "правило выдачи для известных клиентов (XRAY_JSON/XRAY_BASE64/SINGBOX/MIHOMO), либо short UUID не "
                   "относится к активной подписке. ")
                   + QStringList({stubSummary.arg(agents()[0]), stubSummary.arg(agents()[1]),
                                  stubSummary.arg(agents()[2]), stubSummary.arg(agents()[3])})
                         .join(QStringLiteral(" | "))
                         .replace(QString::fromLatin1(kStub).left(220) + QStringLiteral("...\""),
                                  QString::fromLatin1(unnamedStub).replace(QStringLiteral(" \n"), QStringLiteral(" "))
                                      + u'"')
            << 19;
        // The first request gets an empty 200 and the first retry, again with agents()[0], goes
        // silent until the 500 ms limit. Its error takes the place of that agent's report and the
        // search goes on, so there are still 19 requests.
        QTest::addRow("a retry that fails shows its error")
            << QByteArray("stall on retry 1") << 200 << QByteArray()
            << QStringLiteral("Подписка не содержит узлов. ") + agents()[0]
                   + QStringLiteral(": HttpError [receiveTimeout]: No data received for 500 ms | ")
                   + QStringList({summary(agents()[1]), summary(agents()[2]), summary(agents()[3])})
                         .join(QStringLiteral(" | "))
            << 19;
    }
    void failureMessages()
    {
        QFETCH(QByteArray, first);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(int, requests);

        Fixture f(500ms);
        // The two queued answers go to the first two requests; the handler set below serves the
        // remaining 17.
        if (first == "stall on retry 1") {
            f.panel.enqueue(ScriptedResponse::text(status, body));
            // A stall rather than a broken connection: Qt quietly sends a request again after those.
            ScriptedResponse stall = ScriptedResponse::text(200, "x");
            stall.stallAfter = 0;
            f.panel.enqueue(stall);
        }
        // status and body are captured by reference. They are declared before f and so outlive its
        // server.
        f.panel.setHandler([&](const RecordedRequest &) { return ScriptedResponse::text(status, body); });
        try {
            f.fetch();
            QFAIL("the fetch succeeded");
        } catch (const HttpError &error) {
            QCOMPARE(error.message(), message);
            QCOMPARE(error.displayText(), QStringLiteral("HttpError [unknown]: ") + message);
        }
        QCOMPARE(f.panel.requests().size(), requests);
        // A failed fetch on a fresh store must leave no server record and no subscription state
        // behind.
        QVERIFY(f.store->values.value(EncryptedServerCache::kRecordEntry).isEmpty());
        QCOMPARE(f.repository->lastSubscriptionInfo(), std::nullopt);
    }

    // A panel that refuses the device says why in its headers or stub names; the fetch fails
    // with that reason. A device limit or an expiry is the same for every client identity.
    void panelRefusals_data()
    {
        QTest::addColumn<QByteArray>("header");  // "name: value" or empty
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("requests");
        const QByteArray limitStub =
            "vless://00000000-0000-0000-0000-000000000000@0.0.0.0:1#Limit%20of%20devices%20reached";
        const QString limit = QStringLiteral(
            "Достигнут лимит устройств для этой подписки. Отключите одно из устройств в личном кабинете.");
        const QString notSupported = QStringLiteral("Панель не поддерживает это приложение.");
        // A device limit ends the fetch after one request, whether it is told by a header, by the
        // stub's name or by both.
        QTest::addRow("max devices header")
            << QByteArray("x-hwid-max-devices-reached: true") << limitStub << limit << 1;
        QTest::addRow("limit header, empty body") << QByteArray("x-hwid-limit: true") << QByteArray() << limit << 1;
        // Told by a header, this refusal is final after one request. The same refusal read from a
        // stub's name, further down, lets all the agents be tried first.
        QTest::addRow("not supported header")
            << QByteArray("x-hwid-not-supported: true") << QByteArray() << notSupported << 1;
        QTest::addRow("device limit stub") << QByteArray() << limitStub << limit << 1;
        QTest::addRow("russian device limit stub") << QByteArray()
                                                   << QByteArray("trojan://"
                                                                 "x@0.0.0.0:1#%D0%9B%D0%B8%D0%BC%D0%B8%D1%82%20%D1%83%"
                                                                 "D1%81%D1%82%D1%80%D0%BE%D0%B9%D1%81%D1%82%D0%B2")
                                                   << limit << 1;
        QTest::addRow("expired stub") << QByteArray() << QByteArray("trojan://x@0.0.0.0:1#Subscription%20expired")
                                      << QStringLiteral("Срок действия подписки истёк. Продлите подписку.") << 1;
        // An expire value that has passed, together with an empty body, gives the expiry text
        // instead of the one about missing servers.
        QTest::addRow("expired in the header")
            << QByteArray("subscription-userinfo: upload=0; download=0; total=0; expire=1000000000") << QByteArray()
            << QStringLiteral("Срок действия подписки истёк. Продлите подписку.") << 1;
        // Another client identity may be served: every one is tried first.
        QTest::addRow("app not supported stub")
            << QByteArray()
            << QByteArray("vless://00000000-0000-0000-0000-000000000000@0.0.0.0:1#App%20not%20supported")
            << notSupported << 19;
        QTest::addRow("russian stub") << QByteArray() << kStub << notSupported << 19;
    }
    void panelRefusals()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        Fixture f;
        f.panel.setHandler([&](const RecordedRequest &) {
            ScriptedResponse response = ScriptedResponse::text(200, body);
            // Splits at the first colon, so "x-hwid-limit: true" becomes the name x-hwid-limit and
            // the value true. A row without a header gives -1 and adds nothing.
            if (const qsizetype colon = header.indexOf(':'); colon > 0)
                response.headers.append({header.left(colon), header.mid(colon + 1).trimmed()});
            return response;
        });
        try {
            f.fetch();
            QFAIL("the fetch succeeded");
        } catch (const HttpError &error) {
            QCOMPARE(error.displayText(), QStringLiteral("HttpError [unknown]: ") + message);
        }
        // QTEST fetches the expected number from the column itself, which is why it is not fetched
        // above.
        QTEST(int(f.panel.requests().size()), "requests");
    }

    void redirectsUpToFive_data()
    {
        QTest::addColumn<int>("redirects");  // -1: a redirect to itself
        QTest::addColumn<LocalHttpServer::Connections>("connections");
        QTest::addColumn<bool>("firstAnswerEmpty");  // the loop starts with the retries
        using C = LocalHttpServer::Connections;
        QTest::addRow("five are followed") << 5 << C::close << false;
        QTest::addRow("six end the fetch at once") << 6 << C::close << false;
        QTest::addRow("loop, connection closed") << -1 << C::close << false;
        QTest::addRow("loop, connection kept") << -1 << C::keepAlive << false;
        // Qt sends a request again when a kept connection closes under it.
        QTest::addRow("loop, kept connection dropped") << -1 << C::dropNext << false;
        // The empty answer moves the loop into the retries, where running out of redirects must
        // end the whole fetch as well, not just one agent's try.
        QTest::addRow("loop after an empty first answer") << -1 << C::close << true;
    }
    void redirectsUpToFive()
    {
        QFETCH(int, redirects);
        QFETCH(LocalHttpServer::Connections, connections);
        QFETCH(bool, firstAnswerEmpty);
        Fixture f;
        f.panel.setConnections(connections);
        if (firstAnswerEmpty)
            f.panel.enqueue(ScriptedResponse::text(200, ""));
        const QString base = f.panel.url(QString()).toString();
        f.panel.setHandler([&](const RecordedRequest &request) {
            if (redirects < 0)
                return ScriptedResponse::redirect(request.target);
            // The subscription address counts as hop 0, and "/hop/3" gives 3 because mid(5) cuts
            // the prefix. With 5 redirects the chain is hop 0 to 5 and the last one serves the
            // list, which makes six requests.
            const int hop = request.target.startsWith("/hop/") ? request.target.mid(5).toInt() : 0;
            if (hop < redirects)
                return ScriptedResponse::redirect(
                    (base + QStringLiteral("/hop/") + QString::number(hop + 1)).toLatin1());
            return ScriptedResponse::text(200, kServers);
        });
        if (redirects >= 0 && redirects <= 5) {
            QCOMPARE(f.fetch().size(), 2);
            QCOMPARE(f.panel.requests().size(), 6);
            QCOMPARE(f.panel.requests().last().target, QByteArray("/hop/5"));
            return;
        }
        QCOMPARE(f.failure(), QStringLiteral("Too many redirects (more than 5)"));
        // Six requests for the loop, from one client identity: no other is tried.
        const int firstRequests = firstAnswerEmpty ? 1 : 0;
        QCOMPARE(f.panel.requests().size(), firstRequests + 6);
        for (const RecordedRequest &request : f.panel.requests().mid(firstRequests))
            QCOMPARE(agentOf(request), agents().first());
        // The answer of /hop/5 points to /hop/6. That would be the sixth redirect, so it is not
        // followed and /hop/5 stays the last request.
        if (redirects == 6)
            QCOMPARE(f.panel.requests().last().target, QByteArray("/hop/5"));
    }

    // The body is counted as it arrives: past 16 MiB (before or after gzip) the download stops
    // at once, whatever the panel claims, and no other client identity is tried.
    void bodySizeLimit_data()
    {
        QTest::addColumn<ScriptedResponse>("answer");
        QTest::addColumn<bool>("fits");
        // Padded with line ends up to exactly 16777216 bytes, so the body reaches the limit and
        // still holds just the two servers.
        const QByteArray atLimit = kServers + QByteArray(16 * kMiB - kServers.size(), '\n');
        QTest::addRow("exactly the limit") << ScriptedResponse::text(200, atLimit) << true;
        QTest::addRow("one byte over") << ScriptedResponse::text(200, atLimit + '\n') << false;
        ScriptedResponse chunked = ScriptedResponse::text(200, atLimit + '\n');
        chunked.streamPiece = QByteArray();  // sent chunked without a length, then silence
        // An hour is far beyond the 10 s idle limit. A reader that waited for the end of the body
        // would fail with a timeout text instead of the one about the size.
        chunked.streamEvery = 1h;
        QTest::addRow("one byte over, no length") << chunked << false;
        ScriptedResponse endless = ScriptedResponse::text(200, kServers);
        endless.streamPiece = QByteArray(64 * 1024, 'x');
        QTest::addRow("endless") << endless << false;
        // The announced length is 1 TiB, but only the bytes of kServers arrive before the silence.
        // The expected size error therefore has to come from the announcement, since the bytes
        // received are far below the limit.
        ScriptedResponse lying = ScriptedResponse::text(200, kServers);
        lying.contentLength = false;
        lying.headers.append({QByteArray("Content-Length"), QByteArray("1099511627776")});
        lying.stallAfter = kServers.size();
        QTest::addRow("a terabyte announced") << lying << false;
        // The body is almost entirely line ends and packs very small, so what arrives is far below
        // the limit. The refusal must come from counting the unpacked bytes.
        ScriptedResponse bomb = ScriptedResponse::text(200, compressed(atLimit + '\n', 31));
        bomb.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
        QTest::addRow("gzip that unpacks one byte over") << bomb << false;
        ScriptedResponse packed = ScriptedResponse::text(200, compressed(atLimit, 31));
        packed.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
        QTest::addRow("gzip that unpacks to the limit") << packed << true;
    }
    void bodySizeLimit()
    {
        QFETCH(ScriptedResponse, answer);
        QFETCH(bool, fits);
        Fixture f;
        f.panel.setHandler([&](const RecordedRequest &) { return answer; });
        if (fits) {
            QCOMPARE(f.fetch().size(), 2);
        } else {
            QCOMPARE(f.failure(), kTooLarge);
            // An oversized body is final: no retry with another agent, which could download as
            // much again.
            QCOMPARE(f.panel.requests().size(), 1);
        }
    }

    // Also when the first answers are fine but empty: the limit is the same for every identity.
    void bodySizeLimitInTheRetries()
    {
        // The two empty answers use up the first request and the first retry, so the endless body
        // comes with the third request and the fetch must stop there.
        Fixture f;
        f.panel.enqueue(ScriptedResponse::text(200, ""));
        f.panel.enqueue(ScriptedResponse::text(200, ""));
        f.panel.setHandler([](const RecordedRequest &) {
            ScriptedResponse endless = ScriptedResponse::text(200, "");
            endless.streamPiece = QByteArray(64 * 1024, 'x');
            return endless;
        });
        QCOMPARE(f.failure(), kTooLarge);
        QCOMPARE(f.panel.requests().size(), 3);
    }

    // A panel that keeps sending a byte now and then never trips the idle limit; the limit of
    // the whole fetch ends it, across client identities.
    void wholeFetchTimeLimit_data()
    {
        QTest::addColumn<bool>("firstRefused");
        QTest::addRow("drip on the first request") << false;
        QTest::addRow("drip after a refusal") << true;
    }
    void wholeFetchTimeLimit()
    {
        QFETCH(bool, firstRefused);
        // Bytes come every 100 ms, well inside the 400 ms idle limit, so only the 1.5 s limit of
        // the whole fetch can end this.
        Fixture f(400ms, true, 1500ms);
        if (firstRefused)
            f.panel.enqueue(ScriptedResponse::text(403, "no"));
        f.panel.setHandler([](const RecordedRequest &) {
            ScriptedResponse drip = ScriptedResponse::text(200, "");
            drip.streamPiece = "v";
            drip.streamEvery = 100ms;
            return drip;
        });
        QElapsedTimer clock;
        clock.start();
        // The number in the text comes from the configured limit: 1500 ms is shown as 1.5.
        QCOMPARE(f.failure(), QStringLiteral("Подписка не загрузилась за 1.5 с: панель отвечает слишком медленно"));
        // Leaves room for a slow machine, yet is far less than a fresh 1.5 s for each agent would
        // take.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        // After a refusal the second agent gets only what is left of the 1.5 s. No third request
        // follows when the time is up.
        QCOMPARE(f.panel.requests().size(), firstRefused ? 2 : 1);
    }

    // An answer read once is not read again: only what differs costs a reading.
    void identicalAnswersAreReadOnce_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<int>("reads");
        QTest::addRow("the same stub everywhere") << QStringLiteral("stub") << 1;
        // The Date header does not make an answer a new one, although it differs in all 19.
        QTest::addRow("the same bytes, a new date each time") << QStringLiteral("dated") << 1;
        // Nineteen requests carry 18 different agents, because the first request and the first
        // retry both use agents()[0]. Their bodies are equal, so 18 readings remain.
        QTest::addRow("a stub naming the agent") << QStringLiteral("per agent") << 18;
        // The body repeats, but subscription-userinfo is part of what an answer says. A new
        // download value each time makes 19 different answers.
        QTest::addRow("the same body, other subscription headers") << QStringLiteral("per header") << 19;
    }
    void identicalAnswersAreReadOnce()
    {
        QFETCH(QString, panel);
        QFETCH(int, reads);
        // Made before the fixture, so it is already counting when the repository is built and is
        // destroyed after it.
        ReadCounter counter;
        Fixture f;
        int served = 0;
        f.panel.setHandler([&](const RecordedRequest &request) {
            ++served;
            ScriptedResponse answer = ScriptedResponse::text(200, kStub);
            if (panel == u"dated")
                answer.headers.append({QByteArray("Date"), QByteArray::number(served)});
            // The agent is percent-encoded because it becomes part of the link's name, where raw
            // spaces or slashes would not belong.
            if (panel == u"per agent")
                answer.body = kStub + "%20" + QUrl::toPercentEncoding(QString::fromUtf8(request.header("User-Agent")));
            if (panel == u"per header")
                answer.headers.append({QByteArray("subscription-userinfo"),
                                       "upload=0; download=" + QByteArray::number(served) + "; total=0"});
            return answer;
        });
        // The result must be the same however many readings were saved, also when the stub's name
        // has the agent appended.
        QCOMPARE(f.failure(), QStringLiteral("Панель не поддерживает это приложение."));
        QCOMPARE(f.panel.requests().size(), 19);
        QCOMPARE(counter.reads(), reads);
    }

    // Whatever bytes the panel sends, what the user reads is printable: control characters and
    // invalid UTF-8 become one U+FFFD a run, the preview is cut short. gzip and deflate bodies
    // are read, other codings refused by name.
    void printableErrors_data()
    {
        QTest::addColumn<ScriptedResponse>("answer");
        QTest::addColumn<QString>("message");
        QByteArray noise;
        quint32 seed = 7;
        // A fixed seed gives the same noise in each run. The unsigned multiplication wraps at 32
        // bits by definition, and the top byte is taken because the low bits of such a generator
        // repeat after short periods. The length, 200 * 1024 = 204800, is the number in the
        // expected text.
        for (int i = 0; i < 200 * 1024; ++i) {
            seed = seed * 1664525u + 1013904223u;
            noise += char(seed >> 24);
        }
        // Mostly unreadable bytes are named, not shown.
        const QString binary = QStringLiteral(
            "UA=\"%1\", HTTP 200, content-type=application/octet-stream, parsed=0, preview=\"[двоичные данные: "
            "204800 байт]\"");
        QTest::addRow("random bytes") << ScriptedResponse::text(200, noise, "application/octet-stream")
                                      << QStringLiteral("Подписка не содержит узлов. ")
                                             + QStringList({binary.arg(agents()[0]), binary.arg(agents()[1]),
                                                            binary.arg(agents()[2]), binary.arg(agents()[3])})
                                                   .join(QStringLiteral(" | "));
        // The length 28 is given because the text holds a zero byte, where a plain C string would
        // end. The four bytes ff fe fd 7f in a row become one U+FFFD. The lone c3 becomes another,
        // and the bracket after it survives because it is no continuation byte.
        QTest::addRow("controls and bad UTF-8 in a refusal")
            << ScriptedResponse::text(
                   403, QByteArray::fromRawData("\x1b[31mde\x00nied\xff\xfe\xfd\x7f by \xc3\x28 panel", 28))
            << QStringLiteral("Subscription HTTP 403: \ufffd[31mde\ufffdnied\ufffd by \ufffd( panel");
        ScriptedResponse gzipped = ScriptedResponse::text(403, compressed("access\ndenied", 31));
        gzipped.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
        QTest::addRow("gzip page") << gzipped << QStringLiteral("Subscription HTTP 403: access denied");
        // HTTP's deflate coding means the zlib wrapper, hence 15 here and not the 31 used for
        // gzip.
        ScriptedResponse deflated = ScriptedResponse::text(403, compressed("access denied", 15));
        deflated.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
        QTest::addRow("deflate page") << deflated << QStringLiteral("Subscription HTTP 403: access denied");
        // The refusal rests on the name of the coding, so the body does not have to be real brotli
        // data.
        ScriptedResponse brotli = ScriptedResponse::text(200, "\x1b\x00\x01");
        brotli.headers.append({QByteArray("Content-Encoding"), QByteArray("br")});
        QTest::addRow("brotli") << brotli << QStringLiteral("Unsupported content encoding \"br\"");
        // Twenty bytes are gzip's 10-byte header and the start of the packed data. The stream
        // never reaches its end, and that must be an error rather than a short list.
        ScriptedResponse broken = ScriptedResponse::text(200, compressed(kServers, 31).left(20));
        broken.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
        QTest::addRow("cut gzip") << broken << QStringLiteral("Damaged gzip body");
    }
    void printableErrors()
    {
        QFETCH(ScriptedResponse, answer);
        QFETCH(QString, message);
        Fixture f;
        f.panel.setHandler([&](const RecordedRequest &) { return answer; });
        QCOMPARE(f.failure(), message);
    }

    void gzipBodyIsRead()
    {
        Fixture f;
        ScriptedResponse gzipped = ScriptedResponse::text(200, compressed(kServers, 31));
        gzipped.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
        f.panel.setHandler([&](const RecordedRequest &) { return gzipped; });
        QCOMPARE(f.fetch().size(), 2);
        // One request shows that the packed list was read at once and not taken for an empty
        // answer.
        QCOMPARE(f.panel.requests().size(), 1);
    }

    void stallMidBodyHitsTheReceiveTimeout()
    {
        Fixture f(300ms);
        ScriptedResponse stall = ScriptedResponse::text(200, kServers);
        // The cut falls inside the first link, so a repository that parsed what it had would be
        // working on half a line.
        stall.stallAfter = 20;
        f.panel.setHandler([stall](const RecordedRequest &) { return stall; });
        QElapsedTimer clock;
        clock.start();
        try {
            f.fetch();
            QFAIL("the fetch succeeded");
        } catch (const HttpError &error) {
            QCOMPARE(error.httpKind(), HttpError::Kind::receiveTimeout);
        }
        QVERIFY(clock.elapsed() < 5000);
        // A timeout on the very first request ends the fetch. During the retries it is only noted
        // and the search goes on, as the stalled row of failureMessages shows.
        QCOMPARE(f.panel.requests().size(), 1);
    }

    void slowButSteadyAnswerIsNotCutOff()
    {
        // Each wait is below the limit even though the whole exchange takes longer.
        Fixture f(400ms);
        ScriptedResponse slow = ScriptedResponse::text(200, kServers);
        // Below the 400 ms limit by a good margin, so the wait before the answer must not count as
        // a stall.
        slow.delay = 250ms;
        f.panel.enqueue(slow);
        QCOMPARE(f.fetch().size(), 2);
    }

    void untrustedCertificateIsRefused()
    {
        Fixture f(10s, /*trustTheCa=*/false);
        f.panel.setHandler([](const RecordedRequest &) { return ScriptedResponse::text(200, kServers); });
        try {
            f.fetch();
            QFAIL("the fetch succeeded");
        } catch (const HttpError &error) {
            QCOMPARE(error.httpKind(), HttpError::Kind::badCertificate);
            // The address holds the subscription's id, so whoever reads or copies the error must
            // not find it there.
            QVERIFY(!error.message().contains(QStringLiteral("short-id")));  // the address stays out of the text
        }
        // The handshake fails before any HTTP is sent, so the hardware id and the path do not
        // reach a server that could not prove itself.
        QVERIFY(f.panel.requests().isEmpty());
    }

    void storeFailureFailsTheFetch()
    {
        Fixture f;
        // The settings copy is empty too, so there is no id to send. The fetch then stops with the
        // store's own error before the first request.
        f.store->failReads = true;
        QVERIFY_THROWS_EXCEPTION(StoreError, f.fetch());
        QVERIFY(f.panel.requests().isEmpty());
    }

    // The id is found wherever it is still kept and given to the place that lost it; a new one
    // is made only when it is nowhere, never while the store does not answer.
    void hardwareIdComesFromWhereverItIsKept_data()
    {
        QTest::addColumn<QString>("inStore");  // "refused": the store fails reads
        QTest::addColumn<QString>("inCopy");
        QTest::addColumn<QString>("sent");  // "new": a fresh id; empty: the fetch fails
        QTest::addRow("store only") << QStringLiteral("id-a") << QString() << QStringLiteral("id-a");
        QTest::addRow("copy only") << QString() << QStringLiteral("id-b") << QStringLiteral("id-b");
        QTest::addRow("both, store wins") << QStringLiteral("id-a") << QStringLiteral("id-b") << QStringLiteral("id-a");
        QTest::addRow("store refuses, copy kept")
            << QStringLiteral("refused") << QStringLiteral("id-b") << QStringLiteral("id-b");
        // A store that cannot be read may still hold an id. Making a new one here would turn the
        // device into a second one for the panel, so the fetch fails instead.
        QTest::addRow("store refuses, no copy") << QStringLiteral("refused") << QString() << QString();
        QTest::addRow("nowhere") << QString() << QString() << QStringLiteral("new");
    }
    void hardwareIdComesFromWhereverItIsKept()
    {
        QFETCH(QString, inStore);
        QFETCH(QString, inCopy);
        QFETCH(QString, sent);
        Fixture f;
        f.panel.setHandler([](const RecordedRequest &) { return ScriptedResponse::text(200, kServers); });
        // "refused" is a marker of this table, not an id: it makes reads fail and puts nothing in
        // the store.
        if (inStore == u"refused")
            f.store->failReads = true;
        else if (!inStore.isEmpty())
            f.store->values.insert(SubscriptionRepository::kHwidEntry, inStore);
        if (!inCopy.isEmpty())
            f.settings->values.insert(SubscriptionRepository::kHwidEntry, inCopy);

        if (sent.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(StoreError, f.fetch());
            QVERIFY(f.panel.requests().isEmpty());
            return;
        }
        if (inStore == u"refused") {
            // The id from the copy; the cache, which needs the store too, is not saved.
            QCOMPARE(f.fetch().size(), 2);
            QCOMPARE(f.panel.requests()[0].header("X-HWID"), inCopy.toUtf8());
            // Reading the servers worked, so the fetch succeeds, and the trouble with the cache is
            // told separately through lastSaveFailure.
            QVERIFY(f.repository->lastSaveFailure().has_value());
            return;
        }
        f.fetch();
        const QString used = QString::fromUtf8(f.panel.requests()[0].header("X-HWID"));
        // A fresh id cannot be known beforehand, so the row only asks for one; its form is checked
        // in hardwareIdIsCreatedOnceAndSentEveryTime.
        if (sent == u"new")
            QVERIFY(!used.isEmpty());
        else
            QCOMPARE(used, sent);
        // Whichever place had the id, both must hold the one that was sent. Where the two
        // differed, the copy is overwritten: id-b gives way to id-a.
        QCOMPARE(f.store->values.value(SubscriptionRepository::kHwidEntry), used);
        QCOMPARE(f.settings->values.value(SubscriptionRepository::kHwidEntry), used);
    }

    // A list the cache will not take is given all the same, with the reason; the list cached
    // before stays.
    void listThatCannotBeCachedIsStillGiven()
    {
        Fixture f;
        f.panel.setHandler([](const RecordedRequest &) { return ScriptedResponse::text(200, kServers); });
        QCOMPARE(f.fetch().size(), 2);
        QCOMPARE(f.repository->lastSaveFailure(), std::nullopt);
        // Read back from the cache while it still works, to compare with after the refused write.
        const VpnServerList before = blockingWait(f.repository->loadCached());

        f.panel.setHandler([](const RecordedRequest &) {
            return ScriptedResponse::text(200, kServers + "trojan://pw@fi.example.com:443#FI\n");
        });
        // Set after the first fetch, which has already stored the hardware id, so the write that
        // fails here is the one of the server list.
        f.store->failWrites = true;
        QCOMPARE(f.fetch().size(), 3);
        QCOMPARE(f.repository->lastSaveFailure(),
                 SubscriptionRepository::kNotSavedPrefix + QStringLiteral("StoreError: test store refuses writes"));
        // The new list has 3 servers and the cached one still 2: a refused write must not damage
        // or remove the old record.
        QCOMPARE(blockingWait(f.repository->loadCached()), before);

        f.store->failWrites = false;
        QCOMPARE(f.fetch().size(), 3);
        // A later save that works clears the reason of the earlier failure, so an old error does
        // not stay on.
        QCOMPARE(f.repository->lastSaveFailure(), std::nullopt);
        QCOMPARE(blockingWait(f.repository->loadCached()).size(), 3);
    }
};

// Runs the tests under a QCoreApplication, which gives the network code its event loop without
// needing a display. The moc file is included below because the Q_OBJECT class lives in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestSubscriptionRepository)
#include "tst_subscription_repository.moc"
