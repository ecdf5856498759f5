#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace pelq {

// Turns SIGTERM, SIGINT and SIGHUP into a signal on the event loop (through a self-pipe:
// nothing else is safe inside a signal handler). One instance per process; while it lives,
// those signals no longer end the process by themselves.
class ExitSignals : public QObject {
    Q_OBJECT
public:
    explicit ExitSignals(QObject *parent = nullptr);
    ~ExitSignals() override;

signals:
    void exitRequested(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace pelq
