/*
 * Tests the strict UTF-8 decoder and the filter that strips junk characters from a text. The
 * decoder is checked twice on each input, against a verdict written in the table and against Qt's
 * own strict decoder. Many rows place the interesting bytes just after a run of plain characters,
 * where code that works block by block hands over to its slower path.
 */
#include "core/utils/text.h"

#include <QStringDecoder>
#include <QtTest>

using namespace pelq;

namespace {

// Qt's own decoder, strict: what text::decodeUtf8 must agree with on every input.
std::optional<QString> qtStrictUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of holding it for a next
    // call. ConvertInitialBom keeps a leading byte-order mark in the text, where the default would
    // drop it.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The call returns a lazy object and the decoding happens in this conversion to QString, so
    // hasError() means something only after it.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}  // namespace

class TestText : public QObject {
    Q_OBJECT
private slots:
    void decodeUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addRow("empty") << QByteArray() << true;
        QTest::addRow("ASCII longer than a block") << QByteArray("vless://a@b.example.com:443") << true;
        QTest::addRow("two, three and four bytes") << QByteArray("\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x87\xA9") << true;
        QTest::addRow("non-ASCII right after a block") << QByteArray("abcdefgh\xC3\xA9") << true;
        QTest::addRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBFx") << true;
        QTest::addRow("non-character") << QByteArray("\xEF\xBF\xBF") << true;
        QTest::addRow("largest code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        // The explicit length is needed because the constructor would otherwise stop at the NUL
        // and test just "a".
        QTest::addRow("NUL") << QByteArray("a\0b", 3) << true;
        // U+0080, U+0800 and U+10000, the smallest code points that need two, three and four
        // bytes; the overlong rows below lie under these limits.
        QTest::addRow("least of two, three and four bytes")
            << QByteArray("\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80") << true;
        // U+D7FF and U+E000, the valid neighbours of the range D800 to DFFF.
        QTest::addRow("either side of the surrogates") << QByteArray("\xED\x9F\xBF\xEE\x80\x80") << true;
        QTest::addRow("last surrogate") << QByteArray("\xED\xBF\xBF") << false;
        QTest::addRow("four bytes cut off inside") << QByteArray("\xF0\x9F\x87z") << false;
        // Without the check for the shortest form these two bytes would decode to "/" (0x2F).
        QTest::addRow("overlong two bytes") << QByteArray("\xC0\xAF") << false;
        QTest::addRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false;
        QTest::addRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << false;
        QTest::addRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        // These bytes would give 0x110000, one past the largest code point.
        QTest::addRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::addRow("lead byte F5") << QByteArray("\xF5\x80\x80\x80") << false;
        QTest::addRow("stray continuation") << QByteArray("abc\x80") << false;
        QTest::addRow("cut off at the end") << QByteArray("abcdefgh\xE2\x82") << false;
        QTest::addRow("continuation missing inside") << QByteArray("\xE2\x82z") << false;
        QTest::addRow("long text") << QByteArray(4000, 'a') + "\xC3\xA9" << true;
        QTest::addRow("long text cut off at the end") << QByteArray(4000, 'a') + "\xE2\x82" << false;
    }

    void decodeUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const auto decoded = text::decodeUtf8(bytes);
        // Comparing with the table first keeps the verdict independent of Qt; the next line then
        // compares the text too.
        QCOMPARE(decoded.has_value(), valid);
        QCOMPARE(decoded, qtStrictUtf8(bytes));
    }

    void withoutJunk_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("clean");
        // The flag is made of surrogate pairs, which must survive, unlike the lone halves in the
        // last row.
        QTest::addRow("clean, shared") << QStringLiteral("🇩🇪 Frankfurt | Node 12")
                                       << QStringLiteral("🇩🇪 Frankfurt | Node 12");
        QTest::addRow("NUL in the first block") << QStringView(u"ab\0cd", 5).toString() << QStringLiteral("abcd");
        QTest::addRow("junk after several blocks")
            << QStringLiteral("0123456789abcdef\u0085x\uFFFD") << QStringLiteral("0123456789abcdefx");
        QTest::addRow("DEL and C1 at a block's end")
            << QStringLiteral("abcdef\u007F\u009F") << QStringLiteral("abcdef");
        QTest::addRow("lone surrogates") << QString(QChar(0xD83C)) + QStringLiteral("abcdefgh") + QChar(0xDDE9)
                                         << QStringLiteral("abcdefgh");
    }

    void withoutJunk()
    {
        QFETCH(QString, text);
        QTEST(text::withoutJunk(text), "clean");
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
