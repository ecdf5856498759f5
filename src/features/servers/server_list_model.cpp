/*
 * Presents the server list held in an async cell as the rows of a Qt list model. When the cell
 * changes and has a value, setServers hands the list to syncRows, which turns the difference into
 * row notifications, and brackets that work with two signals so a listener can treat the burst as
 * one update. Views read through data; roleData is static and needs no model row, so the sections
 * model answers the same roles with it.
 */
#include "features/servers/server_list_model.h"

#include "app/server_labels.h"

namespace pelq {
namespace {

// An absent optional becomes an invalid QVariant, which keeps "unknown" apart from a real zero
// such as a latitude of 0.0.
QVariant optionalValue(const auto &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

}  // namespace

ServerListModel::ServerListModel(AsyncCell<VpnServerList> &cell, QObject *parent) : SyncedListModel(parent)
{
    const auto follow = [this, &cell] {
        // A cell without a value leaves the rows as they are; an empty list is a value and does
        // clear them.
        if (cell.value())
            setServers(*cell.value());
    };
    connect(&cell, &CellNotifier::changed, this, follow);
    // The signal tells only of later changes, so a list already in the cell is taken here.
    follow();
}

int ServerListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ServerListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return roleData(m_servers.at(index.row()), role);
}

QVariant ServerListModel::roleData(const VpnServer &server, int role)
{
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return server.name;
    case IdRole:
        return server.id;
    case CountryCodeRole:
        return server.countryCode;
    case CountryNameRole:
        return optionalValue(server.countryName);
    case CityRole:
        return optionalValue(server.city);
    case ProtocolRole:
        return server.protocol;
    case TagsRole:
        return server.tags;
    case HostRole:
        return server.host;
    case PortRole:
        return server.port;
    case IsFavoriteRole:
        return server.isFavorite;
    case IsBypassRole:
        return server.isBypass();
    case LatitudeRole:
        return optionalValue(server.latitude);
    case LongitudeRole:
        return optionalValue(server.longitude);
    case LatencyMsRole:
        return optionalValue(server.latencyMs);
    case LatencyLabelRole:
        return server.latencyLabel();
    case LatencyToneRole:
        return ServerLabels::latencyTone(server.latencyMs);
    case UnreachableRole:
        return server.unreachable;
    case UnsupportedReasonRole:
        // Unlike the optionals above, an absent reason is sent as an empty string.
        return server.unsupportedReason.value_or(QString());
    case DisplayLocationRole:
        return server.displayLocation();
    case LoadLabelRole:
        return server.displayLoadLabel();
    case LoadToneRole:
        return ServerLabels::loadTone(server);
    default:
        return {};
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
        {UnreachableRole, "unreachable"},
        {UnsupportedReasonRole, "unsupportedReason"},
        {DisplayLocationRole, "displayLocation"},
        {LoadLabelRole, "loadLabel"},
        {LoadToneRole, "loadTone"},
    };
}

int ServerListModel::rowOf(const QString &id) const
{
    for (qsizetype row = 0; row < m_servers.size(); ++row) {
        if (m_servers[row].id == id)
            return static_cast<int>(row);
    }
    return -1;
}

void ServerListModel::setServers(const VpnServerList &next)
{
    const int countBefore = count();
    // Sent even when nothing differs, so listeners get both signals on each call, with the row
    // signals of syncRows between them.
    emit aboutToReplaceServers();
    syncRows(
        m_servers, next, [](const VpnServer &server) { return server.id; }, rowNotifications());
    emit serversReplaced();
    // Swapping one server for another keeps the count at, say, 5: no countChanged then, though the
    // pair above still goes out.
    if (count() != countBefore)
        emit countChanged();
}

}  // namespace pelq
