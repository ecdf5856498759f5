#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;

namespace pelq {

// How a second start of the program reaches the running one: a local socket in the user's
// runtime folder. The running program listens; a later start asks it to bring its window to
// the front and leaves.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    static QString defaultPath();

    explicit InstanceChannel(QObject *parent = nullptr);
    ~InstanceChannel() override;

    // Asks the program listening at path to show its window; true when one took the request.
    static bool askToShow(const QString &path, std::chrono::milliseconds limit);
    // Listens at path, replacing a socket file left by a program that died.
    bool listen(const QString &path);

signals:
    void showRequested();

private:
    std::unique_ptr<QLocalServer> m_server;
};

}  // namespace pelq
