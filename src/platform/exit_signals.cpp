/*
 * Carries Unix signals from the handler into Qt's event loop. onSignal writes the signal number as
 * one byte to one end of g_pipe; the notifier wakes on the other end and emits exitRequested. The
 * handlers are installed last, once both ends and the notifier exist, and the destructor restores
 * the default actions.
 */
#include "platform/exit_signals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace pelq {
namespace {

#ifdef Q_OS_UNIX
// Global because a handler receives no object; a later instance reuses the open pair.
int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
}
#endif

}  // namespace

ExitSignals::ExitSignals(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // One read may bring several signals, each emitted in turn.
        const auto count = ::read(g_pipe[0], buffer, sizeof buffer);
        for (ssize_t i = 0; i < count; ++i)
            emit exitRequested(int(buffer[i]));
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
#endif
}

ExitSignals::~ExitSignals()
{
#ifdef Q_OS_UNIX
    if (m_notifier) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (const int number : kSignals)
            ::sigaction(number, &action, nullptr);
    }
#endif
}

}  // namespace pelq
