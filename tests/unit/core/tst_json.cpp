#include "core/utils/json.h"
#include "core/utils/json_writer.h"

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
        // Written value by value (texts from UTF-16), the layout is the tree's, at any depth.
        QCOMPARE(valueByValue(value, json::Layout::compact), QString::fromStdString(value.dump()));
        QCOMPARE(valueByValue(value, json::Layout::indented), QString::fromStdString(value.dump(2)));
        QCOMPARE(valueByValue(value, json::Layout::indented, 3), json::indented(value, 3));
    }

    // A UTF-16 text is written as its UTF-8 form would be: pairs kept, a lone surrogate as
    // the UTF-8 conversion leaves it.
    void textsFromUtf16_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("pair") << QStringLiteral("a🇩🇪b");
        QTest::addRow("lone high surrogate") << QStringView(u"a\xD83C b").toString();
        QTest::addRow("lone low surrogate, escapes after") << QStringView(u"\xDDEA\"\n").toString();
        QTest::addRow("high surrogate at the end") << QStringView(u"x\xD83C").toString();
        QTest::addRow("C1 and DEL kept") << QStringView(u"\x7F\x85").toString();
    }

    void textsFromUtf16()
    {
        QFETCH(QString, text);
        json::TextWriter writer(json::Layout::compact);
        writer.text(text);
        QCOMPARE(writer.take(), json::compact(Json(toStd(text))));
    }

    // Values written outside any container stand one after another, between pieces of text.
    void piecesAroundValues()
    {
        json::TextWriter writer(json::Layout::indented, 1);
        writer.raw(u"{\n  \"a\": ");
        writer.text(QStringView(u"x"));
        writer.raw(u",\n  \"b\": ");
        writer.beginArray();
        writer.integer(-1);
        writer.boolean(true);
        writer.end();
        writer.raw(u"\n}");
        QCOMPARE(writer.take(), json::indented(Json{{"a", "x"}, {"b", {-1, true}}}));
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
    // The document written through the value-by-value interface, as the readers write theirs.
    static QString valueByValue(const Json &value, json::Layout layout, int depth = 0)
    {
        json::TextWriter writer(layout, depth);
        write(writer, value);
        return writer.take();
    }

    static void write(json::TextWriter &writer, const Json &value)
    {
        if (value.is_object()) {
            writer.beginObject();
            for (auto it = value.begin(); it != value.end(); ++it) {
                writer.key(it.key());
                write(writer, it.value());
            }
            writer.end();
        } else if (value.is_array()) {
            writer.beginArray();
            for (const Json &element : value)
                write(writer, element);
            writer.end();
        } else if (value.is_string()) {
            writer.text(fromStd(value.get_ref<const std::string &>()));
        } else if (value.is_boolean()) {
            writer.boolean(value.get<bool>());
        } else if (value.is_null()) {
            writer.null();
        } else if (value.is_number_integer() && !value.is_number_unsigned()) {
            writer.integer(value.get<std::int64_t>());
        } else {
            writer.value(value);
        }
    }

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
