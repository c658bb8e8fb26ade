// The scheduler's rules. The order of steps in maintimerTimer and
// blogtimerTimer matters: both may be entered again from the nested event
// loops of a check or a send, and the flags they test are set before any step
// that pumps events.
#include "scheduler/scheduler.h"
#include "common/builtincommands.h"
#include "common/mailformat.h"

#include "common/datetimetext.h"
#include "engine/listheaders.h"
#include "engine/mailengine.h"
#include "engine/mimebuilder.h"
#include "engine/sendnowconfirmations.h"
#include "scheduler/schedulertexts.h"
#include "store/activitylog.h"
#include "store/dailystats.h"
#include "store/dmunit.h"
#include "store/settings.h"
#include "store/storeerror.h"
#include "store/tabledefs.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cstdlib>

namespace qp
{

namespace
{

const QString ArchiveText = QStringLiteral("Archive");

// Puts the current row back after a scan, so the window's grid does not jump.
class RowKeeper
{
public:
    explicit RowKeeper(Table &t) : m_table(t), m_id(t.hasCurrent() ? t.rowId() : 0) {}
    // Runs while an exception unwinds too: it never throws, and a change
    // left unposted by the failure is dropped so the cursor is usable again.
    ~RowKeeper() noexcept
    {
        try {
            if (m_table.isEditing())
                m_table.cancel();
            if (m_id != 0)
                m_table.gotoRowId(m_id);
        } catch (...) {
            // Only the grid's position is lost; the first fault is the one reported.
        }
    }
    RowKeeper(const RowKeeper &) = delete;
    RowKeeper &operator=(const RowKeeper &) = delete;

private:
    Table &m_table;
    qint64 m_id;
};

// Step 9 of the run, on every way out of it, exceptions included.
class RunEnd
{
public:
    explicit RunEnd(std::function<void()> f) : m_f(std::move(f)) {}
    ~RunEnd() noexcept
    {
        try {
            m_f();
        } catch (...) {
            // Never thrown from a destructor: the run's own fault is reported.
        }
    }
    RunEnd(const RunEnd &) = delete;
    RunEnd &operator=(const RunEnd &) = delete;

private:
    std::function<void()> m_f;
};

} // namespace

Scheduler::Scheduler(MailEngine &engine, std::unique_ptr<SchedulerTimer> maintimer,
                     std::unique_ptr<SchedulerTimer> blogtimer)
    : m_engine(engine), m_maintimer(maintimer ? std::move(maintimer) : std::make_unique<QtSchedulerTimer>()),
      m_blogtimer(blogtimer ? std::move(blogtimer) : std::make_unique<QtSchedulerTimer>()),
      m_record(QFileInfo(engine.dm().fileName()).absolutePath())
{
    m_maintimer->setCallback([this] { guarded([this] { maintimerTimer(); }); });
    m_blogtimer->setCallback([this] { guarded([this] { blogtimerFired(); }); });
    if (const Result<> loaded = m_record.load(); !loaded)
        m_engine.activityLog().log(schedtext::Source,
                                   schedtext::stateWriteError(m_record.fileName(), loaded.error()));
}

void Scheduler::guarded(const std::function<void()> &work)
{
    if (!m_timerFailure) {
        work();
        return;
    }
    // Nothing may leave a timer's callback into an event loop that cannot
    // take it: the failure is reported and the next tick runs as usual.
    try {
        work();
    } catch (const std::exception &e) {
        m_timerFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        m_timerFailure(QStringLiteral("Unknown error"));
    }
}

Scheduler::~Scheduler()
{
    m_maintimer->stop();
    m_blogtimer->stop();
}

void Scheduler::setStopping()
{
    m_stopping = true;
    m_maintimer->stop();
    m_blogtimer->stop();
}

qint64 Scheduler::automationPeriodMs() const
{
    return static_cast<qint64>(m_engine.settings().checkIntervalMs());
}

void Scheduler::publishNextCheck()
{
    Q_EMIT m_engine.events().nextCheckChanged(m_engine.clock().now().addMSecs(automationPeriodMs()));
}

void Scheduler::applyAutomationState()
{
    const bool on = m_engine.settings().checked(setting::AutomatedMailCheck);
    if (m_automationSuspended) {
        // The dialog's onautomation restores this state (and the new period).
        m_automationWasOn = on;
        return;
    }
    if (on)
        enableautomationbuttonClick();
    else
        disableautomationbuttonClick();
}

// --- automation ------------------------------------------------------------

void Scheduler::maintimerTimer()
{
    // The automation is applied as soon as the settings are loaded, before
    // the database opens; a tick that comes first (a slow update check)
    // starts nothing, and the timer runs on.
    if (m_stopping || !m_engine.dm().isOpen())
        return;
    const qint64 period = automationPeriodMs();
    if (m_connectionTest && !m_connectionTest()) {
        publishNextCheck();
        return;
    }
    if (m_engine.checkInProgress() || m_engine.sendInProgress())
        return;
    retimeAfterClockChange();
    // Asked of the timer, not the wall clock: a clock set forward must not
    // hold back the checks until a timer that waits on the old time fires.
    if (m_blogtimer->isActive() && m_blogtimer->remainingMs() < period + BroadcastMarginMs) {
        Q_EMIT m_engine.events().broadcastDue(m_nextAlias);
        return;
    }
    m_engine.activityLog().log(schedtext::Source, schedtext::BeginningCheck);
    if (m_checkmail)
        m_checkmail();
    // Automation switched off during the check stays off.
    if (m_automationOn)
        publishNextCheck();
}

void Scheduler::retimeAfterClockChange()
{
    if (m_broadcasting || m_stopping || !m_blogtimer->isActive() || !m_nextTime.isValid())
        return;
    const qint64 byTimer = m_blogtimer->remainingMs();
    // About to fire anyway (a retry while busy): it looks at the time itself.
    if (byTimer <= BusyRetryMs)
        return;
    const qint64 byClock = m_engine.clock().now().msecsTo(m_nextTime);
    if (std::abs(byClock - byTimer) <= ClockChangeToleranceMs)
        return;
    m_engine.activityLog().log(schedtext::Source, schedtext::clockChanged((byTimer - byClock) / 1000));
    // Armed again from the wall clock: an item now overdue is logged as
    // missed and sent once, as after any late start.
    checkquilldrop(false);
}

void Scheduler::blogtimerFired()
{
    // Set back since the timer was armed, the wall clock has not reached the
    // item's time yet: wait for that time instead of sending early.
    if (!m_broadcasting && !m_stopping && m_nextTime.isValid() &&
        m_engine.clock().now().msecsTo(m_nextTime) > ClockChangeToleranceMs) {
        const qint64 byClock = m_engine.clock().now().msecsTo(m_nextTime);
        m_engine.activityLog().log(schedtext::Source, schedtext::clockChanged(-byClock / 1000));
        checkquilldrop(false);
        return;
    }
    blogtimerTimer();
}

void Scheduler::disableautomationbuttonClick()
{
    m_maintimer->stop();
    m_automationOn = false;
    Q_EMIT m_engine.events().automationChanged(false);
}

void Scheduler::enableautomationbuttonClick()
{
    publishNextCheck();
    m_maintimer->start(automationPeriodMs());
    m_automationOn = true;
    Q_EMIT m_engine.events().automationChanged(true);
}

void Scheduler::offautomation()
{
    if (m_automationSuspended)
        return;
    m_automationSuspended = true;
    m_automationWasOn = m_automationOn;
    disableautomationbuttonClick();
    if (!m_broadcasting)
        offcasting();
}

void Scheduler::onautomation()
{
    if (!m_automationSuspended)
        return;
    m_automationSuspended = false;
    if (m_automationWasOn)
        enableautomationbuttonClick();
    if (!m_broadcasting)
        oncasting();
}

void Scheduler::offcasting()
{
    // A run's own sends disable the window's controls; the run's timer stays.
    if (m_broadcasting || !m_blogtimer->isActive())
        return;
    m_castingSuspended = true;
    m_blogtimer->stop();
    Q_EMIT m_engine.events().nextBroadcastChanged(m_nextAlias, m_nextTime, true);
}

void Scheduler::oncasting()
{
    if (m_broadcasting || !m_castingSuspended)
        return;
    checkquilldrop(false);
}

// --- schedule --------------------------------------------------------------

bool Scheduler::isHeld(const QString &alias, const QString &timeText) const
{
    // Saved again with the administrator's Yes to send it now: not held.
    const bool confirmed = SendNowConfirmations::confirmed(alias, timeText);
    const auto missed = m_missedHeld.constFind(alias);
    if (!confirmed && missed != m_missedHeld.constEnd() && *missed == timeText)
        return true;
    const auto unconfirmed = m_unconfirmedHeld.constFind(alias);
    if (!confirmed && unconfirmed != m_unconfirmedHeld.constEnd() && *unconfirmed == timeText)
        return true;
    const QString held = m_record.heldAt(alias);
    return !held.isEmpty() && held == timeText;
}

bool Scheduler::scan(Candidate *found)
{
    Table &g = m_engine.dm().getlist();
    RowKeeper keep(g);
    bool any = false;
    for (g.first(); !g.eof() && g.hasCurrent(); g.next()) {
        const QString text = g.asString(field::DateTimeToSend);
        if (text == ArchiveText || text.trimmed().isEmpty())
            continue;
        const QString alias = g.asString(field::Alias);
        if (isHeld(alias, text))
            continue;
        const QDateTime when = parseStoredDateTime(text);
        // Waiting for its time (or there at the first schedule, saved in an
        // earlier run): should the time pass unnoticed (the program stopped,
        // the clock set), it is a missed broadcast.
        if (!m_scannedOnce || (when.isValid() && when > m_engine.clock().now()))
            m_waited.insert(alias + QLatin1Char('\n') + text);
        if (!when.isValid()) {
            const QString key = alias + QLatin1Char('\n') + text;
            if (!m_reportedUnreadable.contains(key)) {
                m_reportedUnreadable.insert(key);
                m_engine.activityLog().log(schedtext::Source, schedtext::unreadableTime(alias, text));
            }
            continue;
        }
        if (!any || when < found->when) { // ties keep the first row
            *found = Candidate{alias, text, when};
            any = true;
        }
    }
    return any;
}

QString Scheduler::checkquilldrop(bool queryOnly)
{
    // At the first schedule every item found is one that waited (saved in an
    // earlier run); from then on an item must have waited to count as missed.
    struct ScannedOnce {
        bool &flag;
        bool queryOnly;
        ~ScannedOnce()
        {
            if (!queryOnly)
                flag = true;
        }
    } scannedOnce{m_scannedOnce, queryOnly};
    if (!queryOnly) {
        // Turning rescheduling on gives missed items their minute again.
        if (m_engine.settings().rescheduleQuilldrops)
            m_missedHeld.clear();
        pruneRecord();
    }
    for (;;) {
        Candidate c;
        if (!scan(&c)) {
            if (!queryOnly) {
                m_blogtimer->stop();
                m_nextAlias.clear();
                m_nextTime = QDateTime();
                Q_EMIT m_engine.events().nextBroadcastChanged(QString(), QDateTime(), false);
            }
            return QString();
        }
        if (queryOnly)
            return c.alias;

        const QDateTime now = m_engine.clock().now();
        QDateTime earliest = c.when;
        const auto retry = m_retryAt.constFind(c.alias);
        if (retry != m_retryAt.constEnd() && earliest <= *retry) {
            // An unfinished run's rest waits out the retry delay (a relay that
            // is down now is likely down a moment later); it was not missed.
            earliest = *retry;
        } else if (now > earliest && SendNowConfirmations::confirmed(c.alias, c.timeText)) {
            // Saved with a time that had come, and confirmed: it goes now.
            earliest = now;
        } else if (now > earliest && m_scannedOnce &&
                   !m_waited.contains(c.alias + QLatin1Char('\n') + c.timeText)) {
            // Its time had passed before it was saved: never sent without
            // the administrator's Yes.
            const QString line = schedtext::pastWhenSaved(c.alias, dateTimeTextOmitMidnight(earliest));
            m_engine.activityLog().log(schedtext::Source, line);
            m_unconfirmedHeld.insert(c.alias, c.timeText);
            Q_EMIT m_engine.events().quilldropHeld(c.alias, line);
            continue;
        } else if (now > earliest) {
            const QString when = dateTimeTextOmitMidnight(earliest);
            if (m_engine.settings().rescheduleQuilldrops) {
                m_engine.activityLog().log(schedtext::Source, schedtext::missedRescheduled(c.alias, when));
                earliest = now.addMSecs(RescheduleDelayMs);
            } else {
                // Never sent late behind the administrator's back: the item
                // waits until its time is changed (or rescheduling is on).
                const QString line = schedtext::missedNotRescheduled(c.alias, when);
                m_engine.activityLog().log(schedtext::Source, line);
                m_missedHeld.insert(c.alias, c.timeText);
                Q_EMIT m_engine.events().quilldropHeld(c.alias, line);
                continue;
            }
        }
        m_nextAlias = c.alias;
        m_nextTime = earliest;
        m_blogtimer->start(now.msecsTo(earliest));
        Q_EMIT m_engine.events().nextBroadcastChanged(c.alias, earliest, false);
        return c.alias;
    }
}

void Scheduler::pruneRecord()
{
    if (m_record.isEmpty())
        return;
    Table &g = m_engine.dm().getlist();
    RowKeeper keep(g);
    bool changed = false;
    for (const QString &alias : m_record.aliases()) {
        if (!g.findKey(alias) || g.asString(field::DateTimeToSend) == ArchiveText) {
            m_record.forget(alias);
            changed = true;
        } else if (!m_record.heldAt(alias).isEmpty() &&
                   m_record.heldAt(alias) != g.asString(field::DateTimeToSend)) {
            m_record.release(alias); // the administrator gave it a new time
            changed = true;
        }
    }
    if (changed)
        saveRecord();
}

QString Scheduler::saveRecord()
{
    const Result<> saved = m_record.save();
    if (saved) {
        m_recordErrorLogged = false;
        return QString();
    }
    if (!m_recordErrorLogged) {
        m_recordErrorLogged = true;
        m_engine.activityLog().log(schedtext::Source,
                                   schedtext::stateWriteError(m_record.fileName(), saved.error()));
    }
    return saved.error();
}

// --- broadcast run -----------------------------------------------------------

QList<QStringList> Scheduler::cutBatches(QStringList addresses, qint64 maxbccs)
{
    QList<QStringList> batches;
    while (!addresses.isEmpty()) {
        QStringList batch{addresses.takeFirst()};
        qint64 n = 0;
        while (n != maxbccs && !addresses.isEmpty() && batch.size() < MaxRecipientsPerMail) {
            batch << addresses.takeFirst();
            ++n;
        }
        batches << batch;
    }
    return batches;
}

QList<QPair<QByteArray, QString>> Scheduler::listHeaders(const QString &blogName, const QString &listAddress,
                                                         const QString &ownerAddress)
{
    QList<QPair<QByteArray, QString>> h = memberListHeaders(blogName, listAddress, ownerAddress);
    h.append({"Precedence", QStringLiteral("bulk")});
    return h;
}

QList<Scheduler::Recipient> Scheduler::collectRecipients(const QString &alias, int itemLevel)
{
    QList<Recipient> list;
    Table &u = m_engine.dm().users();
    // One SELECT for the whole list, in the table's order.
    u.scan([&] {
        if (!u.asBool(field::Subscribed) || (u.asInt(field::Level) & 0xFF) < itemLevel)
            return true;
        const QString address = u.asString(field::Email);
        if (!m_record.wasSent(alias, address))
            list << Recipient{address, u.rowId(), u.asString(field::Mode) == mailformat::Html};
        return true;
    });
    return list;
}

void Scheduler::blogtimerTimer()
{
    if (m_broadcasting || m_stopping)
        return; // a run never starts inside another run
    if (m_engine.checkInProgress() || m_engine.sendInProgress()) {
        // Fired inside a check's or a send's wait (without a window nothing
        // else holds this timer): try again once that work has ended.
        m_blogtimer->start(BusyRetryMs);
        return;
    }
    const QString alias = checkquilldrop(true);
    if (alias.isEmpty()) {
        checkquilldrop(false); // nothing due after all: show it and disarm
        return;
    }
    Table &g = m_engine.dm().getlist();
    if (!g.findKey(alias)) {
        checkquilldrop(false);
        return;
    }
    const QString timeText = g.asString(field::DateTimeToSend);
    const int itemLevel = g.asInt(field::Level) & 0xFF;
    runBroadcast(alias, timeText, itemLevel);
}

void Scheduler::runBroadcast(const QString &alias, const QString &timeText, int itemLevel)
{
    m_broadcasting = true;
    m_lastRunRefused = 0;
    m_lastRunLeft = 0;
    offautomation();
    Q_EMIT m_engine.events().broadcastRunningChanged(true);
    // Recipients of this run the relay took and refused for good; added to
    // the day's statistics once, when the run ends however it ends.
    int accepted = 0, refused = 0;
    RunEnd end([this, &alias, &accepted, &refused] {
        // A failure may leave a cursor in edit mode; the next check or run
        // must find it browsing.
        for (Table *t : {&m_engine.dm().getlist(), &m_engine.dm().users()})
            if (t->isEditing())
                t->cancel();
        recordReach(alias, accepted, refused);
        m_engine.setListHeaders({});
        m_engine.setBroadcastSends(false);
        m_engine.clearAbort();
        Q_EMIT m_engine.events().broadcastRunningChanged(false);
        onautomation();
        m_broadcasting = false;
        m_engine.activityLog().flush();
    });

    ActivityLog &log = m_engine.activityLog();
    log.log(schedtext::Source, schedtext::BeginningQuilldrop);

    try {
        const int alreadySent = m_record.sentCount(alias);
        const QList<Recipient> recipients = collectRecipients(alias, itemLevel);
        if (alreadySent > 0)
            log.log(schedtext::Source, schedtext::resuming(alias, alreadySent));
        if (recipients.isEmpty())
            log.log(schedtext::Source, schedtext::NoSubscribers);

        // Every member gets the format they chose: one group of batches per
        // format, each in table order, the format met first going first.
        QList<QList<Recipient>> groups;
        for (const Recipient &r : recipients) {
            auto g = std::find_if(groups.begin(), groups.end(),
                                  [&](const QList<Recipient> &grp) { return grp.first().html == r.html; });
            if (g == groups.end())
                groups.append({r});
            else
                g->append(r);
        }

        Settings &settings = m_engine.settings();
        m_engine.setListHeaders(listHeaders(settings.text(setting::BlogName),
                                            settings.text(setting::SmtpFromAddress),
                                            settings.text(setting::ForwardTo)));
        const qint64 maxbccs = settings.value(setting::MaxBccs);
        // Copies sent in batches show the list in To, so no member's address
        // reaches another member; one mail per member may name them.
        MailAddressList shownTo;
        if (maxbccs != 0)
            shownTo = MailAddressList{MailAddress{settings.text(setting::BlogName),
                                                  settings.text(setting::SmtpFromAddress).trimmed()}};
        m_engine.setBroadcastSends(true, shownTo);
        const QString subject = QStringLiteral("Get ") + alias;
        // Every batch of this run goes over one SMTP connection and is
        // answered from the same commands, error responses and templates.
        SendSession session(m_engine);
        const ResponseTables tables = ResponseTables::load(m_engine.dm());
        int mails = 0, total = 0, viaBcc = 0;
        QString recordError;
        // True when recorded; otherwise recordError says why.
        const auto appendSent = [&](const QStringList &accepted) {
            const Result<> appended = m_record.appendSent(alias, accepted);
            recordError = appended.error();
            return appended.ok();
        };
        for (const QList<Recipient> &group : groups) {
            QHash<QString, qint64> rowOf;
            QStringList addresses;
            for (const Recipient &r : group) {
                addresses << r.address;
                rowOf.insert(r.address, r.rowId);
            }
            for (const QStringList &batch : cutBatches(addresses, maxbccs)) {
                if (m_engine.abortRequested())
                    break;
                total += int(batch.size());
                // The batch's log lines reach the log's journal together,
                // in one sync once the batch is recorded, and are shown then.
                ActivityLog::Group step(log);
                // Recorded as soon as the relay has taken the batch, before
                // its log line: one synced line of the record's journal.
                bool recorded = false;
                m_engine.setOnAccepted(
                    [&](const SendResult &taken) { recorded = appendSent(taken.accepted); });
                IntakeOutcome outcome;
                try {
                    // Composed for the To member's own row, which has
                    // this batch's format.
                    outcome = m_engine.processpopmsg(DirectRequest{batch.first(), subject,
                                                                   batch.mid(1).join(QStringLiteral(", ")),
                                                                   QString(), rowOf.value(batch.first())},
                                                     tables);
                } catch (...) {
                    m_engine.setOnAccepted({});
                    throw;
                }
                m_engine.setOnAccepted({});
                ++mails;
                // Only what the relay took counts as sent; each refusal was
                // logged by the engine. A permanent refusal is final; the rest
                // stays for the next run.
                const SendResult result = outcome.lastSend();
                if (result.sent()) {
                    accepted += int(result.accepted.size());
                    viaBcc += int(result.accepted.size()) - (result.accepted.contains(batch.first()) ? 1 : 0);
                    if (!recorded && recordError.isEmpty())
                        recorded = appendSent(result.accepted);
                    for (const SmtpRefusal &r : result.refused)
                        refused += r.permanent ? 1 : 0;
                } else if (result.permanentFailure()) {
                    // Refused for good as a whole (sender or message refused,
                    // or every recipient refused).
                    refused += int(batch.size());
                }
                if (!recordError.isEmpty())
                    break;
            }
            if (!recordError.isEmpty())
                break;
        }
        if (!recordError.isEmpty()) {
            // What has gone out can no longer be recorded: going on would
            // send to members a later run cannot know have it. The run stops
            // here and the item is held.
            log.log(schedtext::Source, schedtext::stateWriteError(m_record.journalName(), recordError));
            log.log(schedtext::Source, schedtext::recordStopped(m_record.journalName(), recordError));
            m_lastRunRefused = refused;
            m_lastRunLeft = total - accepted - refused;
            m_retryAt.remove(alias);
            holdAfterRun(alias, timeText);
            return;
        }
        m_lastRunRefused = refused;
        m_lastRunLeft = m_engine.abortRequested() ? 0 : total - accepted - refused;

        m_retryAt.remove(alias);
        if (m_engine.abortRequested()) {
            log.log(schedtext::Source, schedtext::Aborted);
            // Stopped by the program's end, the item is not held: the next
            // start sends it to the members the record does not list yet.
            if (!m_stopping)
                holdAfterRun(alias, timeText);
        } else if (m_lastRunLeft > 0) {
            // The relay could not take some of it now (down, 4xx): the item
            // stays scheduled and the record keeps who has it, so the next run
            // sends only to the rest.
            log.log(schedtext::Source, schedtext::incomplete(alias, accepted, total, refused, m_lastRunLeft));
            m_retryAt.insert(alias, m_engine.clock().now().addMSecs(RetryDelayMs));
            checkquilldrop(false);
        } else {
            log.log(schedtext::Source,
                    refused > 0 ? schedtext::completedWithRefusals(mails, accepted, total, refused, viaBcc)
                                : schedtext::completed(mails, accepted, viaBcc));
            Table &g = m_engine.dm().getlist();
            if (g.findKey(alias)) {
                g.edit();
                g.setValue(field::DateTimeToSend, ArchiveText);
                g.post();
            }
            m_record.forget(alias);
            saveRecord();
            checkquilldrop(false);
        }
    } catch (...) {
        // Keep the item from starting again by itself on a fault that would
        // likely recur; the record lets a later run send only to the rest.
        try {
            holdAfterRun(alias, timeText);
        } catch (...) {
            // The first fault is the one reported.
        }
        throw;
    }
}

void Scheduler::recordReach(const QString &alias, int accepted, int refused)
{
    if (accepted == 0 && refused == 0)
        return;
    try {
        Tdm &dm = m_engine.dm();
        const QDate today = m_engine.clock().now().date();
        DailyStats stats(dm);
        DailyStats::Tally tally;
        tally.bump(DailyStats::Accepted, accepted);
        tally.bump(DailyStats::Refused, refused);
        Transaction t(dm);
        stats.add(today, tally);
        stats.addReach(alias, today, accepted, refused);
        t.commit();
    } catch (const std::exception &e) {
        // The run's outcome stands; only its figures are missing.
        m_engine.activityLog().log(schedtext::Source,
                                   QStringLiteral("ERROR: The broadcast's statistics were not recorded: ") +
                                       QString::fromUtf8(e.what()));
    }
}

void Scheduler::holdAfterRun(const QString &alias, const QString &timeText)
{
    m_record.hold(alias, timeText);
    saveRecord();
    const QString line = schedtext::heldUntilChanged(alias);
    m_engine.activityLog().log(schedtext::Source, line);
    Q_EMIT m_engine.events().quilldropHeld(alias, line);
    checkquilldrop(false);
}

} // namespace qp
