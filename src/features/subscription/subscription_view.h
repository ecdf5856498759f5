/*
 * Declares a read-only view over cached subscription figures. The getters format or return what
 * the last rebuild stored, and all properties share one change signal, so a view reads them again
 * together. The time comes from a replaceable clock.
 */
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

namespace pelq {

class AppProviders;

// The subscription screen's texts, rebuilt from the info and sync-error cells at each change.
class SubscriptionView : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool showDays READ showDays NOTIFY changed)
    Q_PROPERTY(QString daysText READ daysText NOTIFY changed)
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY changed)
    Q_PROPERTY(QString serverCountText READ serverCountText NOTIFY changed)
    Q_PROPERTY(bool expiringSoon READ expiringSoon NOTIFY changed)
    Q_PROPERTY(bool hasSyncError READ hasSyncError NOTIFY changed)
    Q_PROPERTY(QString syncError READ syncError NOTIFY changed)

public:
    using Clock = std::function<QDateTime()>;
    explicit SubscriptionView(AppProviders &providers, QObject *parent = nullptr);
    // The clock must be callable: construction already rebuilds once and calls it, and an empty
    // std::function would throw.
    SubscriptionView(AppProviders &providers, Clock clock, QObject *parent = nullptr);

    bool active() const { return m_active; }
    QString statusText() const;
    // Zero stands for no info, no known number of days or none left; in each case daysText is
    // empty as well.
    bool showDays() const { return m_days > 0; }
    QString daysText() const { return showDays() ? QString::number(m_days) : QString(); }
    QString expiryText() const { return m_expiry; }
    QString serverCountText() const { return QString::number(m_serverCount); }
    bool expiringSoon() const { return m_expiringSoon; }
    // Tests for null, not for empty: an error whose text is empty but not null still counts as an
    // error.
    bool hasSyncError() const { return !m_syncError.isNull(); }
    QString syncError() const { return m_syncError; }

    // "Обновить подписку": the list's refresh, not awaited; its outcome lands in the cells.
    Q_INVOKABLE void refresh();

signals:
    void changed();

private:
    void rebuild();

    // Held by reference, so the providers must outlive this object.
    AppProviders &m_providers;
    Clock m_clock;
    bool m_active = false;
    int m_days = 0;
    QString m_expiry;
    int m_serverCount = 0;
    bool m_expiringSoon = false;
    QString m_syncError;
};

}  // namespace pelq
