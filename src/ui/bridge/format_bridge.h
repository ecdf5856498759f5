#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace pelq {

// The program's number, date and latency formats for QML (singleton Format), so no QML file
// formats a figure or repeats a threshold.
class FormatBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Format)
    QML_SINGLETON

public:
    using QObject::QObject;

    // 1280 -> "1.3 KB".
    Q_INVOKABLE static QString bytes(double count);
    // "1.3 KB/s".
    Q_INVOKABLE static QString speed(double bytesPerSecond);
    // "mm:ss", or "hh:mm:ss" from one hour on.
    Q_INVOKABLE static QString duration(double seconds);
    // "5 марта 2026" (the local date); "" for an invalid date.
    Q_INVOKABLE static QString date(const QDateTime &moment);
    // "87 ms" for a number, "—" for null or undefined.
    Q_INVOKABLE static QString latencyLabel(const QVariant &latencyMs);
    // The palette token of a latency: "success", "warning", "danger" or "textMuted".
    Q_INVOKABLE static QString latencyTone(const QVariant &latencyMs);
};

}  // namespace pelq
