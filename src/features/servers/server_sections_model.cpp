/*
 * Lays the server list out as one flat list of three sections: favourites, recent, all. A row
 * holds no server, only indices into the list model or the recent cell, and serverOf resolves them
 * on each read. Search keys, favourite flags and id numbers are cached per list row, and rebuild
 * reads them to filter by the query and feed syncRows, so they must match the list before it runs.
 * Changes of the list are gathered until it is complete and then handled by listReplaced; the
 * recent cell, the query and the selection have paths of their own.
 */
#include "features/servers/server_sections_model.h"

#include <QHash>

namespace pelq {
namespace {

// Keeps the fields apart, so a query never matches across two of them.
constexpr QChar kFieldSeparator = u'\x1F';

QString sectionName(ServerSectionsModel::Section section)
{
    switch (section) {
    case ServerSectionsModel::Section::favorites:
        return QStringLiteral("favorites");
    case ServerSectionsModel::Section::recent:
        return QStringLiteral("recent");
    case ServerSectionsModel::Section::all:
        break;
    }
    return QStringLiteral("all");
}

}  // namespace

ServerSectionsModel::ServerSectionsModel(ServerListModel &servers, ValueCell<VpnServerList> &recent,
                                         ValueCell<std::optional<VpnServer>> &selected, QObject *parent)
    : SyncedListModel(parent),
      m_servers(servers),
      m_recent(recent),
      m_selected(selected)
{
    // A new list is looked at once the list model has all of it: rows that only changed in
    // place are updated in place, anything else rebuilds the sections.
    connect(&m_servers, &ServerListModel::aboutToReplaceServers, this, [this] {
        m_listReplacing = true;
        m_listReshaped = false;
        m_changedListRows.clear();
    });
    // Counts only between the two signals of setServers; one insert, removal, move or reset there
    // is enough to make the row numbers gathered in m_changedListRows unreliable.
    const auto reshaped = [this] { m_listReshaped = m_listReshaped || m_listReplacing; };
    connect(&m_servers, &QAbstractItemModel::rowsInserted, this, reshaped);
    connect(&m_servers, &QAbstractItemModel::rowsRemoved, this, reshaped);
    connect(&m_servers, &QAbstractItemModel::rowsMoved, this, reshaped);
    connect(&m_servers, &QAbstractItemModel::modelReset, this, reshaped);
    connect(&m_servers, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &first, const QModelIndex &last) {
                for (int row = first.row(); row <= last.row(); ++row)
                    m_changedListRows.append(row);
                // Within a replacement the rows are only collected, and serversReplaced triggers a
                // single pass over them. A change outside one has no closing signal, so it is
                // handled at once.
                if (!m_listReplacing)
                    listReplaced();
            });
    connect(&m_servers, &ServerListModel::serversReplaced, this, &ServerSectionsModel::listReplaced);
    connect(&m_recent, &CellNotifier::changed, this, &ServerSectionsModel::rebuild);
    connect(&m_selected, &CellNotifier::changed, this, &ServerSectionsModel::selectionChanged);
    if (const std::optional<VpnServer> &chosen = m_selected.get())
        m_selectedId = chosen->id;
    // The order matters: rebuild indexes the caches by list row, and rebuildKeys is what fills
    // them.
    rebuildKeys();
    rebuild();
}

int ServerSectionsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// The live list wins, so a recent entry shows current figures while its server is listed. With
// listRow -1 and recentIndex 2 the entry stored third in the recent cell is shown instead. The
// reference points into one of those lists, so don't hold it across a change.
const VpnServer &ServerSectionsModel::serverOf(const Row &row) const
{
    return row.listRow >= 0 ? m_servers.servers().at(row.listRow) : m_recent.get().at(row.recentIndex);
}

QVariant ServerSectionsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case SectionRole:
        return sectionName(row.section);
    case SectionTitleRole:
        switch (row.section) {
        case Section::favorites:
            return QStringLiteral("Избранные");
        case Section::recent:
            return QStringLiteral("Недавние");
        case Section::all:
            return allSectionTitle();
        }
        return {};
    case SelectedRole:
        // With nothing selected the optional is empty and equals no id, so the role is false on
        // each row.
        return m_selectedId == serverOf(row).id;
    default:
        return ServerListModel::roleData(serverOf(row), role);
    }
}

QHash<int, QByteArray> ServerSectionsModel::roleNames() const
{
    QHash<int, QByteArray> names = m_servers.roleNames();
    names.insert(SectionRole, "section");
    names.insert(SectionTitleRole, "sectionTitle");
    names.insert(SelectedRole, "selected");
    return names;
}

QString ServerSectionsModel::serverIdAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    return serverOf(m_rows.at(row)).id;
}

QString ServerSectionsModel::allSectionTitle() const
{
    return QStringLiteral("Все серверы (%1)").arg(m_matchCount);
}

void ServerSectionsModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged();
    const QString lower = query.trimmed().toLower();
    // Typing a space after "ber" changes the query text but not the trimmed, lowercased one, so
    // the rows are left alone.
    if (lower == m_lowerQuery)
        return;
    m_lowerQuery = lower;
    rebuild();
}

// Must lowercase just as setQuery does, since matches compares the two directly. Name "A1" and
// city "Bonn" are found by "a1" or "bonn", but not by "1b". An absent city or country leaves an
// empty field.
QString ServerSectionsModel::searchKey(const VpnServer &server)
{
    return server.name.toLower() + kFieldSeparator + server.city.value_or(QString()).toLower() + kFieldSeparator
           + server.countryName.value_or(QString()).toLower() + kFieldSeparator + server.protocol.toLower();
}

bool ServerSectionsModel::matches(const QString &searchKey, const QString &lowerQuery)
{
    return lowerQuery.isEmpty() || searchKey.contains(lowerQuery);
}

// Gives an id the next free number on first sight: 0, then 1, and so on. rebuildKeys leaves this
// map alone, so an id keeps its number across rebuilds and its rows keep their keys in syncRows.
int ServerSectionsModel::idNumber(const QString &id)
{
    const auto known = m_numberOfId.constFind(id);
    if (known != m_numberOfId.cend())
        return *known;
    const int number = static_cast<int>(m_numberOfId.size());
    m_numberOfId.insert(id, number);
    return number;
}

void ServerSectionsModel::rebuildKeys()
{
    const VpnServerList &servers = m_servers.servers();
    m_keys.clear();
    m_favorites.clear();
    m_idNumbers.clear();
    m_rowOfNumber.clear();
    m_keys.reserve(servers.size());
    m_favorites.reserve(servers.size());
    m_idNumbers.reserve(servers.size());
    for (const VpnServer &server : servers) {
        m_keys.append(searchKey(server));
        m_favorites.append(server.isFavorite);
        m_idNumbers.append(idNumber(server.id));
        // The first row of an id is the one a recent entry shows.
        if (!m_rowOfNumber.contains(m_idNumbers.constLast()))
            m_rowOfNumber.insert(m_idNumbers.constLast(), m_idNumbers.size() - 1);
    }
}

void ServerSectionsModel::rebuild()
{
    const VpnServerList &servers = m_servers.servers();
    const VpnServerList &recent = m_recent.get();
    QList<Row> next;
    next.reserve(servers.size() + recent.size());

    QList<qsizetype> matching;
    matching.reserve(servers.size());
    for (qsizetype i = 0; i < servers.size(); ++i) {
        if (matches(m_keys.at(i), m_lowerQuery))
            matching.append(i);
    }
    for (const qsizetype i : std::as_const(matching)) {
        if (m_favorites.at(i))
            next.append(Row{Section::favorites, m_idNumbers.at(i), i, -1});
    }
    // Recent entries are not filtered by the query. One whose id is not in the list gets listRow
    // -1 and falls back to its stored copy.
    for (qsizetype r = 0; r < recent.size(); ++r) {
        const int number = idNumber(recent.at(r).id);
        next.append(Row{Section::recent, number, m_rowOfNumber.value(number, -1), r});
    }
    for (const qsizetype i : std::as_const(matching))
        next.append(Row{Section::all, m_idNumbers.at(i), i, -1});

    const int matchCountBefore = m_matchCount;
    // Set before syncRows, because a view may read the section title, which contains this count,
    // while rows are being inserted. Of 10 servers with 3 matching, 1 of them a favourite, and 2
    // recent entries, the model has 1 + 2 + 3 = 6 rows and the count is 3.
    m_matchCount = static_cast<int>(matching.size());
    // The section sits above the 32 bits of the id number, so a server standing in two sections
    // has two distinct keys. A kept key whose listRow moved is reported as changed.
    syncRows(
        m_rows, next, [](const Row &row) { return (quint64(row.section) << 32) | quint32(row.idNumber); },
        rowNotifications());
    if (m_matchCount != matchCountBefore) {
        // The heading of the last section carries the count.
        const auto first =
            std::find_if(m_rows.cbegin(), m_rows.cend(), [](const Row &row) { return row.section == Section::all; });
        if (first != m_rows.cend())
            emit dataChanged(index(int(first - m_rows.cbegin())), index(int(m_rows.size() - 1)), {SectionTitleRole});
        emit matchCountChanged();
    }
}

void ServerSectionsModel::listReplaced()
{
    // The gathered state is taken and cleared up front, so the next change starts afresh on either
    // path below.
    const bool reshaped = std::exchange(m_listReshaped, false);
    m_listReplacing = false;
    const QList<int> changedRows = std::exchange(m_changedListRows, {});
    if (reshaped) {
        rebuildKeys();
        rebuild();
        // Rows that kept their place may show a server whose figures changed meanwhile.
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size() - 1)));
        return;
    }
    const VpnServerList &servers = m_servers.servers();
    bool sectionsChange = false;
    // Measuring every server changes every row at once: look rows up by flag, not by search.
    QList<bool> changed(servers.size(), false);
    for (const int i : changedRows) {
        changed[i] = true;
        const QString key = searchKey(servers.at(i));
        // Compared before the caches are overwritten. A new latency alters neither key nor flag
        // and needs no rebuild; a flipped star or a new name does, as it can add or drop rows.
        sectionsChange = sectionsChange || m_favorites.at(i) != servers.at(i).isFavorite || m_keys.at(i) != key;
        m_keys[i] = key;
        m_favorites[i] = servers.at(i).isFavorite;
    }
    if (sectionsChange)
        rebuild();
    // Each row of a changed server, in every section it stands in.
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        const qsizetype listRow = m_rows[row].listRow;
        // Recent rows with listRow -1 show their own copy, which a list change does not touch.
        if (listRow >= 0 && changed.at(listRow))
            emit dataChanged(index(int(row)), index(int(row)));
    }
}

void ServerSectionsModel::selectionChanged()
{
    const std::optional<VpnServer> &chosen = m_selected.get();
    const std::optional<QString> next = chosen ? std::optional(chosen->id) : std::nullopt;
    if (next == m_selectedId)
        return;
    const std::optional<QString> previous = std::exchange(m_selectedId, next);
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        const QString &id = serverOf(m_rows[row]).id;
        // Only the rows of the old and the new choice are told, in each section they stand in; an
        // empty optional on either side matches no row.
        if (id == previous || id == next)
            emit dataChanged(index(int(row)), index(int(row)), {SelectedRole});
    }
}

}  // namespace pelq
