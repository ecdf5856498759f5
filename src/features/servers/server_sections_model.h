#pragma once

#include "app/cells.h"
#include "features/servers/row_sync.h"
#include "features/servers/server_list_model.h"

#include <optional>

namespace pelq {

// The servers screen's rows, for one virtualised list view with sections: the favourites
// that match the query, the recent servers (never filtered), then every server that matches
// under "Все серверы (N)". A row shows the list's current version of its server (latency,
// star) and, for a recent server the list no longer has, the remembered record. Rows change
// in place: a landed probe is one dataChanged per row of that server; typing removes and
// inserts rows without a reset.
class ServerSectionsModel : public SyncedListModel {
    Q_OBJECT
    // The search text as typed; matching uses it trimmed and lower-cased.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // N of "Все серверы (N)".
    Q_PROPERTY(int matchCount READ matchCount NOTIFY matchCountChanged)
    // "Все серверы (N)", also for a view to show when no row carries it (N = 0).
    Q_PROPERTY(QString allSectionTitle READ allSectionTitle NOTIFY matchCountChanged)

public:
    enum class Section { favorites, recent, all };
    enum Role {
        // "favorites", "recent" or "all".
        SectionRole = ServerListModel::LoadToneRole + 1,
        // The section's heading, for the view's section delegate.
        SectionTitleRole,
        SelectedRole,
    };

    ServerSectionsModel(ServerListModel &servers, ValueCell<VpnServerList> &recent,
                        ValueCell<std::optional<VpnServer>> &selected, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    int matchCount() const { return m_matchCount; }
    QString allSectionTitle() const;
    // The id of the server on a row; empty for a row that is not there.
    Q_INVOKABLE QString serverIdAt(int row) const;

    // What a server is searched by: name, city, country name and protocol, lower-cased.
    static QString searchKey(const VpnServer &server);
    // The search rule: an empty query matches everything.
    static bool matches(const QString &searchKey, const QString &lowerQuery);

signals:
    void queryChanged();
    void matchCountChanged();

private:
    struct Row {
        Section section;
        // The server's id as a number (see m_idNumbers): cheap to compare and hash per keystroke.
        int idNumber;
        // Row of the server list, or -1 for a recent server the list no longer has.
        qsizetype listRow;
        // Index in the recent list for recent rows, else -1.
        qsizetype recentIndex;

        bool operator==(const Row &) const = default;
    };

    const VpnServer &serverOf(const Row &row) const;
    int idNumber(const QString &id);
    void rebuildKeys();
    void rebuild();
    // The list model has a new list: rows changed in place, a new star, or a new shape.
    void listReplaced();
    void selectionChanged();

    ServerListModel &m_servers;
    ValueCell<VpnServerList> &m_recent;
    ValueCell<std::optional<VpnServer>> &m_selected;
    QString m_query;
    QString m_lowerQuery;
    int m_matchCount = 0;
    std::optional<QString> m_selectedId;
    bool m_listReplacing = false;
    bool m_listReshaped = false;
    QList<int> m_changedListRows;
    // Per server-list row: its search key and star, kept in step with the list.
    QStringList m_keys;
    QList<bool> m_favorites;
    QList<int> m_idNumbers;
    // Every id seen in this run, numbered in order of first sight; a number never changes.
    QHash<QString, int> m_numberOfId;
    QHash<int, qsizetype> m_rowOfNumber;
    QList<Row> m_rows;
};

}  // namespace pelq
