#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace pelq {

class AppProviders;

// The program's way out. Every ending (window closed, SIGTERM, SIGINT, SIGHUP, the desktop
// session ending) goes through requestExit: the connection is shut down (core stopped,
// system proxy off, process-id files removed) and then the event loop quits. A step that
// hangs does not keep the program alive: at the limit a watchdog thread kills the core,
// switches the proxy off synchronously, removes the files and ends the process. An exit that
// bypasses all this while a session is up (the display connection lost: the toolkit calls
// exit()) gets the same synchronous cleanup from an exit handler.
class AppLifetime : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kExitLimit{3000};

    explicit AppLifetime(AppProviders &providers, QObject *parent = nullptr);
    ~AppLifetime() override;

    // Starts the ordered exit; later calls do nothing. The event loop ends with exitCode.
    void requestExit(const QString &reason, int exitCode = 0);
    bool exiting() const { return m_exiting; }

    // Whether this program may switch the proxy and run cores: set by the owner of the
    // connection lock. Without it, neither the exit nor the exit handler touches them.
    void setOwnsConnection(bool owns);

    struct Plan;

private:
    void runExit(int exitCode);

    AppProviders &m_providers;
    std::shared_ptr<Plan> m_plan;
    bool m_exiting = false;
};

}  // namespace pelq
