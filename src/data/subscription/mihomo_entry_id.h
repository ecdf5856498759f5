#pragma once

// The ids Mihomo entries had before the reader learned nested options, lists and flow
// collections: users' favourites and chosen server are stored by them, so a server keeps the
// id it was known by. Part of the format parser, not of its interface.

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace pelq::mihomo {

// The entries of one document that the earlier reading listed, each by the offset of the line
// it starts on ("- name:" or "- {...}"), looked up in document order.
class EarlierIds {
public:
    // One pass over the document, keeping only what pairing needs.
    explicit EarlierIds(QStringView document);

    // The earlier id of the entry starting at offset, when that reading listed it for the same
    // type, server and port; nothing when it differs or had no entry there (an entry read only
    // now, or one that later lines overwrote). Offsets must not go back: a lookup skips every
    // entry before its offset.
    std::optional<QString> take(qsizetype offset, QStringView type, QStringView server, int port);

private:
    struct Entry {
        qsizetype offset = 0;
        QString id;
        QString type;
        QString server;
        int port = 0;
    };
    QList<Entry> m_entries;
    qsizetype m_next = 0;
};

}  // namespace pelq::mihomo
