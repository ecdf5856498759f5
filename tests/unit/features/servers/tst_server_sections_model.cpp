/*
 * Checks how ServerSectionsModel lays out favourites, recent servers and the whole list as one
 * flat run of rows, and keeps them current. Its input comes from a ServerListModel over the list
 * cell, from the recent and selected cells, and from the query. Tests change one of these and
 * compare the rows as short text, or count signals to show that rows were updated in place. The
 * search rule is also tested alone, through the static searchKey and matches functions.
 */
#include "features/servers/server_sections_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace pelq;

namespace {

// An empty name is replaced by one built from the id, so "a" becomes "Server a". Tests that search
// by name pass their own.
VpnServer server(const QString &id, const QString &name = {})
{
    VpnServer s;
    s.id = id;
    s.name = name.isEmpty() ? QStringLiteral("Server ") + id : name;
    s.host = QStringLiteral("127.0.0.1");
    s.port = 443;
    return s;
}

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList out;
    // The literals are read as UTF-8, so expected texts may hold non-Latin characters.
    for (const char *item : items)
        out.append(QString::fromUtf8(item));
    return out;
}

// The list, recent and selected cells behind one sections model checked by Qt's tester.
struct Fixture {
    // Declaration order matters here: the cells come first, then the list model that reads one of
    // them, then the sections model that refers to the list model and the other two cells.
    // Destruction runs the other way, so nothing is left referring to a dead member.
    AsyncCell<VpnServerList> list;
    ValueCell<VpnServerList> recent;
    ValueCell<std::optional<VpnServer>> selected;
    ServerListModel servers{list};
    ServerSectionsModel sections{servers, recent, selected};
    QAbstractItemModelTester tester{&sections, QAbstractItemModelTester::FailureReportingMode::QtTest};

    // "section:id" per row, with the latency where there is one.
    QStringList rows() const
    {
        QStringList out;
        for (int row = 0; row < sections.rowCount(); ++row) {
            const QModelIndex at = sections.index(row);
            QString text = sections.data(at, ServerSectionsModel::SectionRole).toString() + u':'
                           + sections.data(at, ServerListModel::IdRole).toString();
            const QVariant latency = sections.data(at, ServerListModel::LatencyMsRole);
            // An unmeasured server must give an invalid variant, not 0. Its row then reads
            // "all:a", while a measured one reads "all:c@40".
            if (latency.isValid())
                text += u'@' + latency.toString();
            out.append(text);
        }
        return out;
    }
    QString allTitle() const
    {
        // Takes the title from the last row, so it is right only while the whole-list section has
        // at least one row. With a query that matches nothing, the last row would be a recent one.
        return sections.data(sections.index(sections.rowCount() - 1), ServerSectionsModel::SectionTitleRole).toString();
    }
};

}  // namespace

class TestServerSectionsModel : public QObject {
    Q_OBJECT
private slots:
    void filter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        QTest::addRow("empty") << "" << true;
        // The trimmed and lowered query is "nl", which is found inside "node nl-1".
        QTest::addRow("spaces around NL") << "  NL " << true;
        QTest::addRow("Cyrillic country, lower") << "нидер" << true;
        QTest::addRow("Cyrillic country, upper") << "НИДЕР" << true;
        QTest::addRow("city") << "amster" << true;
        QTest::addRow("protocol") << "vless" << true;
        // The values of this row and the next two are present in the server's country code, tag
        // and load label, but those fields are not searched.
        QTest::addRow("country code only") << "xz" << false;
        QTest::addRow("tag") << "fast" << false;
        QTest::addRow("load label") << "low" << false;
        // "nl" and "amster" each match alone, yet the query is taken as one piece of text and not
        // as separate words.
        QTest::addRow("across two fields") << "nl amster" << false;
    }
    void filter()
    {
        QFETCH(QString, query);
        VpnServer s = server(QStringLiteral("a"), QStringLiteral("Node NL-1"));
        s.city = QStringLiteral("Amsterdam");
        s.countryName = QStringLiteral("Нидерланды");
        s.countryCode = QStringLiteral("xz");
        s.protocol = QStringLiteral("VLESS");
        s.tags = {QStringLiteral("fast")};
        s.loadLabel = QStringLiteral("Low Load");
        // matches() gets a query that is already trimmed and lowered, so the test does this
        // itself. The tests that call setQuery() pass raw text.
        QTEST(ServerSectionsModel::matches(ServerSectionsModel::searchKey(s), query.trimmed().toLower()), "matches");
    }

    void sections()
    {
        Fixture f;
        VpnServerList list{server(QStringLiteral("a"), QStringLiteral("Alpha")),
                           server(QStringLiteral("b"), QStringLiteral("Beta")),
                           server(QStringLiteral("c"), QStringLiteral("Gamma"))};
        list[0].isFavorite = list[1].isFavorite = true;
        // Only the list's copy of c has a latency. The recent copy below has it cleared, so
        // "recent:c@40" can only come from the list.
        list[2].latencyMs = 40;
        f.list.setData(list);
        // A recent server in the list shows the list's version; one gone shows its record.
        VpnServer rememberedC = list[2].copyWith({.clearLatency = true});
        VpnServer gone = server(QStringLiteral("z"), QStringLiteral("Zeta"));
        gone.latencyMs = 99;
        f.recent.set({rememberedC, gone});
        // Sections come in a fixed order, favourites, recent, then all. A server is repeated in
        // each one it belongs to, so a favourite is also under "all".
        QCOMPARE(f.rows(),
                 texts({"favorites:a", "favorites:b", "recent:c@40", "recent:z@99", "all:a", "all:b", "all:c@40"}));
        QCOMPARE(f.allTitle(), QStringLiteral("Все серверы (3)"));

        // A favourite that does not match is hidden from both filtered sections; recent stays.
        f.sections.setQuery(QStringLiteral(" alp "));
        QCOMPARE(f.rows(), texts({"favorites:a", "recent:c@40", "recent:z@99", "all:a"}));
        // The number in the title follows the filter: 3 servers without a query, 1 once only Alpha
        // matches.
        QCOMPARE(f.allTitle(), QStringLiteral("Все серверы (1)"));
        // Alpha is shown under both favourites and all but counts once, and the recent rows are
        // left out of the count.
        QCOMPARE(f.sections.matchCount(), 1);

        f.sections.setQuery(QStringLiteral("nothing"));
        QCOMPARE(f.rows(), texts({"recent:c@40", "recent:z@99"}));
        QCOMPARE(f.sections.matchCount(), 0);
    }

    void selectionMarksEverySection()
    {
        Fixture f;
        VpnServerList list{server(QStringLiteral("a")), server(QStringLiteral("b"))};
        list[0].isFavorite = true;
        f.list.setData(list);
        f.recent.set({list[0]});
        QSignalSpy changed(&f.sections, &QAbstractItemModel::dataChanged);
        f.selected.set(list[0]);
        // The server has one row in each section and the rows are not adjacent, so three separate
        // signals are expected.
        QCOMPARE(changed.size(), 3);
        QStringList selected;
        for (int row = 0; row < f.sections.rowCount(); ++row) {
            if (f.sections.data(f.sections.index(row), ServerSectionsModel::SelectedRole).toBool())
                selected.append(f.rows().at(row));
        }
        // The fourth row, "all:b", must stay unmarked.
        QCOMPARE(selected, texts({"favorites:a", "recent:a", "all:a"}));
    }

    // A probe changes the rows of its server in place; typing removes rows, never resets.
    void liveUpdatesStayInPlace()
    {
        Fixture f;
        VpnServerList list;
        for (int i = 0; i < 2000; ++i)
            list.append(server(QString::number(i), QStringLiteral("Server %1").arg(i)));
        // Being both favourite and recent gives server 1000 three rows, which is why its probe
        // below expects three signals.
        list[1000].isFavorite = true;
        f.list.setData(list);
        f.recent.set({list[1000]});
        QSignalSpy changed(&f.sections, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&f.sections, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&f.sections, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&f.sections, &QAbstractItemModel::rowsRemoved);

        list[1000] = list[1000].copyWith({.latencyMs = 87});
        f.list.replaceValue(list);
        QCOMPARE(changed.size(), 3);
        QCOMPARE(inserted.size() + removed.size() + reset.size(), 0);
        QCOMPARE(f.rows().mid(0, 2), texts({"favorites:1000@87", "recent:1000@87"}));

        // A star toggled: one row joins the favourites.
        list[5] = list[5].copyWith({.isFavorite = true});
        f.list.replaceValue(list);
        QCOMPARE(inserted.size(), 1);
        // Favourites keep the order of the list, so server 5 goes in ahead of 1000 although it was
        // starred later.
        QCOMPARE(f.rows().at(0), QStringLiteral("favorites:5"));

        f.sections.setQuery(QStringLiteral("server 10"));
        QCOMPARE(reset.size(), 0);
        QCOMPARE(f.sections.matchCount(), 111);  // 10, 100-109, 1000-1099
        // "Server 5" does not match the query, so its favourite row is gone and 1000 is first
        // again.
        QCOMPARE(f.rows().at(0), QStringLiteral("favorites:1000@87"));
    }

    // A new list with other servers: the sections follow it, the recent record stays.
    void newListRebuildsSections()
    {
        Fixture f;
        f.list.setData({server(QStringLiteral("a")), server(QStringLiteral("b"))});
        // a starts out both in the list and recent. After the next list drops it, its row has to
        // come from this record, which has no latency.
        f.recent.set({server(QStringLiteral("a"))});
        VpnServer c = server(QStringLiteral("c"));
        c.latencyMs = 12;
        f.list.setData({server(QStringLiteral("b")), c});
        // No server here is a favourite, so that section adds no rows and the recent one comes
        // first.
        QCOMPARE(f.rows(), texts({"recent:a", "all:b", "all:c@12"}));
        QCOMPARE(f.allTitle(), QStringLiteral("Все серверы (2)"));
    }
};

QTEST_GUILESS_MAIN(TestServerSectionsModel)
#include "tst_server_sections_model.moc"
