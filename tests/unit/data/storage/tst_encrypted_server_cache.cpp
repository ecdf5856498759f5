/*
 * Tests a cache that keeps the server list in a secure store as one encrypted record beside its
 * key. The record is a JSON object with nonce, ciphertext and tag in base64, and the ciphertext
 * holds the compressed list, one server per line. The first write creates the key; reading writes
 * nothing. Data that cannot be opened or parsed reads as an empty list until a write replaces it.
 * Tests reach past the cache into the in-memory store to damage, remove or reseal entries, so they
 * usually begin with a write that sets up key and record.
 */
#include "data/storage/encrypted_server_cache.h"
#include "memory_secure_store.h"

#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "core/utils/json.h"
#include "data/storage/aes_gcm.h"

#include <QRandomGenerator>
#include <QUuid>
#include <QtTest>

using namespace pelq;
using namespace std::chrono_literals;

namespace {

const QString kRecord = EncryptedServerCache::kRecordEntry;
const QString kKey = EncryptedServerCache::kKeyEntry;
const QString kLegacy = EncryptedServerCache::kLegacyRecordEntry;
// ignoreMessage() matches this text exactly and fails the test when the message does not arrive,
// so it has to be the cache's warning word for word.
const char *const kUnreadableLine = "the cached server list cannot be read back (damaged, or its key is lost); it is "
                                    "ignored until the next fetch replaces it";

// One server with many optional fields set and one with the bare minimum, so unset values must
// come back unset and not as zero or empty text. The Cyrillic name and the middle dot check that
// text outside ASCII survives.
VpnServerList sampleServers()
{
    VpnServer full;
    full.id = QStringLiteral("6f1c5e0e-9d6a-5b43-8a6e-0d7f3c1c2a11");
    full.name = QStringLiteral("Нидерланды · Амстердам");
    full.countryCode = QStringLiteral("nl");
    full.countryName = QStringLiteral("Netherlands");
    full.city = QStringLiteral("Amsterdam");
    full.protocol = QStringLiteral("VLESS");
    full.tags = {QStringLiteral("reality")};
    full.latencyMs = 42;
    full.shareUri = QStringLiteral("vless://uuid@nl.example.net:443?security=reality#NL");
    full.host = QStringLiteral("nl.example.net");
    full.port = 443;
    full.ipAddress = QStringLiteral("203.0.113.7");
    full.latitude = 52.37;
    full.longitude = 4.89;
    full.xrayProfileJson = QStringLiteral("{\"outbounds\":[]}");

    VpnServer bare;  // no profiles, no optional fields
    bare.id = QStringLiteral("b2");
    bare.name = QStringLiteral("bare");
    bare.shareUri = QStringLiteral("trojan://pw@bare.example.net:8443");
    bare.host = QStringLiteral("bare.example.net");
    bare.port = 8443;
    return {full, bare};
}

// Needs a stored record: without one, the text is empty and does not parse.
Json record(const test::MemorySecureStore &store)
{
    return json::parse(store.values.value(kRecord));
}

// The record with one member replaced, as base64 of the changed bytes.
QString withMember(const test::MemorySecureStore &store, const char *member,
                   const std::function<void(QByteArray &)> &change)
{
    // The store itself is not changed; the caller puts the returned text in place.
    Json changed = record(store);
    // Decoded first so that the change acts on raw bytes. Altering the base64 text could instead
    // produce an invalid character and test a different failure.
    QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(changed[member].get<std::string>()));
    change(bytes);
    changed[member] = bytes.toBase64().toStdString();
    return json::compact(changed);
}

struct Fixture {
    // Shared with the cache, so tests can alter entries behind its back. It must stay declared
    // above the cache, whose initialiser uses it.
    std::shared_ptr<test::MemorySecureStore> store = std::make_shared<test::MemorySecureStore>();
    EncryptedServerCache cache{store};

    VpnServerList read() { return blockingWait(cache.read()); }
    void write(const VpnServerList &servers) { blockingWait(cache.write(servers)); }
};

}  // namespace

class TestEncryptedServerCache : public QObject {
    Q_OBJECT
private slots:
    // NIST GCM test case 15: 256-bit key, 96-bit nonce, no additional data.
    void cipherMatchesTheStandard()
    {
        // The vector has a 32-byte key, a 12-byte nonce and 64 bytes of text. GCM adds no padding,
        // so the ciphertext is 64 bytes too, and the 16-byte tag is returned separately.
        const QByteArray key = QByteArray::fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
        const QByteArray nonce = QByteArray::fromHex("cafebabefacedbaddecaf888");
        const QByteArray plain = QByteArray::fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721"
                                                     "c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
        const aesgcm::Sealed sealed = aesgcm::encrypt(key, nonce, plain);
        QCOMPARE(sealed.cipherText.toHex(),
                 QByteArray("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056"
                            "828838c5f61e6393ba7a0abcc9f662898015ad"));
        QCOMPARE(sealed.tag.toHex(), QByteArray("b094dac5d93471bdec1a502270e3cc6c"));
        QCOMPARE(aesgcm::decrypt(key, nonce, sealed.cipherText, sealed.tag), plain);
    }

    void firstRunReadsEmptyWithoutCreatingAKey()
    {
        Fixture f;
        // Nothing stored is an ordinary first run. The key is left for the first write to create,
        // so the store is still empty after the read.
        QVERIFY(f.read().isEmpty());
        QVERIFY(f.store->values.isEmpty());
    }

    void roundTripAndRecordLayout()
    {
        Fixture f;
        f.write(sampleServers());
        QCOMPARE(f.read(), sampleServers());

        const QByteArray key = QByteArray::fromBase64(f.store->values.value(kKey).toLatin1());
        // 32 bytes in base64 make 11 groups of up to 3 bytes, the last one padded, and 4
        // characters for each give 44.
        QCOMPARE(f.store->values.value(kKey).size(), 44);
        QCOMPARE(key.size(), 32);
        const Json stored = record(*f.store);
        QCOMPARE(fromStd(stored.dump()), f.store->values.value(kRecord));  // compact
        // Collected in iteration order and compared as a list, so the order n, c, m is part of the
        // layout; sorted by name it would be c, m, n.
        QStringList members;
        for (const auto &item : stored.items())
            members.append(fromStd(item.key()));
        QCOMPARE(members, QStringList({QStringLiteral("n"), QStringLiteral("c"), QStringLiteral("m")}));
        // The usual GCM sizes: a 12-byte nonce and, in the next check, a full 16-byte tag.
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(stored["n"].get<std::string>())).size(), 12);
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(stored["m"].get<std::string>())).size(), 16);
        QVERIFY(!f.store->values.value(kRecord).contains(QStringLiteral("nl.example.net")));

        // A converted entry keeps the outbound the client builds its configuration around.
        VpnServer converted = sampleServers().last();
        converted.shareUri = QStringLiteral("mihomo-profile://c");
        converted.xrayOutboundJson = QStringLiteral(R"({"tag":"proxy","protocol":"trojan"})");
        f.write({converted});
        QCOMPARE(f.read(), VpnServerList{converted});
    }

    // A subscription's worth of servers: read back whole, and stored in a fraction of the
    // space of its JSON.
    void largeListRoundTripStaysCompact()
    {
        VpnServerList servers;
        for (int i = 0; i < 5000; ++i) {
            // Alternates the full and the bare sample, so both shapes occur 2500 times.
            VpnServer s = sampleServers().at(i % 2);
            // Random ids hardly compress, so the saving has to come from the text that the entries
            // share.
            s.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            s.host = QStringLiteral("node-%1.example.net").arg(i);
            s.shareUri = QStringLiteral("vless://%1@%2:443?type=tcp&security=reality&pbk=Vd3pQx0pN6bW1p8gk2Qw"
                                        "&sni=www.example.com&fp=chrome#Server%20%3")
                             .arg(s.id, s.host)
                             .arg(i);
            s.name = QStringLiteral("Server %1").arg(i);
            servers.append(s);
        }
        Fixture f;
        f.write(servers);
        QCOMPARE(f.read(), servers);
        // The stored size includes base64, which adds a third. Staying under a third of the plain
        // JSON therefore means that the sealed bytes take less than a quarter: for 3,000,000 bytes
        // of JSON, under 1,000,000 characters stored, or about 750,000 bytes sealed.
        const qsizetype plainJson = json::compact(serversToJson(servers)).toUtf8().size();
        const qsizetype stored = f.store->values.value(kRecord).size();
        QVERIFY2(stored * 3 < plainJson, qPrintable(QStringLiteral("%1 of %2").arg(stored).arg(plainJson)));
    }

    // A cache written by an earlier version (uncompressed, its own entry) is still read, and
    // the next write leaves only the new record.
    void olderRecordIsReadThenReplaced()
    {
        Fixture f;
        // Writing an empty list gets the key created. The record is then removed, which leaves a
        // store with a key and no current record.
        f.write({});
        f.store->values.remove(kRecord);
        const QByteArray key = QByteArray::fromBase64(f.store->values.value(kKey).toLatin1());
        const QByteArray nonce(12, '\x05');
        // The older form seals the whole list as one JSON value, without compression, under the
        // same key entry.
        const aesgcm::Sealed sealed =
            aesgcm::encrypt(key, nonce, json::compact(serversToJson(sampleServers())).toUtf8());
        Json legacy = Json::object();
        legacy["n"] = nonce.toBase64().toStdString();
        legacy["c"] = sealed.cipherText.toBase64().toStdString();
        legacy["m"] = sealed.tag.toBase64().toStdString();
        f.store->values[kLegacy] = json::compact(legacy);

        QCOMPARE(f.read(), sampleServers());
        // Only the bare server, so the next read cannot be mistaken for the older list of two.
        const VpnServerList one = sampleServers().mid(1);
        f.write(one);
        QVERIFY(!f.store->values.contains(kLegacy));
        QCOMPARE(f.read(), one);

        // A damaged older record reads empty and is left for the next write to clear.
        f.store->values.remove(kRecord);
        f.store->values[kLegacy] = QStringLiteral("{\"n\":");
        // Has to be registered before the read that logs it.
        QTest::ignoreMessage(QtWarningMsg, kUnreadableLine);
        QVERIFY(f.read().isEmpty());
        f.write(one);
        QVERIFY(!f.store->values.contains(kLegacy));
    }

    // A list too big for the secure store is refused with a message, the previous one kept.
    void oversizedRecordIsRefused()
    {
        auto store = std::make_shared<test::MemorySecureStore>();
        // The last argument lowers the size limit to 2048, which the two sample servers still fit
        // into.
        EncryptedServerCache cache(store, nullptr, 2048);
        blockingWait(cache.write(sampleServers()));
        const QString before = store->values.value(kRecord);
        VpnServer big = sampleServers().first();
        // Random text hardly compresses: sealed and in base64 it passes the limit.
        QString noise(2048, Qt::Uninitialized);
        // Characters from U+0020 to U+00FF are 224 values, or about 7.8 bits each. 2048 of them
        // carry roughly 2000 bytes that compression cannot remove, and base64 turns those into
        // some 2660 characters, past the limit of 2048.
        for (QChar &c : noise)
            c = QChar(0x20 + QRandomGenerator::global()->bounded(0xe0));
        big.xrayProfileJson = std::move(noise);
        // Caught by hand because the message is checked as well as the type.
        try {
            blockingWait(cache.write({big}));
            QFAIL("an oversized record was written");
        } catch (const StoreError &error) {
            QVERIFY(error.displayText().contains(QStringLiteral("слишком велик")));
        }
        // A refused write must not have touched the entry, so the earlier list stays available.
        QCOMPARE(store->values.value(kRecord), before);
    }

    void everyWriteDrawsAFreshNonce()
    {
        Fixture f;
        // List and key are the same for both writes, so a different ciphertext can come only from
        // the nonce. GCM requires that a nonce is not repeated under one key.
        f.write(sampleServers());
        const Json first = record(*f.store);
        f.write(sampleServers());
        const Json second = record(*f.store);
        QVERIFY(first["n"] != second["n"]);
        QVERIFY(first["c"] != second["c"]);
        QCOMPARE(f.read(), sampleServers());
    }

    void emptyListRoundTrip()
    {
        Fixture f;
        f.write(sampleServers());
        f.write({});
        // An empty list is stored as a record of its own and not as a removed entry.
        QVERIFY(f.store->values.contains(kRecord));
        QVERIFY(f.read().isEmpty());
    }

    void damagedRecordReadsEmptyAndStaysUntouched_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addRow("bit flipped in c") << QStringLiteral("c");
        QTest::addRow("bit flipped in m") << QStringLiteral("m");
        // The changed nonce still has 12 bytes, so it is not refused for its shape; the tag no
        // longer matches once the nonce differs.
        QTest::addRow("another valid nonce") << QStringLiteral("n");
        QTest::addRow("not JSON") << QStringLiteral("not json");
        QTest::addRow("member missing") << QStringLiteral("missing m");
        QTest::addRow("member not text") << QStringLiteral("numeric n");
        QTest::addRow("bad base64") << QStringLiteral("bad base64");
        // The tag loses its last byte, leaving 15 of 16.
        QTest::addRow("short tag") << QStringLiteral("short tag");
        QTest::addRow("array, not object") << QStringLiteral("array");
    }
    void damagedRecordReadsEmptyAndStaysUntouched()
    {
        QFETCH(QString, damage);
        Fixture f;
        f.write(sampleServers());
        QString damaged;
        // One flipped bit is enough. The tag authenticates the ciphertext, so the read gives
        // nothing at all instead of slightly wrong text.
        if (damage == u"c" || damage == u"m")
            damaged = withMember(*f.store, damage == u"c" ? "c" : "m", [](QByteArray &b) { b[0] = char(b[0] ^ 0x01); });
        else if (damage == u"n")
            damaged = withMember(*f.store, "n", [](QByteArray &b) { b[11] = char(b[11] ^ 0x80); });
        else if (damage == u"not json")
            damaged = QStringLiteral("{\"n\":");
        else if (damage == u"missing m") {
            // The result is still a valid JSON object, so parsing alone does not reveal the
            // damage; the absent member has to be noticed.
            Json changed = record(*f.store);
            changed.erase("m");
            damaged = json::compact(changed);
        } else if (damage == u"numeric n") {
            Json changed = record(*f.store);
            changed["n"] = 5;
            damaged = json::compact(changed);
        } else if (damage == u"bad base64") {
            Json changed = record(*f.store);
            // The percent sign is outside the base64 alphabet, and QByteArray::fromBase64 by
            // default skips such characters instead of reporting them.
            changed["c"] = "%%%%";
            damaged = json::compact(changed);
        } else if (damage == u"short tag")
            damaged = withMember(*f.store, "m", [](QByteArray &b) { b.chop(1); });
        else
            damaged = QStringLiteral("[1,2,3]");
        f.store->values[kRecord] = damaged;
        // Key and write count are taken after the damage is in place, so the comparisons below
        // show only what the read does.
        const QString keyBefore = f.store->values.value(kKey);
        const int writesBefore = f.store->writeCount;

        // Dropped with one line in the log, and nothing written.
        QTest::ignoreMessage(QtWarningMsg, kUnreadableLine);
        QVERIFY(f.read().isEmpty());
        QCOMPARE(f.store->writeCount, writesBefore);
        QCOMPARE(f.store->values.value(kRecord), damaged);
        QCOMPARE(f.store->values.value(kKey), keyBefore);
    }

    // One server per line: any line that is not one spoils the whole list.
    void plaintextThatIsNotAServerListReadsEmpty_data()
    {
        // A valid line to put in front of the bad one. A reader that merely skipped bad lines
        // would return this server, and the test would fail.
        const QByteArray good = QByteArray(json::compact(sampleServers().at(1).toJson()).toUtf8() + '\n');
        QTest::addColumn<QByteArray>("plain");
        QTest::addRow("line not an object") << QByteArray(good + "[1]\n");
        QTest::addRow("line fromJson rejects") << QByteArray(good + "{\"id\":5}\n");
        // C3 announces a two-byte character, but 28 is no continuation byte.
        QTest::addRow("malformed UTF-8") << QByteArray(good + "{\"id\":\"\xC3\x28\"}\n");
        // The server in it is valid and chopped(1) only drops the newline, but a list written as
        // one array is not accepted in a current record.
        QTest::addRow("the whole list as one array") << QByteArray("[" + good.chopped(1) + "]");
    }
    void plaintextThatIsNotAServerListReadsEmpty()
    {
        QFETCH(QByteArray, plain);
        Fixture f;
        // Needed only for the key it creates; the record is replaced below.
        f.write({});
        // Seal the plaintext under the stored key, as a writer with a different idea would.
        const QByteArray key = QByteArray::fromBase64(f.store->values.value(kKey).toLatin1());
        const QByteArray nonce(12, '\x07');
        // Key, nonce, tag and compression are all in order, so the record opens and only the
        // parsing of its lines can reject it.
        const aesgcm::Sealed sealed = aesgcm::encrypt(key, nonce, qCompress(plain));
        Json changed = Json::object();
        changed["n"] = nonce.toBase64().toStdString();
        changed["c"] = sealed.cipherText.toBase64().toStdString();
        changed["m"] = sealed.tag.toBase64().toStdString();
        f.store->values[kRecord] = json::compact(changed);
        QVERIFY(f.read().isEmpty());
    }

    // A key that is lost or that the cipher cannot use: the record reads empty and nothing is
    // written; the next write seals under a new key and reads back.
    void unusableKeyIsReplacedByTheNextWrite_data()
    {
        QTest::addColumn<QString>("key");  // empty: the entry is gone
        QTest::addRow("lost") << QString();
        // 16 bytes is a key length that AES knows, but the cache works with 32, so this key is not
        // usable here.
        QTest::addRow("wrong length") << QString::fromLatin1(QByteArray(16, 'k').toBase64());
        QTest::addRow("not base64") << QStringLiteral("%%%");
    }
    void unusableKeyIsReplacedByTheNextWrite()
    {
        QFETCH(QString, key);
        Fixture f;
        f.write(sampleServers());
        // Hides the record() helper within this test. The sealed text is remembered to show that a
        // read with a bad key does not delete it.
        const QString record = f.store->values.value(kRecord);
        if (key.isEmpty())
            f.store->values.remove(kKey);
        else
            f.store->values[kKey] = key;
        const int writesBefore = f.store->writeCount;

        QTest::ignoreMessage(QtWarningMsg, kUnreadableLine);
        QVERIFY(f.read().isEmpty());
        QCOMPARE(f.store->writeCount, writesBefore);
        QCOMPARE(f.store->values.value(kRecord), record);

        // The write must not fail on the bad key. It draws a new one of 32 bytes and seals the
        // list again, so the read that follows succeeds.
        f.write(sampleServers());
        QCOMPARE(f.read(), sampleServers());
        QCOMPARE(QByteArray::fromBase64(f.store->values.value(kKey).toLatin1()).size(), 32);
    }

    void overlappingFirstWritesShareOneKey()
    {
        Fixture f;
        // Slows the store down, so the second write starts before the first has finished storing a
        // key.
        f.store->latency = 20ms;
        const VpnServerList one = sampleServers().mid(0, 1);
        auto first = f.cache.write(sampleServers());
        auto second = f.cache.write(one);
        blockingWait(std::move(first));
        blockingWait(std::move(second));
        // Both records were sealed under the one stored key: the later one reads back.
        QCOMPARE(f.store->writeCount, 3);  // one key, two records
        QCOMPARE(f.read(), one);
    }

    // A failing store is reported as StoreError in both directions. Unlike damaged data, it is not
    // passed off as an empty list, so a caller can tell the two apart.
    void storeFailures()
    {
        Fixture f;
        f.store->failWrites = true;
        QVERIFY_THROWS_EXCEPTION(StoreError, f.write(sampleServers()));
        f.store->failWrites = false;
        // Puts a good record in place, so the failure below comes from the read itself and not
        // from missing data.
        f.write(sampleServers());
        f.store->failReads = true;
        QVERIFY_THROWS_EXCEPTION(StoreError, f.read());
    }
};

QTEST_GUILESS_MAIN(TestEncryptedServerCache)
#include "tst_encrypted_server_cache.moc"
