#pragma once

#include "app/cells.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace pelq {

// One asynchronous cell as QML reads it, the same way for every screen: its status, the
// error's text and the value (converted once per change), each with a change signal. The
// value is the last one known, also while the cell reloads or after it failed.
class AsyncCellView : public QObject {
    Q_OBJECT
    // "loading", "error" or "data".
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY statusChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY statusChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY valueChanged)
    Q_PROPERTY(QVariant value READ value NOTIFY valueChanged)

public:
    template <typename T>
    AsyncCellView(AsyncCell<T> &cell, std::function<QVariant(const T &)> toVariant, QObject *parent = nullptr)
        : QObject(parent)
    {
        m_read = [&cell, toVariant = std::move(toVariant)](Snapshot &snapshot) {
            using Status = typename AsyncCell<T>::Status;
            snapshot.status = cell.status() == Status::loading ? QStringLiteral("loading")
                              : cell.status() == Status::error ? QStringLiteral("error")
                                                               : QStringLiteral("data");
            snapshot.errorText = cell.errorText();
            snapshot.value = cell.value() ? toVariant(*cell.value()) : QVariant();
        };
        connect(&cell, &CellNotifier::changed, this, &AsyncCellView::update);
        update();
    }

    QString status() const { return m_now.status; }
    bool loading() const { return m_now.status == QLatin1String("loading"); }
    bool failed() const { return m_now.status == QLatin1String("error"); }
    QString errorText() const { return m_now.errorText; }
    bool hasValue() const { return m_now.value.isValid(); }
    QVariant value() const { return m_now.value; }

signals:
    void statusChanged();
    void valueChanged();

private:
    struct Snapshot {
        QString status;
        QString errorText;
        QVariant value;
    };

    void update();

    std::function<void(Snapshot &)> m_read;
    Snapshot m_now;
};

}  // namespace pelq
