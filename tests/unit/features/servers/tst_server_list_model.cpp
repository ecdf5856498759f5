/*
 * Checks how ServerListModel turns each new value of an AsyncCell into row signals and role
 * values. A model test builds a Fixture, puts a list into its cell and reads the effect from the
 * signal spies or the model's data, so the cell is the only input. Where signals are counted, the
 * first fill happens before the spies are cleared, which leaves only the change under test in the
 * counts. The latency tone limits are checked on ServerLabels directly, without a model.
 */
#include "app/server_labels.h"
#include "features/servers/server_list_model.h"
#include "test_data.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace pelq;

namespace {

// Host and port are the same for every server, so two results differ only in id, the name built
// from it, and latency. Leaving out the latency means unmeasured, which is not the same as 0 ms.
VpnServer server(const QString &id, std::optional<int> latency = std::nullopt)
{
    VpnServer s;
    s.id = id;
    s.name = QStringLiteral("Server ") + id;
    s.host = QStringLiteral("127.0.0.1");
    s.port = 443;
    s.latencyMs = latency;
    return s;
}

VpnServerList serversNamed(const QString &ids)
{
    VpnServerList list;
    // Skipping empty parts makes "" an empty list. Without it the split would yield one empty
    // string, and the "first from empty" and "emptied" rows would hold a server with an empty id.
    for (const QString &id : ids.split(u',', Qt::SkipEmptyParts))
        list.append(server(id));
    return list;
}

QStringList modelIds(const ServerListModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.data(model.index(row), ServerListModel::IdRole).toString());
    return ids;
}

// A model over its own cell, checked by Qt's model tester, with its signals counted.
struct Fixture {
    // Must stay the first member: the model is built from a reference to it, and members are
    // destroyed in reverse order, so the cell also outlives the model.
    AsyncCell<VpnServerList> cell;
    ServerListModel model{cell};
    // In QtTest mode a broken model rule, such as a wrong begin/end row pair, fails the running
    // test, even if that test compares nothing about it.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    QSignalSpy reset{&model, &QAbstractItemModel::modelReset};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy moved{&model, &QAbstractItemModel::rowsMoved};

    void clearSpies()
    {
        for (QSignalSpy *spy : {&changed, &reset, &inserted, &removed, &moved})
            spy->clear();
    }
};

}  // namespace

class TestServerListModel : public QObject {
    Q_OBJECT
private slots:
    void probeLandingChangesOneRow()
    {
        Fixture f;
        VpnServerList list;
        for (int i = 0; i < 2000; ++i)
            list.append(server(QString::number(i)));
        // The first fill raises its own signals, so the spies are cleared before the change that
        // matters.
        f.cell.setData(list);
        QCOMPARE(f.model.rowCount(), 2000);
        f.clearSpies();

        list[1234] = list[1234].copyWith({.latencyMs = 87});
        f.cell.replaceValue(list);
        QCOMPARE(f.changed.size(), 1);
        // Arguments 0 and 1 of dataChanged are the top left and bottom right indexes. Both at row
        // 1234 means the signal covers that single row and not a wider range.
        QCOMPARE(f.changed.at(0).at(0).value<QModelIndex>().row(), 1234);
        QCOMPARE(f.changed.at(0).at(1).value<QModelIndex>().row(), 1234);
        QCOMPARE(f.reset.size() + f.inserted.size() + f.removed.size() + f.moved.size(), 0);
        const QModelIndex row = f.model.index(1234);
        QCOMPARE(f.model.data(row, ServerListModel::LatencyMsRole).toInt(), 87);
        QCOMPARE(f.model.data(row, ServerListModel::LatencyLabelRole).toString(), QStringLiteral("87 ms"));
        // 87 lies in the 80 to 199 band whose edges latencyTones() checks.
        QCOMPARE(f.model.data(row, ServerListModel::LatencyToneRole).toString(), QStringLiteral("warning"));

        // An equal list changes nothing; a favourite toggle is one row again.
        f.cell.replaceValue(list);
        // The spy has not been cleared since the probe, so 1 here means no new signal, and the 2
        // below means exactly one more.
        QCOMPARE(f.changed.size(), 1);
        list[7] = list[7].copyWith({.isFavorite = true});
        f.cell.replaceValue(list);
        QCOMPARE(f.changed.size(), 2);
        QVERIFY(f.model.data(f.model.index(7), ServerListModel::IsFavoriteRole).toBool());
    }

    void structuralChanges_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // These four columns count signals, not rows: a run of neighbouring rows removed or
        // inserted together is one signal.
        QTest::addColumn<int>("removals");
        QTest::addColumn<int>("insertions");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("resets");
        QTest::addRow("one removed, one added") << "a,b,c"
                                                << "a,c,d" << 1 << 1 << 0 << 0;
        QTest::addRow("first from empty") << ""
                                          << "a,b" << 0 << 1 << 0 << 0;
        QTest::addRow("emptied") << "a,b"
                                 << "" << 1 << 0 << 0 << 0;
        // b, c and d are adjacent, so three lost rows give one removal.
        QTest::addRow("a run removed") << "a,b,c,d,e"
                                       << "a,e" << 1 << 0 << 0 << 0;
        QTest::addRow("last moved first") << "a,b,c"
                                          << "c,a,b" << 0 << 0 << 1 << 0;
        QTest::addRow("all new") << "a,b"
                                 << "x,y,z" << 1 << 1 << 0 << 0;
        // a and c go as two separate runs, leaving b,d. One move makes that d,b, and x and y then
        // enter at two separate places.
        QTest::addRow("mixed") << "a,b,c,d"
                               << "d,x,b,y" << 2 << 2 << 1 << 0;
        // An id that occurs twice cannot identify one row, so the expected result is a full reset
        // with no row signals.
        QTest::addRow("repeated id") << "a,b"
                                     << "a,a,c" << 0 << 0 << 0 << 1;
    }
    void structuralChanges()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        Fixture f;
        f.cell.setData(serversNamed(before));
        f.clearSpies();
        QSignalSpy count(&f.model, &ServerListModel::countChanged);

        f.cell.setData(serversNamed(after));
        // The order is compared as well as the content, so signal counts that look right cannot
        // hide rows left in the wrong place.
        QCOMPARE(modelIds(f.model), test::serverIds(serversNamed(after)));
        // QTEST needs the same type as the column, hence the cast from the spy's size type to int.
        QTEST(int(f.removed.size()), "removals");
        QTEST(int(f.inserted.size()), "insertions");
        QTEST(int(f.moved.size()), "moves");
        QTEST(int(f.reset.size()), "resets");
        // The count signal is expected once when the size differs and not at all when it is equal.
        // "mixed" goes from 4 to 4 rows, so its removals and insertions must not announce the
        // sizes in between.
        QCOMPARE(count.size(), serversNamed(before).size() == serversNamed(after).size() ? 0 : 1);
    }

    // While the list reloads the rows stay; an error before any list leaves the model empty.
    void followsTheCell()
    {
        Fixture f;
        QCOMPARE(f.model.rowCount(), 0);
        f.cell.setError(std::make_exception_ptr(std::runtime_error("store locked")));
        QCOMPARE(f.model.rowCount(), 0);
        f.cell.setData(serversNamed(QStringLiteral("a,b")));
        f.cell.setLoading();
        QCOMPARE(modelIds(f.model), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(f.model.rowOf(QStringLiteral("b")), 1);
        // An id that is not in the list gives -1, so callers must test for it before using the
        // row.
        QCOMPARE(f.model.rowOf(QStringLiteral("zz")), -1);
    }

    void latencyTones_data()
    {
        QTest::addColumn<std::optional<int>>("latency");
        QTest::addColumn<QString>("tone");
        QTest::addRow("unmeasured") << std::optional<int>() << "textMuted";
        // The values sit on both sides of each limit: 79 is the last "success", 80 to 199 is
        // "warning", and 200 starts "danger".
        QTest::addRow("79") << std::optional<int>(79) << "success";
        QTest::addRow("80") << std::optional<int>(80) << "warning";
        QTest::addRow("199") << std::optional<int>(199) << "warning";
        QTest::addRow("200") << std::optional<int>(200) << "danger";
    }
    void latencyTones()
    {
        QFETCH(std::optional<int>, latency);
        QTEST(ServerLabels::latencyTone(latency), "tone");
    }

    void loadTones_data()
    {
        QTest::addColumn<QString>("loadLabel");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("shown");
        QTest::addRow("low") << "Low Load" << QStringList() << "success"
                             << "Low Load";
        QTest::addRow("high") << "High Load" << QStringList() << "danger"
                              << "High Load";
        QTest::addRow("medium") << "Medium Load" << QStringList() << "textSecondary"
                                << "Medium Load";
        // The tone stays neutral and the label is shown as an empty string, so the word "Unknown"
        // does not reach the view.
        QTest::addRow("unknown") << "Unknown" << QStringList() << "textSecondary"
                                 << "";
        // The bypass tag takes precedence over the load: it replaces both the tone and the label
        // that "Low Load" would give by itself.
        QTest::addRow("low but bypass") << "Low Load" << QStringList{QStringLiteral("bypass")} << "accent"
                                        << "ОБХОД";
    }
    void loadTones()
    {
        QFETCH(QString, loadLabel);
        QFETCH(QStringList, tags);
        Fixture f;
        VpnServer s = server(QStringLiteral("a"));
        s.loadLabel = loadLabel;
        s.tags = tags;
        f.cell.setData({s});
        QTEST(f.model.data(f.model.index(0), ServerListModel::LoadToneRole).toString(), "tone");
        QTEST(f.model.data(f.model.index(0), ServerListModel::LoadLabelRole).toString(), "shown");
    }
};

// Runs with a QCoreApplication and no GUI. The moc include below is needed because the Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(TestServerListModel)
#include "tst_server_list_model.moc"
