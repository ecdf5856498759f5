/*
 * Pins the version 5 UUIDs made from names in the URL namespace, both as literal values and
 * against Qt's own implementation.
 */
#include "core/utils/uuid.h"

#include <QtTest>

using namespace pelq;

class TestUuid : public QObject {
    Q_OBJECT
private slots:
    // Ids of stored servers depend on these exact values; they are the ones other
    // implementations of RFC 4122 give for the same names.
    void v5Url_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addRow("link") << QStringLiteral("vless://id@a.example.com:443#Alpha")
                              << QStringLiteral("26d34ba0-e9b6-59e3-9bdb-c84c58b33dd3");
        QTest::addRow("empty") << QString() << QStringLiteral("1b4db7eb-4057-5ddf-91e0-36dec72071f5");
        // 1000 bytes of name after the 16 of the namespace, plus SHA-1's padding, fill 17 blocks
        // of 64 bytes.
        QTest::addRow("several SHA-1 blocks")
            << QString(1000, u'x') << QStringLiteral("68491f23-75a7-557d-943b-00881c13ae1e");
        QTest::addRow("non-ASCII as UTF-8")
            << QStringLiteral("🇩🇪 DE Frankfurt") << QStringLiteral("690387ba-5c40-5846-90ce-39fd9627feb2");
    }

    void v5Url()
    {
        QFETCH(QString, name);
        QTEST(uuid::v5Url(name), "id");
        // The UUID here is RFC 4122's URL namespace. Qt hashes the name as UTF-8 and would add
        // braces unless told not to.
        QCOMPARE(uuid::v5Url(name),
                 QUuid::createUuidV5(QUuid(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8")), name)
                     .toString(QUuid::WithoutBraces));
    }
};

QTEST_GUILESS_MAIN(TestUuid)
#include "tst_uuid.moc"
