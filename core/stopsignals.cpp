// SIGTERM and SIGINT through a socket pair; see stopsignals.h.
#include "core/stopsignals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace qp
{

namespace
{

// Turns signals into event loop callbacks, with one socket pair for stopping and one for SIGHUP.
// The pairs are global because a handler receives nothing but the signal number. Index 1 is the
// handler's end, index 0 the notifier's.
int signalPipe[2] = {-1, -1};
int hangupPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    // write may be called inside a signal handler; Qt calls and memory allocation may not.
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

void onHangupSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(hangupPipe[1], &c, 1);
}

} // namespace

std::unique_ptr<QSocketNotifier> watchStopSignals(std::function<void()> onStop)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return nullptr;
    // Installed after the pair exists, so a handler never writes to descriptor -1.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [onStop] {
        char c;
        // The byte must be taken out, or the notifier would fire again at once.
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &c, 1);
        onStop();
    });
    return notifier;
}

std::unique_ptr<QSocketNotifier> watchHangupSignal(std::function<void()> onHangup)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, hangupPipe) != 0) {
        std::signal(SIGHUP, SIG_IGN);
        return nullptr;
    }
    std::signal(SIGHUP, onHangupSignal);
    auto notifier = std::make_unique<QSocketNotifier>(hangupPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [onHangup] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(hangupPipe[0], &c, 1);
        onHangup();
    });
    return notifier;
}

} // namespace qp
