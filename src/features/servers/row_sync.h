#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <optional>

namespace pelq {

// The notifications of a list model, handed in by the model (they are protected there).
struct RowNotifications {
    std::function<void(int first, int last)> beginRemove;
    std::function<void()> endRemove;
    std::function<void(int first, int last)> beginInsert;
    std::function<void()> endInsert;
    std::function<void(int from, int to)> beginMove;
    std::function<void()> endMove;
    std::function<void(int row)> changed;
    std::function<void()> beginReset;
    std::function<void()> endReset;
};

// Brings rows to next row by row, identified by keyOf, so views keep their scroll position,
// hover and focus: rows whose key is gone are removed in runs, rows found further down are
// moved up, new rows are inserted in runs, and a row whose value differs is reported
// changed. Repeated keys cannot be told apart: the rows are then reset.
template <typename Row, typename KeyOf>
void syncRows(QList<Row> &rows, const QList<Row> &next, KeyOf keyOf, const RowNotifications &notify)
{
    using Key = decltype(keyOf(next.front()));
    const auto uniqueKeys = [&keyOf](const QList<Row> &list) -> std::optional<QSet<Key>> {
        QSet<Key> keys;
        keys.reserve(list.size());
        for (const Row &row : list) {
            const Key key = keyOf(row);
            if (keys.contains(key))
                return std::nullopt;
            keys.insert(key);
        }
        return keys;
    };
    const auto update = [&](qsizetype at, const Row &value) {
        if (rows[at] == value)
            return;
        rows[at] = value;
        notify.changed(static_cast<int>(at));
    };

    bool sameKeys = rows.size() == next.size();
    for (qsizetype i = 0; sameKeys && i < rows.size(); ++i)
        sameKeys = keyOf(rows[i]) == keyOf(next[i]);
    if (sameKeys) {
        for (qsizetype i = 0; i < next.size(); ++i)
            update(i, next[i]);
        return;
    }

    const std::optional<QSet<Key>> nextKeys = uniqueKeys(next);
    // A key of next that the rows had: once the gone rows are removed, it is further down.
    const std::optional<QSet<Key>> kept = nextKeys ? uniqueKeys(rows) : std::nullopt;
    if (!nextKeys || !kept) {
        notify.beginReset();
        rows = next;
        notify.endReset();
        return;
    }

    // Rows whose key is gone, in runs from the end.
    for (qsizetype row = rows.size() - 1; row >= 0; --row) {
        if (nextKeys->contains(keyOf(rows[row])))
            continue;
        qsizetype first = row;
        while (first > 0 && !nextKeys->contains(keyOf(rows[first - 1])))
            --first;
        notify.beginRemove(static_cast<int>(first), static_cast<int>(row));
        rows.remove(first, row - first + 1);
        notify.endRemove();
        row = first;
    }

    // Rows before `at` are final; every kept key is further down when it is not here.
    for (qsizetype at = 0; at < next.size(); ++at) {
        const Key key = keyOf(next[at]);
        if (at < rows.size() && keyOf(rows[at]) == key) {
            update(at, next[at]);
            continue;
        }
        if (kept->contains(key)) {
            qsizetype from = at + 1;
            while (keyOf(rows[from]) != key)
                ++from;
            notify.beginMove(static_cast<int>(from), static_cast<int>(at));
            rows.move(from, at);
            notify.endMove();
            update(at, next[at]);
            continue;
        }
        qsizetype end = at + 1;
        while (end < next.size() && !kept->contains(keyOf(next[end])))
            ++end;
        notify.beginInsert(static_cast<int>(at), static_cast<int>(end - 1));
        for (qsizetype i = at; i < end; ++i)
            rows.insert(i, next[i]);
        notify.endInsert();
        at = end - 1;
    }
}

// A list model whose rows follow a list through syncRows.
class SyncedListModel : public QAbstractListModel {
protected:
    using QAbstractListModel::QAbstractListModel;

    // The notifications for syncRows; `changed` reports the whole row.
    RowNotifications rowNotifications()
    {
        return {
            .beginRemove = [this](int first, int last) { beginRemoveRows({}, first, last); },
            .endRemove = [this] { endRemoveRows(); },
            .beginInsert = [this](int first, int last) { beginInsertRows({}, first, last); },
            .endInsert = [this] { endInsertRows(); },
            .beginMove = [this](int from, int to) { beginMoveRows({}, from, from, {}, to); },
            .endMove = [this] { endMoveRows(); },
            .changed =
                [this](int row) {
                    const QModelIndex at = index(row);
                    emit dataChanged(at, at);
                },
            .beginReset = [this] { beginResetModel(); },
            .endReset = [this] { endResetModel(); },
        };
    }
};

}  // namespace pelq
