#pragma once

#include "app/cells.h"
#include "domain/models/vpn_server.h"
#include "features/servers/row_sync.h"

namespace pelq {

// The live server list as rows for views. Follows its cell and changes rows in place by
// server id, so views keep their scroll position, hover and focus: a landed latency probe or
// a favourite toggle changes one row (one dataChanged); a list with other ids removes,
// inserts and moves rows. The last list stays while the cell reloads.
class ServerListModel : public SyncedListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        CountryCodeRole,
        CountryNameRole,
        CityRole,
        ProtocolRole,
        TagsRole,
        HostRole,
        PortRole,
        IsFavoriteRole,
        IsBypassRole,
        LatitudeRole,
        LongitudeRole,
        // Milliseconds, or null while unmeasured.
        LatencyMsRole,
        // Derived labels and palette tokens, so views neither format nor compare numbers.
        LatencyLabelRole,
        LatencyToneRole,
        // The last probe went unanswered.
        UnreachableRole,
        // Why the core cannot run the server; empty when it can.
        UnsupportedReasonRole,
        DisplayLocationRole,
        LoadLabelRole,
        LoadToneRole,
    };

    explicit ServerListModel(AsyncCell<VpnServerList> &cell, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // A server's value for one of the roles above.
    static QVariant roleData(const VpnServer &server, int role);

    int count() const { return static_cast<int>(m_servers.size()); }
    const VpnServerList &servers() const { return m_servers; }
    // The row of a server id, or -1.
    Q_INVOKABLE int rowOf(const QString &id) const;

    // Brings the rows to this list with the fewest structural changes it can see.
    void setServers(const VpnServerList &servers);

signals:
    void countChanged();
    // Around a new list: between the two the rows may be in between the old and the new list.
    void aboutToReplaceServers();
    void serversReplaced();

private:
    VpnServerList m_servers;
};

}  // namespace pelq
