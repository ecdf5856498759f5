/*
 * Checks the readers' JSON parser and the filter that picks which text values are read for links.
 * The parser is held against nlohmann's result for the same bytes: both must accept or refuse
 * alike and dump to the same text. Past readers::kMaxJsonDepth parts are dropped, so there the
 * expected text is built by hand instead. Qt Test runs each _data method before the slot of the
 * same name, and the column names must match what that slot fetches.
 */
#include "data/subscription/reader_support.h"

#include <QtTest>

using namespace pelq;

namespace {

// Json::exception is the base of nlohmann's own errors, so malformed text and a number out of
// range, such as 1e400, both come back as nullopt.
std::optional<Json> nlohmannParse(const QByteArray &bytes)
{
    try {
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}

}  // namespace

// The readers' own JSON decoding must give exactly what nlohmann's parse gives: the profiles
// written from it, and the ids digested from those, depend on every value, type and key order.
class TestReaderJson : public QObject {
    Q_OBJECT
private slots:
    void sameAsNlohmann_data()
    {
        QTest::addColumn<QByteArray>("document");
        // The verdict is stated by hand, so a row still fails when both parsers agree on the wrong
        // one.
        QTest::addColumn<bool>("valid");
        QTest::addRow("nested, key order kept")
            << QByteArray(" {\"z\":1,\"a\":[true,false,null,{\"k\":\"v\"}],\"m\":{\"e\":{},\"l\":[],\"n\":[[]]}} ")
            << true;
        // 18446744073709551615 is the largest unsigned 64-bit value and -9223372036854775808 the
        // smallest signed one; one step beyond either, nlohmann falls back to a double, which
        // dumps differently.
        QTest::addRow("integers and their edges")
            << QByteArray("[0,-0,7,-7,18446744073709551615,18446744073709551616,-9223372036854775808,"
                          "-9223372036854775809,123456789012345678901234567890]")
            << true;
        // 1e-400 underflows to zero and stays valid, while 1e400 in the next row has no finite
        // double and refuses the whole document.
        QTest::addRow("reals") << QByteArray("[-0.0,1.0,1.5,1e5,1E-5,-2e+3,0.1,5e-324,1e-400]") << true;
        QTest::addRow("real too large") << QByteArray("[1e400]") << false;
        QTest::addRow("escapes") << QByteArray("[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\",\"\\u00e9\\u0000\\ud83c\\udde9\"]")
                                 << true;
        QTest::addRow("raw UTF-8 and DEL") << QByteArray("[\"\xC3\xA9 \xF0\x9F\x98\x80 \x7F\"]") << true;
        // Expected result: {"a":{"y":5},"b":[4],"c":3}. The later value replaces the earlier one
        // whole, so nothing of {"x":2} remains.
        QTest::addRow("a key met again keeps its place, takes the later value")
            << QByteArray("{\"a\":1,\"b\":{\"x\":2},\"c\":3,\"b\":[4],\"a\":{\"y\":5}}") << true;
        // i % 170 writes k0 to k169 once, then k0 to k129 again: k1 ends as 171 and k130 stays
        // 130. The closing k0 is its third occurrence and wins with "last".
        QByteArray many = "{";
        for (int i = 0; i < 300; ++i)
            many += QByteArray("\"k") + QByteArray::number(i % 170) + "\":" + QByteArray::number(i) + ',';
        many += "\"k0\":\"last\",\"short\":1,\"a key long enough to live outside the string itself\":2}";
        QTest::addRow("many members, some met again") << many << true;
        QTest::addRow("white space of every kind") << QByteArray("\t{ \"a\" :\r\n[ 1 , 2 ] }\n") << true;
        QTest::addRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"bom\":1}") << true;
        QTest::addRow("scalar alone") << QByteArray("\"text\"") << true;
        QTest::addRow("lone low surrogate") << QByteArray("[\"\\udc00\"]") << false;
        QTest::addRow("high surrogate without its pair") << QByteArray("[\"\\ud800\\u0041\"]") << false;
        QTest::addRow("control character in a string") << QByteArray("[\"a\x01\"]") << false;
        QTest::addRow("leading zero") << QByteArray("[01]") << false;
        QTest::addRow("fraction without digits") << QByteArray("[1.]") << false;
        QTest::addRow("trailing comma") << QByteArray("{\"a\":1,}") << false;
        QTest::addRow("text after the document") << QByteArray("{} x") << false;
        QTest::addRow("word cut short") << QByteArray("[tru]") << false;
        QTest::addRow("empty") << QByteArray() << false;
    }

    void sameAsNlohmann()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, valid);
        const std::optional<Json> expected = nlohmannParse(document);
        // Checks the row itself against nlohmann before the readers' parser is judged by it.
        QCOMPARE(expected.has_value(), valid);
        const std::optional<Json> read = readers::parseJson(QString::fromUtf8(document));
        QCOMPARE(read.has_value(), valid);
        // The dumps show key order and tell 1 from 1.0. Refused documents stop here, since both
        // optionals are empty.
        if (valid)
            QCOMPARE(QString::fromStdString(read->dump()), QString::fromStdString(expected->dump()));
    }

    // What begins deeper than the limit is left out as if never written, with all it holds;
    // the rest of the document stays as it is.
    void deepPartsLeftOut_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("expected");
        constexpr int limit = readers::kMaxJsonDepth;
        // Inside `limit - 1` arrays, `inner` begins at the deepest depth kept.
        const auto atTheLimit = [](const QByteArray &inner) -> QByteArray {
            return QByteArray(limit - 1, '[') + inner + QByteArray(limit - 1, ']');
        };
        // The innermost value begins `levels` deeper than the outermost object.
        const auto nestedObjects = [](int levels, const QByteArray &innermost) -> QByteArray {
            return QByteArray(R"({"k":)").repeated(levels) + innermost + QByteArray(levels, '}');
        };
        // The inner array sits at the limit, so [[3]] begins one level too deep and goes, while
        // the plain numbers beside it stay.
        QTest::addRow("in an array") << atTheLimit("[1,[[3]],2]") << atTheLimit("[1,2]");
        QTest::addRow("an object's member")
            << atTheLimit(R"({"a":1,"deep":[[]],"b":2})") << atTheLimit(R"({"a":1,"b":2})");
        // The second value is dropped before it can replace the first, so "a" stays 1 rather than
        // vanishing or turning null.
        QTest::addRow("a name met again too deep leaves the earlier value")
            << atTheLimit(R"({"a":1,"a":{"x":[]}})") << atTheLimit(R"({"a":1})");
        // The outer array is depth 1 and the kept objects fill depths 2 to limit - 1. The one at
        // the limit loses its only member and is left as {}.
        QTest::addRow("objects too deep") << "[" + nestedObjects(300, "1") + ",true]"
                                          << "[" + nestedObjects(limit - 2, "{}") + ",true]";
        QTest::addRow("as deep as kept") << atTheLimit("[]") << atTheLimit("[]");
    }

    void deepPartsLeftOut()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, expected);
        const std::optional<Json> read = readers::parseJson(QString::fromUtf8(document));
        // Too much depth is no error: the document must still parse.
        QVERIFY(read);
        QCOMPARE(QByteArray::fromStdString(read->dump()), expected);
    }

    // Which JSON text values are read for links. A false verdict skips the value: it must
    // never be given to a value whose full reading finds something.
    void linkHints_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("mayHold");
        const QString link = QStringLiteral("trojan://pw@b.example.com:443#Beta");
        const QString linkBase64 = QString::fromLatin1(link.toUtf8().toBase64());
        QTest::addRow("plain name") << QStringLiteral("Frankfurt 1") << false;
        QTest::addRow("flag and name") << QStringLiteral("🇩🇪 DE Frankfurt") << false;
        QTest::addRow("Cyrillic name") << QStringLiteral("Германия, Франкфурт") << false;
        // All eight characters belong to the base64 alphabet, yet that alone must not earn a true
        // verdict.
        QTest::addRow("short id") << QStringLiteral("6ba85179") << false;
        QTest::addRow("link") << link << true;
        QTest::addRow("flag before a link") << QStringLiteral("🇩🇪 ") + link << true;
        QTest::addRow("base64 of a link") << linkBase64 << true;
        QTest::addRow("flag inside base64") << linkBase64 + QStringLiteral("🇩🇪") << false;
        QTest::addRow("no-break space before JSON") << QStringLiteral("\u00a0{\"a\": 1}") << true;
        QTest::addRow("next line before JSON") << QStringLiteral("\u0085[1]") << true;
        // Wide white space does not break up base64, unlike the flag above, which rules the value
        // out.
        QTest::addRow("ideographic space inside base64")
            << linkBase64.first(8) + u'\u3000' + linkBase64.sliced(8) << true;
        QTest::addRow("letter before JSON") << QStringLiteral("é{\"a\": 1}") << false;
    }

    void linkHints()
    {
        QFETCH(QString, value);
        // Fresh for each row, so no verdict can lean on an earlier value.
        readers::LinkHints hints;
        QTEST(hints.mayHoldLinks(value.toStdString()), "mayHold");
    }
};

QTEST_GUILESS_MAIN(TestReaderJson)
#include "tst_reader_json.moc"
