/*
 * Presents the server list held in a cell as a flat Qt model, one row per server. Each change of
 * the cell passes through setServers, which works out the difference to the rows shown and
 * announces it as removals, moves, insertions and changed rows, so views can keep the state of
 * rows that stay. When ids repeat, rows cannot be matched and the model is reset instead. Views
 * learn of changes from these signals alone, so m_servers must not be altered without them.
 */
#include "app/server_list_model.h"

#include "app/server_labels.h"

#include <QSet>

namespace pelq {
namespace {

// Order counts too: [a, b] and [b, a] differ, which sends setServers on to its row moves.
bool sameIds(const VpnServerList &a, const VpnServerList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id)
            return false;
    }
    return true;
}

// The ids of the list, or none when an id repeats (rows can then not be told apart).
std::optional<QSet<QString>> uniqueIds(const VpnServerList &servers)
{
    QSet<QString> ids;
    ids.reserve(servers.size());
    for (const VpnServer &server : servers) {
        if (ids.contains(server.id))
            return std::nullopt;
        ids.insert(server.id);
    }
    return ids;
}

// An absent value becomes an invalid QVariant, which QML sees as undefined, so it is not mistaken
// for a real zero or empty text.
QVariant optionalValue(const auto &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

}  // namespace

ServerListModel::ServerListModel(AsyncCell<VpnServerList> &cell, QObject *parent) : QAbstractListModel(parent)
{
    // A change that leaves the cell without a value keeps the rows as they are.
    const auto follow = [this, &cell] {
        if (cell.value())
            setServers(*cell.value());
    };
    connect(&cell, &CellNotifier::changed, this, follow);
    // The signal tells of later changes only; a value already present is taken over here.
    follow();
}

int ServerListModel::rowCount(const QModelIndex &parent) const
{
    // A list has no child rows, so a valid parent must give zero.
    return parent.isValid() ? 0 : count();
}

QVariant ServerListModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes, those of another model and rows out of range, which makes the at()
    // below valid.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const VpnServer &server = m_servers.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return server.name;
    case IdRole: return server.id;
    case CountryCodeRole: return server.countryCode;
    case CountryNameRole: return optionalValue(server.countryName);
    case CityRole: return optionalValue(server.city);
    case ProtocolRole: return server.protocol;
    case TagsRole: return server.tags;
    case HostRole: return server.host;
    case PortRole: return server.port;
    case IsFavoriteRole: return server.isFavorite;
    case IsBypassRole: return server.isBypass();
    case LatitudeRole: return optionalValue(server.latitude);
    case LongitudeRole: return optionalValue(server.longitude);
    case LatencyMsRole: return optionalValue(server.latencyMs);
    case LatencyLabelRole: return server.latencyLabel();
    case LatencyToneRole: return ServerLabels::latencyTone(server.latencyMs);
    case DisplayLocationRole: return server.displayLocation();
    case LoadLabelRole: return server.displayLoadLabel();
    case LoadToneRole: return ServerLabels::loadTone(server);
    default: return {};
    }
}

QHash<int, QByteArray> ServerListModel::roleNames() const
{
    return {
        {IdRole, "serverId"},
        {NameRole, "name"},
        {CountryCodeRole, "countryCode"},
        {CountryNameRole, "countryName"},
        {CityRole, "city"},
        {ProtocolRole, "protocol"},
        {TagsRole, "tags"},
        {HostRole, "host"},
        {PortRole, "port"},
        {IsFavoriteRole, "isFavorite"},
        {IsBypassRole, "isBypass"},
        {LatitudeRole, "latitude"},
        {LongitudeRole, "longitude"},
        {LatencyMsRole, "latencyMs"},
        {LatencyLabelRole, "latencyLabel"},
        {LatencyToneRole, "latencyTone"},
        {DisplayLocationRole, "displayLocation"},
        {LoadLabelRole, "loadLabel"},
        {LoadToneRole, "loadTone"},
    };
}

// Searches from the top, so a repeated id gives its first row; an unknown id gives -1.
int ServerListModel::rowOf(const QString &id) const
{
    for (qsizetype row = 0; row < m_servers.size(); ++row) {
        if (m_servers[row].id == id)
            return static_cast<int>(row);
    }
    return -1;
}

// Expects the row to hold the same id already. An equal server emits nothing; for a changed one
// the signal names no roles, which tells views that any of them may differ.
void ServerListModel::updateRow(qsizetype row, const VpnServer &server)
{
    if (m_servers[row] == server)
        return;
    m_servers[row] = server;
    const QModelIndex at = index(static_cast<int>(row));
    emit dataChanged(at, at);
}

// Removes, then moves and inserts from the top down. Example: rows [a, b, c, d] and next [d, a,
// e]. The run b, c is removed, leaving [a, d]; d moves to row 0, a is then in place, and e is
// inserted at row 2.
void ServerListModel::setServers(const VpnServerList &next)
{
    const int countBefore = count();
    // Same ids in the same order, as after a latency update: rows change in place and the count
    // cannot differ, so returning early skips no countChanged.
    if (sameIds(m_servers, next)) {
        for (qsizetype row = 0; row < next.size(); ++row)
            updateRow(row, next[row]);
        return;
    }

    const std::optional<QSet<QString>> nextIds = uniqueIds(next);
    // The rows shown are checked as well, since an earlier reset may have put a list with repeated
    // ids there.
    if (!nextIds || !uniqueIds(m_servers)) {
        beginResetModel();
        m_servers = next;
        endResetModel();
    } else {
        // Rows whose server is gone, in runs from the end.
        for (qsizetype row = m_servers.size() - 1; row >= 0; --row) {
            if (nextIds->contains(m_servers[row].id))
                continue;
            qsizetype first = row;
            while (first > 0 && !nextIds->contains(m_servers[first - 1].id))
                --first;
            // Qt requires the begin call before the data changes and the end call after it, with
            // both row numbers inclusive.
            beginRemoveRows({}, static_cast<int>(first), static_cast<int>(row));
            m_servers.remove(first, row - first + 1);
            endRemoveRows();
            // The loop's decrement goes on above the removed run.
            row = first;
        }
        QSet<QString> kept;
        for (const VpnServer &server : std::as_const(m_servers))
            kept.insert(server.id);

        // Rows before `row` are final; every kept id is further down when it is not here.
        for (qsizetype row = 0; row < next.size(); ++row) {
            if (row < m_servers.size() && m_servers[row].id == next[row].id) {
                updateRow(row, next[row]);
                continue;
            }
            if (kept.contains(next[row].id)) {
                // The search needs no end check: ids are unique and the rows above are settled, so
                // a kept id must turn up below.
                qsizetype from = row + 1;
                while (m_servers[from].id != next[row].id)
                    ++from;
                // Moves only go upwards, so the destination is simply the final row; a downward
                // move would have to name the row after it.
                beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, static_cast<int>(row));
                m_servers.move(from, row);
                endMoveRows();
                updateRow(row, next[row]);
                continue;
            }
            // Gathers neighbouring new servers, so that one signal covers the whole run.
            qsizetype end = row + 1;
            while (end < next.size() && !kept.contains(next[end].id))
                ++end;
            beginInsertRows({}, static_cast<int>(row), static_cast<int>(end - 1));
            for (qsizetype i = row; i < end; ++i)
                m_servers.insert(i, next[i]);
            endInsertRows();
            row = end - 1;
        }
    }
    // Replacing one server by another leaves the count alone and emits no countChanged.
    if (count() != countBefore)
        emit countChanged();
}

}  // namespace pelq
