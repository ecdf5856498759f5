/*
 * Checks the lenient base64 decoder against a table that pairs each input with the string it must
 * give, or with an empty optional where it must be refused. Qt Test runs the check once for each
 * row, so a new case needs a new row and no new code.
 */
#include "core/utils/base64.h"

#include <QtTest>

using namespace pelq;

class TestBase64 : public QObject {
    Q_OBJECT
private slots:
    // Panel base64: white space anywhere, either alphabet, padding written or not, but "="
    // only at the end and never more padding than a group allows.
    void decodeLenientUtf8_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("decoded");
        // The cell's type must match the column's type exactly, so the expected text is wrapped in
        // an optional here rather than passed as a QString.
        const auto text = [](const char *value) { return std::optional<QString>(QString::fromUtf8(value)); };
        QTest::addRow("padded") << QStringLiteral("YWJjZA==") << text("abcd");
        QTest::addRow("padding left out") << QStringLiteral("YWJjZA") << text("abcd");
        QTest::addRow("one of two padding characters") << QStringLiteral("YWJjZA=") << text("abcd");
        QTest::addRow("two bytes in the last group") << QStringLiteral("YWJjZGU") << text("abcde");
        QTest::addRow("white space and line breaks") << QStringLiteral(" YWJj\r\nZGVm\t") << text("abcdef");
        // The six bytes are chosen so that the encoded text holds both "_" (63) and "-" (62), the
        // two characters in which the alphabets differ.
        QTest::addRow("URL-safe alphabet") << QStringLiteral("Pz4_Pj8-") << text("?>?>?>");
        QTest::addRow("UTF-8 text") << QStringLiteral("0JzQvtGB0LrQstCw") << text("Москва");
        // One character carries six bits, too few for a byte, so the fifth character cannot be
        // decoded and the whole text is refused.
        QTest::addRow("a lone character in the last group") << QStringLiteral("YWJjZ") << std::optional<QString>();
        QTest::addRow("padding inside") << QStringLiteral("YQ==YQ==") << std::optional<QString>();
        QTest::addRow("two padding characters where one is allowed")
            << QStringLiteral("YWJjZGU==") << std::optional<QString>();
        QTest::addRow("white space inside and after the padding") << QStringLiteral("YWJjZA= =\n") << text("abcd");
        QTest::addRow("three padding characters") << QStringLiteral("YWJjZ===") << std::optional<QString>();
        QTest::addRow("a whole group of padding") << QStringLiteral("YWJj====") << std::optional<QString>();
        QTest::addRow("a character of neither alphabet") << QStringLiteral("YWJj*GVm") << std::optional<QString>();
        // This is well-formed base64 for the single byte 0xFF, so the refusal comes from the UTF-8
        // step.
        QTest::addRow("bytes that are not UTF-8") << QStringLiteral("/w==") << std::optional<QString>();
    }

    void decodeLenientUtf8()
    {
        QFETCH(QString, text);
        QTEST(base64::decodeLenientUtf8(text), "decoded");
    }
};

QTEST_GUILESS_MAIN(TestBase64)
#include "tst_base64.moc"
