// Scheduler: the automation timer (`maintimer`) that starts mail checks, the
// broadcast timer (`blogtimer`) that starts the broadcast run (`blogtimerTimer`)
// at the time of the next scheduled GET item, the suspend/resume pairs the
// window wraps around its dialogs. What it does goes out as state through
// its engine's events (engine/engineevents.h: automation on, the next
// check, the next broadcast, a broadcast due or running or held); the
// window's model makes the labels of it.
//
// Owns both timers and the record of unfinished broadcasts (quilldroprecord.h).
// Runs on the window's thread only; re-entrancy (timer events arriving while a
// check, a send or a broadcast pumps events) is stopped by flags.
//
// Failures: unreadable schedule times are logged once and skipped; a failed
// send is logged by the engine and the run goes on; recipients the relay
// refused for good are counted as refused, those it could not take now keep
// the item scheduled for a next run that sends only to them; a table error in a run
// ends the run cleanly (controls, automation, flags restored), holds the item
// and is rethrown to the application's handler.
#pragma once

#include "scheduler/quilldroprecord.h"
#include "scheduler/schedulertimer.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>

namespace qp
{

class MailEngine;

class Scheduler
{
public:
    // RFC 5321 (4.5.3.1.8) obliges a server to take only 100 recipients per
    // message; a batch never has more, whatever `maxbccs.Value` says.
    static constexpr int MaxRecipientsPerMail = 100;
    // How far ahead a missed broadcast is rescheduled.
    static constexpr qint64 RescheduleDelayMs = 60000;
    // How long the rest of a run the relay could not take waits for its retry.
    static constexpr qint64 RetryDelayMs = 5 * 60000;
    // A check is skipped when the broadcast is due within one period plus this.
    static constexpr qint64 BroadcastMarginMs = 60000;
    // A broadcast due while a check or a send runs is tried again this often.
    static constexpr qint64 BusyRetryMs = 1000;
    // A difference between the broadcast timer and the wall clock beyond
    // this is a clock that was set, not timer jitter.
    static constexpr qint64 ClockChangeToleranceMs = 5000;

    // Null timers are replaced by QtSchedulerTimer.
    explicit Scheduler(MailEngine &engine, std::unique_ptr<SchedulerTimer> maintimer = nullptr,
                       std::unique_ptr<SchedulerTimer> blogtimer = nullptr);
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Without a window nothing above a timer's callback can take an
    // exception: with a handler set, a failure of a timer's work (a check, a
    // broadcast run) goes to it instead, and the timers run on.
    void setTimerFailureHandler(std::function<void(const QString &)> handler)
    {
        m_timerFailure = std::move(handler);
    }

    // `checkmail` of the mail check, and its connectivity test (which also
    // shows or hides the "No Internet Connection!" label). Without a test the
    // connection counts as up.
    void setMailCheck(std::function<void()> checkmail) { m_checkmail = std::move(checkmail); }
    void setConnectionTest(std::function<bool()> test) { m_connectionTest = std::move(test); }

    // The automation period from the settings, at least 30,000 ms.
    qint64 automationPeriodMs() const;
    // Start-up and after the configuration dialog: automation on or off as
    // `automatedmailcheck.Checked` says. Inside offautomation/onautomation it
    // only changes what onautomation will restore.
    void applyAutomationState();

    void maintimerTimer();
    void blogtimerTimer();
    void enableautomationbuttonClick();
    void disableautomationbuttonClick();
    void offautomation();
    void onautomation();
    void offcasting();
    void oncasting();
    // The alias of the next scheduled item, empty when none. Unless queryOnly,
    // also arms or disarms the broadcast timer and publishes the next broadcast.
    QString checkquilldrop(bool queryOnly);

    // The program is ending (SIGTERM, SIGINT): a run stopped now is not held,
    // and no timer starts new work.
    void setStopping();
    bool broadcasting() const { return m_broadcasting; }
    // Of the last run: recipients the relay refused for good, and recipients
    // it could not take now (left for the next run; 0 after an abort).
    int lastRunRefused() const { return m_lastRunRefused; }
    int lastRunLeft() const { return m_lastRunLeft; }
    bool automationOn() const { return m_automationOn; }
    bool automationSuspended() const { return m_automationSuspended; }
    bool castingSuspended() const { return m_castingSuspended; }
    QDateTime nextBroadcastTime() const { return m_nextTime; }
    QString nextBroadcastAlias() const { return m_nextAlias; }
    SchedulerTimer &maintimer() { return *m_maintimer; }
    SchedulerTimer &blogtimer() { return *m_blogtimer; }
    QuilldropRecord &record() { return m_record; }

    // Cuts addresses into e-mails of one To address and up to maxbccs BCC
    // addresses: the count is compared for equality (a negative value never
    // ends an e-mail early), and no e-mail exceeds MaxRecipientsPerMail.
    // Each inner list is To first, then the BCC addresses.
    static QList<QStringList> cutBatches(QStringList addresses, qint64 maxbccs);
    // The list headers of broadcast mail: "List-Id", the RFC 2369 "List-Unsubscribe",
    // "List-Help", "List-Subscribe", "List-Post" (NO: members do not post) and,
    // when the owner's address is set, "List-Owner"; then "Precedence".
    static QList<QPair<QByteArray, QString>> listHeaders(const QString &blogName, const QString &listAddress,
                                                         const QString &ownerAddress = QString());

private:
    struct Candidate {
        QString alias;
        QString timeText;
        QDateTime when;
    };
    struct Recipient {
        QString address;
        qint64 rowId = 0;
        bool html = false;
    };
    bool scan(Candidate *found);
    bool isHeld(const QString &alias, const QString &timeText) const;
    void pruneRecord();
    // Empty when written; otherwise the reason (also logged, once per failure streak).
    QString saveRecord();
    void guarded(const std::function<void()> &work);
    // The broadcast timer waits on a monotonic clock, the item's time is a
    // wall-clock time: after the wall clock was set, the timer is armed
    // again (at each automation tick, and when it fires too early).
    void retimeAfterClockChange();
    void blogtimerFired();
    // Publishes the next tick: now plus the period.
    void publishNextCheck();
    QList<Recipient> collectRecipients(const QString &alias, int itemLevel);
    void runBroadcast(const QString &alias, const QString &timeText, int itemLevel);
    void recordReach(const QString &alias, int accepted, int refused);
    void holdAfterRun(const QString &alias, const QString &timeText);

    MailEngine &m_engine;
    std::unique_ptr<SchedulerTimer> m_maintimer;
    std::unique_ptr<SchedulerTimer> m_blogtimer;
    std::function<void()> m_checkmail;
    std::function<bool()> m_connectionTest;
    QuilldropRecord m_record;

    bool m_automationOn = false; // the disable button is enabled
    bool m_automationSuspended = false;
    bool m_automationWasOn = false;
    bool m_castingSuspended = false;
    bool m_broadcasting = false;
    int m_lastRunRefused = 0;
    int m_lastRunLeft = 0;
    bool m_stopping = false;
    QDateTime m_nextTime;
    std::function<void(const QString &)> m_timerFailure;
    QString m_nextAlias;
    // Items missed while rescheduling is off: alias -> the time text missed.
    QHash<QString, QString> m_missedHeld;
    // Items saved with a time already past and not confirmed: alias -> that time text.
    QHash<QString, QString> m_unconfirmedHeld;
    // "alias\ntext" of items seen waiting for a time still ahead.
    QSet<QString> m_waited;
    bool m_scannedOnce = false;
    // Items whose last run left recipients for a retry: alias -> not before.
    QHash<QString, QDateTime> m_retryAt;
    // "alias\ntext" of unreadable times already logged.
    QSet<QString> m_reportedUnreadable;
    bool m_recordErrorLogged = false;
};

} // namespace qp
