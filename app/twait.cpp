// TWait and the watched web GET; see twait.h.
#include "app/twait.h"

#include "app/httpget.h"

#include <QEventLoop>

#include <limits>
#include <memory>

namespace qp
{

TWait::TWait(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(m_interval);
    connect(&m_timer, &QTimer::timeout, this, &TWait::tick);
}

void TWait::setInterval(quint16 ms)
{
    m_interval = ms;
    m_timer.setInterval(ms);
    // An interval of 0 pauses a running countdown: m_running and the caption stay, and a later
    // non-zero interval goes on from the same count.
    if (m_running && ms == 0)
        m_timer.stop();
    else if (m_running && !m_timer.isActive())
        m_timer.start();
}

int TWait::captionNumber(const QString &caption)
{
    qsizetype i = 0;
    while (i < caption.size() && caption[i] == QLatin1Char(' '))
        ++i;
    qint64 n = 0;
    // The limit is checked after each digit, so the 64-bit n cannot overflow: "2147483648" gives
    // 2147483647, and " 12s" gives 12.
    for (; i < caption.size() && caption[i] >= QLatin1Char('0') && caption[i] <= QLatin1Char('9'); ++i) {
        n = n * 10 + (caption[i].unicode() - '0');
        if (n > std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
    }
    return int(n);
}

void TWait::start()
{
    int count = captionNumber(m_caption);
    if (count == 0) {
        count = 15;
        m_caption = QStringLiteral("15");
    }
    m_startCount = count;
    m_running = true;
    if (m_interval > 0)
        m_timer.start();
    Q_EMIT onWaitStart();
}

// Shared by stop() and the timeout. Restoring the caption lets a new start() count from the same
// number.
void TWait::halt()
{
    m_running = false;
    m_timer.stop();
    m_caption = QString::number(m_startCount);
}

// onWait goes out before the caption changes, so a slot gets 29 while caption() still reads "30".
// From "60" the sixtieth tick sends 0 and times out, 30 seconds in at 500 ms a tick.
void TWait::tick()
{
    const int a = captionNumber(m_caption);
    Q_EMIT onWait(a - 1);
    if (a >= 2) {
        m_caption = QString::number(a - 1);
        return;
    }
    // The countdown is halted before onTimeout, so its slots find running() false and the caption
    // back at the start count.
    halt();
    m_result = Result::Cancel;
    Q_EMIT onTimeout();
}

void TWait::stop()
{
    m_result = Result::Ok;
    halt();
    Q_EMIT onWaitStop();
}

void attachWatchdog(TWait &wait, std::function<void(const QString &)> retryText,
                    std::function<void()> abortRequest)
{
    QObject::connect(&wait, &TWait::onWait, &wait, [&wait, retryText](int count) {
        if (count < watchdog::RetryBelow && retryText)
            retryText(QString::fromLatin1(watchdog::RetryText) + wait.caption());
    });
    QObject::connect(&wait, &TWait::onTimeout, &wait, [&wait, abortRequest] {
        wait.stop();
        if (abortRequest)
            abortRequest();
    });
}

WebAnswer watchedGet(const QUrl &url, const WebGetHooks &hooks)
{
    return watchedGet(url.toEncoded(), hooks);
}

WebAnswer watchedGet(const QByteArray &address, const WebGetHooks &hooks)
{
    // Declared before the countdown and so destroyed after it: the countdown's slots hold a
    // reference to this request.
    HttpGet get;
    TWait wait;
    wait.setInterval(watchdog::IntervalMs);
    wait.setCaption(QString::fromLatin1(watchdog::StartCount));
    attachWatchdog(wait, hooks.retryText,
                   [&get] { get.abort(QStringLiteral("No connection within %1 seconds").arg(30)); });
    // The countdown only covers the connection; a server that connects and then
    // never answers is ended by the transfer time-out.
    QObject::connect(&get, &HttpGet::connected, &wait, [&wait] {
        if (wait.running())
            wait.stop();
    });
    get.start(address, QByteArray(watchdog::UserAgent), 60000);
    // A bad address finishes inside start(); then neither the countdown nor the event loop is
    // entered.
    if (!get.isFinished()) {
        wait.start();
        if (hooks.watchdogStarted)
            hooks.watchdogStarted(wait);
    }
    // Asked again because the hook may tick the countdown to its end and abort the request. A
    // finished() sent before the loop is connected could not end it.
    if (!get.isFinished()) {
        QEventLoop loop;
        QObject::connect(&get, &HttpGet::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // A request that failed before connecting leaves the countdown running.
    if (wait.running())
        wait.stop();

    WebAnswer answer;
    const HttpGet::Result &result = get.result();
    // result.ok only means that a complete answer came, so the status is judged here: a 301
    // becomes the error "HTTP status 301" and its body is dropped.
    if (!result.ok) {
        answer.error = result.error;
    } else if (result.status >= 300) {
        answer.error = QStringLiteral("HTTP status %1").arg(result.status);
    } else {
        answer.ok = true;
        answer.body = result.body;
    }
    return answer;
}

} // namespace qp
