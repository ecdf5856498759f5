// Where the core comes from: the packaged file before the PATH, and the work copy refreshed
// only when the found core differs from it.
#include "build_config.h"
#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "data/vpn/vpn_core_locator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace pelq;
using namespace Qt::StringLiterals;

namespace {

struct Tree {
    QTemporaryDir root;
    QString dir(const QString &name) const
    {
        QDir().mkpath(root.filePath(name));
        return root.filePath(name);
    }
    QString core(const QString &name) const { return QDir(dir(name)).filePath(build::coreFileName()); }
    // The packaged places are "libexec" then "assets"; the PATH is "bin1", "bin2".
    VpnCoreLocator locator() const
    {
        return VpnCoreLocator({core(QStringLiteral("libexec")), core(QStringLiteral("assets"))},
                              {dir(QStringLiteral("bin1")), dir(QStringLiteral("bin2"))});
    }
};

void writeFile(const QString &path, const QByteArray &bytes, bool executable = true)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        permissions |= QFileDevice::ExeOwner;
    QVERIFY(QFile::setPermissions(path, permissions));
}

void setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestVpnCoreLocator : public QObject {
    Q_OBJECT
private slots:
    void locate_data()
    {
        QTest::addColumn<QStringList>("present");  // "folder" or "folder:noexec"
        QTest::addColumn<QString>("expected");     // folder of the found core, empty for none
        QTest::addColumn<bool>("packaged");

        QTest::newRow("packaged before PATH") << QStringList{u"libexec"_s, u"bin1"_s} << u"libexec"_s << true;
        QTest::newRow("second packaged place") << QStringList{u"assets"_s, u"bin1"_s} << u"assets"_s << true;
        // Copied before it runs, so a packaged core without the executable bit still counts.
        QTest::newRow("packaged without exec bit") << QStringList{u"libexec:noexec"_s} << u"libexec"_s << true;
        QTest::newRow("PATH in its order") << QStringList{u"bin2"_s, u"bin1"_s} << u"bin1"_s << false;
        QTest::newRow("PATH skips a file that cannot run")
            << QStringList{u"bin1:noexec"_s, u"bin2"_s} << u"bin2"_s << false;
        QTest::newRow("only a file that cannot run") << QStringList{u"bin1:noexec"_s} << QString() << false;
        QTest::newRow("nowhere") << QStringList{} << QString() << false;
    }
    void locate()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        QFETCH(bool, packaged);
        Tree tree;
        for (const QString &entry : present) {
            const QStringList parts = entry.split(u':');
            writeFile(tree.core(parts[0]), "core", parts.size() == 1);
        }
        const std::optional<VpnCoreLocator::Location> found = tree.locator().locate();
        if (expected.isEmpty()) {
            QVERIFY(!found);
            return;
        }
        QVERIFY(found);
        QCOMPARE(found->path, QDir::toNativeSeparators(tree.core(expected)));
        QCOMPARE(found->source == VpnCoreLocator::Source::packaged, packaged);
    }

    void copyFollowsTheFoundCore()
    {
        Tree tree;
        const QString work = tree.dir(QStringLiteral("work"));
        const QString source = tree.core(QStringLiteral("libexec"));
        const QDateTime built = QDateTime::currentDateTime().addDays(-30);
        writeFile(source, "core 1", false);
        setModified(source, built);

        const QString copy = tree.locator().ensureCopy(work);
        QCOMPARE(copy, QDir::toNativeSeparators(QDir(work).filePath(build::coreFileName())));
        QCOMPARE(readFile(copy), QByteArray("core 1"));
        QVERIFY(QFileInfo(copy).permissions() & QFileDevice::ExeOwner);
        QCOMPARE(QFileInfo(copy).lastModified(), QFileInfo(source).lastModified());

        // The same core again: the copy is left alone (a marker of the same size stays).
        writeFile(copy, "marker");
        setModified(copy, built);
        tree.locator().ensureCopy(work);
        QCOMPARE(readFile(copy), QByteArray("marker"));

        // An upgrade of the same size but another date, as a package upgrade gives, even an
        // older one.
        writeFile(source, "core 2", false);
        setModified(source, built.addDays(-1));
        tree.locator().ensureCopy(work);
        QCOMPARE(readFile(copy), QByteArray("core 2"));

        // Another size with the same date.
        writeFile(source, "core 3, larger", false);
        setModified(source, built.addDays(-1));
        tree.locator().ensureCopy(work);
        QCOMPARE(readFile(copy), QByteArray("core 3, larger"));

        // The packaged core gone, one on the PATH: that one is copied.
        QVERIFY(QFile::remove(source));
        writeFile(tree.core(QStringLiteral("bin2")), "from PATH");
        tree.locator().ensureCopy(work);
        QCOMPARE(readFile(copy), QByteArray("from PATH"));

        // Nothing found any more: the copy made earlier still serves.
        QVERIFY(QFile::remove(tree.core(QStringLiteral("bin2"))));
        QCOMPARE(tree.locator().ensureCopy(work), copy);
        QCOMPARE(readFile(copy), QByteArray("from PATH"));
    }

    // Debian and Ubuntu ship V2Ray: found on the PATH when no xray is there at all.
    void v2rayOnThePath()
    {
        Tree tree;
        const QString v2ray = QDir(tree.dir(QStringLiteral("bin1"))).filePath(QStringLiteral("v2ray"));
        writeFile(v2ray, "v2ray");
        QCOMPARE(tree.locator().locate()->path, QDir::toNativeSeparators(v2ray));
        writeFile(tree.core(QStringLiteral("bin2")), "xray");
        QCOMPARE(tree.locator().locate()->path, QDir::toNativeSeparators(tree.core(QStringLiteral("bin2"))));
    }

    // What the core is comes from the core; V2Ray 4's counters are read by the v2ctl beside it.
    void readyCoreNamesItself_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("v2ctlBeside");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("statsTool");  // "copy", "beside" or "none"
        QTest::newRow("xray") << QByteArray("Xray 25.1.30 (Xray, Penetrates Everything.)") << false
                              << QStringLiteral("Xray 25.1.30") << QStringLiteral("copy");
        QTest::newRow("v2ray with v2ctl") << QByteArray("V2Ray 4.34.0 (user) 20230518") << true
                                          << QStringLiteral("V2Ray 4.34.0") << QStringLiteral("beside");
        QTest::newRow("v2ray without v2ctl")
            << QByteArray("V2Ray 4.31.0 (user)") << false << QStringLiteral("V2Ray 4.31.0") << QStringLiteral("none");
        QTest::newRow("says nothing it is known by")
            << QByteArray("hello") << false << QStringLiteral("Xray ") << QStringLiteral("copy");
    }
    void readyCoreNamesItself()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, v2ctlBeside);
        QFETCH(QString, name);
        QFETCH(QString, statsTool);
        Tree tree;
        const QString source = tree.core(QStringLiteral("libexec"));
        writeFile(source, "#!/bin/sh\n[ \"$1\" = -version ] && echo '" + answer + "'\n");
        const QString v2ctl = QDir(tree.dir(QStringLiteral("libexec"))).filePath(QStringLiteral("v2ctl"));
        if (v2ctlBeside)
            writeFile(v2ctl, "#!/bin/sh\n");
        const CoreBinary core = blockingWait(tree.locator().ensureReady(tree.dir(QStringLiteral("work"))));
        QCOMPARE(core.path,
                 QDir::toNativeSeparators(QDir(tree.dir(QStringLiteral("work"))).filePath(build::coreFileName())));
        QCOMPARE(core.info.displayName(), name);
        const QString expectedTool = statsTool == u"copy" ? core.path : statsTool == u"beside" ? v2ctl : QString();
        QCOMPARE(core.statsTool, expectedTool);
    }

    void neitherPlaceFails()
    {
        Tree tree;
        const QString work = tree.dir(QStringLiteral("work"));
        const VpnCoreLocator locator = tree.locator();
        try {
            locator.ensureCopy(work);
            QFAIL("a core appeared from nowhere");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), locator.missingMessage());
        }
        QVERIFY(!QFile::exists(QDir(work).filePath(build::coreFileName())));
        // Both places, in words a package user can act on.
        const QString message = locator.missingMessage();
        QVERIFY2(message.contains(QDir::toNativeSeparators(tree.core(QStringLiteral("libexec")))), qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("PATH")));
        QVERIFY(message.startsWith(QStringLiteral("Ядро ") + build::coreFileName() + QStringLiteral(" не найдено")));
    }
};

QTEST_GUILESS_MAIN(TestVpnCoreLocator)
#include "tst_vpn_core_locator.moc"
