#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace pelq {

// The one queue of floating messages: every controller's notices land here and the shell's
// snack bar shows them one at a time, each for the theme's duration, in the order they came.
class NoticeQueue : public QObject {
    Q_OBJECT
    // The message on screen; empty when none is.
    Q_PROPERTY(QString current READ current NOTIFY currentChanged)

public:
    // More than this many waiting messages say nothing new to a user: the oldest give way.
    static constexpr int kMaxWaiting = 8;

    using QObject::QObject;

    QString current() const { return m_current; }
    const QStringList &waiting() const { return m_waiting; }

public slots:
    void post(const QString &message);
    // The shown message has had its time: the next one, if any.
    void next();

signals:
    void currentChanged();

private:
    QString m_current;
    QStringList m_waiting;
};

}  // namespace pelq
