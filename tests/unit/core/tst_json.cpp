#include "core/utils/json.h"

#include <QtTest>

using namespace pelq;

class TestJson : public QObject {
    Q_OBJECT
private slots:
    // Server ids are digests of these texts and the core reads them: both forms must stay
    // exactly what nlohmann's dump writes.
    void sameAsDump_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addRow("nested, key order kept")
            << QByteArray("{\"z\":1,\"a\":[true,false,null,{\"k\":\"v\"}],\"m\":{\"e\":{},\"l\":[],\"n\":[[]]}}");
        QTest::addRow("numbers") << QByteArray("[0,-7,18446744073709551615,-9223372036854775808,1.5,1e300,-0.0,0.1]");
        QTest::addRow("escapes and control characters")
            << QByteArray("{\"q\\\"b\\\\s\":\"\\b\\f\\n\\r\\t\\u0000\\u001f\\u007f/ end\"}");
        QTest::addRow("non-ASCII kept as is") << QByteArray("[\"🇩🇪 DE Frankfurt\",\"Москва · Центр\",\"\\u00e9\"]");
        QTest::addRow("scalars alone") << QByteArray("\"text\"");
        QTest::addRow("empty object") << QByteArray("{}");
        // Long texts whose escapes fall where the writer's buffer must grow mid-text.
        QByteArray escapes = "[\"";
        QByteArray nonAscii = "[\"Ж";
        for (int i = 0; i < 40000; ++i) {
            escapes += i % 97 ? "a" : "\\n";
            nonAscii += i % 89 ? "б" : "\\t";
        }
        QTest::addRow("long text with escapes") << escapes + "\"]";
        QTest::addRow("long non-ASCII text with escapes") << nonAscii + "\"]";
    }

    void sameAsDump()
    {
        QFETCH(QByteArray, document);
        const Json value = json::parse(document);
        QCOMPARE(json::compact(value), QString::fromStdString(value.dump()));
        QCOMPARE(json::indented(value), QString::fromStdString(value.dump(2)));
    }

    // A big document is written in room proportional to it, and its buffer is not kept for
    // the thread: 4 MB of text once left 48 MB held until the thread ended. What the
    // allocator itself keeps of freed blocks stays well under the bound.
    void bigDocumentsLeaveNoBufferBehind()
    {
        const Json big = {{"c", std::string(4 << 20, 'x')}};
        const qint64 before = residentKb();
        QCOMPARE(json::compact(big).size(), qsizetype(4 << 20) + 8);
        QVERIFY2(residentKb() - before < 24 * 1024, qPrintable(QString::number(residentKb() - before)));
    }

    // Bad UTF-8 that a value was built with (not parsed) is replaced as dump replaces it.
    void invalidUtf8()
    {
        Json value = Json::object();
        value["k\xff"] = std::string("a\xc3(b", 4);
        QCOMPARE(json::compact(value),
                 QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
    }

private:
    static qint64 residentKb()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
        return 0;
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
