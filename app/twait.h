// TWait, the connection watchdog: a countdown that aborts a web request which
// has not connected in time. Also the one web GET of the update check and the
// error report (watchedGet), which runs that countdown around its request.
//
// Owns: the countdown's timer; in watchedGet, one request (HttpGet) for the
// length of the call. Failures: a request that fails, is refused, is
// redirected or is aborted by the countdown comes back as ok == false with
// the reason; nothing is thrown and nothing is shown.
#pragma once

#include "common/version.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace qp
{

class TWait : public QObject
{
    Q_OBJECT
public:
    enum class Result { None, Ok, Cancel };

    explicit TWait(QObject *parent = nullptr);

    // The current count as decimal text; "60" until set.
    QString caption() const { return m_caption; }
    void setCaption(const QString &caption) { m_caption = caption; }
    // Tick interval in milliseconds; 0 never ticks.
    quint16 interval() const { return m_interval; }
    void setInterval(quint16 ms);

    // Takes the count from the caption (15 when that reads as 0) and ticks.
    void start();
    // Result Ok, ticking stops, the caption returns to the start count.
    void stop();
    // One tick; the timer calls it, tests may too.
    void tick();
    bool running() const { return m_running; }
    Result result() const { return m_result; }
    int startCount() const { return m_startCount; }

    // Leading blanks skipped, then the decimal digits up to the first other
    // character; 0 when there are none.
    static int captionNumber(const QString &caption);

Q_SIGNALS:
    // The count after this tick (the caption still shows the one before).
    void onWait(int count);
    void onTimeout();
    void onWaitStart();
    void onWaitStop();

private:
    void halt();

    QTimer m_timer;
    QString m_caption = QStringLiteral("60");
    quint16 m_interval = 1000;
    int m_startCount = 0;
    bool m_running = false;
    Result m_result = Result::None;
};

namespace watchdog
{
inline constexpr quint16 IntervalMs = 500;
inline constexpr const char *StartCount = "60";
// Retry texts appear once the count is below this (about 15 s in).
inline constexpr int RetryBelow = 30;
inline constexpr const char *RetryText = "Retrying connection to Fernhollow's Update service ";
inline constexpr const char *UserAgent = qp::version::ProgramRelease;
} // namespace watchdog

// Wires a countdown to one request: every tick whose count is below 30 puts
// the retry text and the caption through retryText (when given); on timeout
// the countdown is stopped and abortRequest runs.
void attachWatchdog(TWait &wait, std::function<void(const QString &)> retryText,
                    std::function<void()> abortRequest);

struct WebAnswer {
    bool ok = false;
    QByteArray body;
    QString error; // why it failed, for logs and tests
};

struct WebGetHooks {
    // The splash line for retry texts; nothing is shown without it.
    std::function<void(const QString &)> retryText;
    // Called once the countdown runs and the request is out (tests tick it).
    std::function<void(TWait &)> watchdogStarted;
};

// GET url with the user agent qp::version::ProgramRelease ("Quillpost <release>"), any content type accepted,
// under the watchdog: 500 ms ticks from "60", stopped when the connection is
// made, the request aborted when the count runs out. Waits in a nested event
// loop. A redirect or an HTTP error status counts as a failure.
WebAnswer watchedGet(const QUrl &url, const WebGetHooks &hooks = {});
// The same with the address as bytes: its path and query go out exactly as
// written (see httpget.h), escapes and their case included.
WebAnswer watchedGet(const QByteArray &address, const WebGetHooks &hooks = {});

} // namespace qp
