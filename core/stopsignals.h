// SIGTERM and SIGINT for the program's event loop: the handler writes one
// byte into a socket pair, and a notifier on the other end calls onStop from
// the event loop (never from the signal handler). The windowed and the
// headless start-up both stop this way. SIGHUP, for the headless service,
// comes the same way and asks it to read its settings again.
//
// Fails quietly: without a socket pair, no notifier is returned and the
// signals keep their default action (the program ends at once).
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace qp
{

// How long the work in progress may take to unwind after SIGTERM or SIGINT
// before the program ends anyway (the abort and the cut connections normally
// end it within moments), and how often the program looks.
constexpr int StopGraceMs = 5000;
constexpr int StopPollMs = 20;

// Keep the notifier for as long as the signals are to be watched.
std::unique_ptr<QSocketNotifier> watchStopSignals(std::function<void()> onStop);

// SIGHUP (a closed terminal, an ssh logout, `systemctl reload`) the same way:
// onHangup runs from the event loop and the program goes on. Without a socket
// pair the signal is ignored, so it never ends the program.
std::unique_ptr<QSocketNotifier> watchHangupSignal(std::function<void()> onHangup);

} // namespace qp
