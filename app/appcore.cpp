/*
 * Builds the long-lived objects of the program, brings them up in a fixed order and runs mail
 * checks and due broadcasts on request. The constructor creates the objects and connects them;
 * startup() then loads the stored state, opens the database and creates the scheduler last, so
 * startAutomation() and broadcastDue() need a startup() that returned Ok. Standard exceptions from
 * a mail check or a broadcast are logged here and become RunFailed, or are only logged when the
 * scheduler started the check.
 */
#include "app/appcore.h"

#include "engine/mailcheck.h"
#include "engine/mailengine.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/ignorelist.h"
#include "store/secretbox.h"
#include "store/settings.h"
#include "store/tracefile.h"
#include "scheduler/scheduler.h"
#include "scheduler/schedulerview.h"

#include <QDir>
#include <QFile>

namespace qp {

AppCore::AppCore(const QString &programDir, LogSink *sink, WindowHooks *window)
    : m_dir(programDir), m_sink(sink), m_window(window ? window : &m_noWindow)
{
    // Creation follows the dependencies: the settings take the secret box, the engine takes
    // references to four of these objects and the window hooks, and the check takes the engine.
    // The members are declared in the same order, so destruction goes backwards and the engine is
    // gone before the objects it refers to.
    m_secrets = std::make_unique<SecretBox>(SecretBox::defaultKeyFile());
    m_settings = std::make_unique<Settings>(m_dir, m_secrets.get());
    m_log = std::make_unique<ActivityLog>(m_dir, SystemClock::instance(), m_sink);
    m_ignore = std::make_unique<IgnoreList>(m_dir);
    m_dm = std::make_unique<Tdm>(m_dir);
    m_engine = std::make_unique<MailEngine>(*m_dm, *m_settings, *m_log, *m_ignore, *m_window);
    m_check = std::make_unique<MailCheck>(*m_engine);
}

AppCore::~AppCore() = default;

void AppCore::applyDebugSwitch(const QString &firstArgument)
{
    const QString a = firstArgument.toUpper();
    // The traces live beside the working directory, as they always have.
    if (a == QLatin1String("/DEBUG") || a == QLatin1String("/POPDEBUG")) {
        m_popTrace = std::make_unique<TraceFile>(QStringLiteral("DebugPOP.log"), SystemClock::instance());
        // The engine gets a plain pointer; the trace itself stays owned by this object.
        m_engine->setPop3Trace(m_popTrace.get());
    }
    if (a == QLatin1String("/DEBUG") || a == QLatin1String("/SMTPDEBUG")) {
        m_smtpTrace = std::make_unique<TraceFile>(QStringLiteral("DebugSMTP.log"), SystemClock::instance());
        m_engine->setSmtpTrace(m_smtpTrace.get());
    }
}

AppCore::Status AppCore::startup(QString *error)
{
    // The log comes first because the later steps report their problems to it. Only a missing log
    // file or a database that does not open stops the start; archive and ignore list errors are
    // logged and the start goes on.
    if (!m_log->ensureFile()) {
        *error = m_log->startupErrorText();
        return CannotStart;
    }
    m_log->load();
    m_log->fillLogPage();
    const ActivityLog::ArchiveResult archived = m_log->examineAndArchive();
    for (const QString &e : archived.errors)
        m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + e);
    m_settings->load();
    if (!m_ignore->load())
        m_log->log(QStringLiteral("QP"), IgnoreList::loadErrorText());
    QString dbError;
    if (!m_dm->open(&dbError)) {
        m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: Opening databases."));
        *error = QStringLiteral("ERROR OPENING DATABASES! (%1)").arg(dbError);
        return CannotStart;
    }
    // Until this point scheduler() returns null. The view is made first because the scheduler
    // takes a reference to it.
    m_schedulerView = std::make_unique<SchedulerView>();
    m_scheduler = std::make_unique<Scheduler>(*m_engine, *m_schedulerView);
    m_scheduler->setMailCheck([this] {
        try {
            m_check->checkmail();
        } catch (const std::exception &e) {
            m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
        }
    });
    m_scheduler->setConnectionTest([this] { return m_check->connectionTest(); });
    return Ok;
}

bool AppCore::configurationComplete() const
{
    return m_settings->checked(QStringLiteral("configcompleted.Checked"));
}

void AppCore::startAutomation()
{
    m_scheduler->applyAutomationState();
    m_scheduler->checkquilldrop(false);
    m_log->log(QStringLiteral("QP"), QStringLiteral("Quillpost Started."));
}

void AppCore::shutdown()
{
    if (m_engine->checkInProgress() || m_engine->sendInProgress()) {
        m_engine->requestAbort();
        m_check->setClosePending();
    }
    m_log->log(QStringLiteral("QP"), QStringLiteral("Quillpost Shut Down."));
    QString error;
    m_settings->saveAtExit(&error);
}

AppCore::Status AppCore::checkNow()
{
    try {
        m_check->checkmail();
    } catch (const std::exception &e) {
        m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
        return RunFailed;
    }
    // checkmail() can return normally after a failed check, so the flag is read as well as the
    // exception.
    return m_check->lastCheckFailed() ? RunFailed : Ok;
}

AppCore::Status AppCore::broadcastDue()
{
    // A broadcast whose time has passed is armed a minute ahead (or held when
    // rescheduling is off); run those now instead of waiting.
    bool failed = false;
    // Each round arms the next broadcast and runs it as its timer would, until none is armed or
    // the next one lies beyond the reschedule delay. The limit of 1000 rounds ends the loop even
    // if something stays due.
    for (int guard = 0; guard < 1000; ++guard) {
        m_scheduler->checkquilldrop(false);
        if (m_scheduler->nextBroadcastAlias().isEmpty() ||
            m_scheduler->nextBroadcastTime() > QDateTime::currentDateTime().addMSecs(Scheduler::RescheduleDelayMs))
            break;
        try {
            m_scheduler->blogtimerTimer();
        } catch (const std::exception &e) {
            m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
            failed = true;
            break;
        }
        failed |= m_engine->sendFailed();
    }
    return failed ? RunFailed : Ok;
}

} // namespace qp
