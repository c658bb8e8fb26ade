// The shared parts of the speed programs; see benchsupport.h.
#include "benchsupport.h"
#include "support/resultcheck.h"

#include "common/datetimetext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qpbench
{

namespace
{

// Reads the mail stack's settings into a Stack, fills and counts its Maildirs and queue, builds an
// EngineRig on a private copy of the database, and prints figures. Stack::load comes first,
// because its host, ports, mail root and password feed the other Stack methods and the rig.
// Failures travel as BenchError up to runBenchmark, which also creates the application object that
// applicationDirPath() needs. The fsync and fdatasync definitions at the end share one
// process-wide counter with syncCount, so syncs made by libraries are tallied too.
QHash<QString, QString> readEnvFile(const QString &path)
{
    QHash<QString, QString> values;
    QFile f(path);
    // An unreadable file yields an empty hash rather than an error; load() then finds both ports 0
    // and throws.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Splits at the first '=', so "A=b=c" stores "b=c" under A. Lines without '=' (eq is -1)
        // or with an empty key (eq is 0) are skipped, and a repeated key keeps its last value.
        if (eq > 0 && !line.startsWith(QLatin1Char('#')))
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// Dovecot opens mailboxes only as the stack's unprivileged account.
void giveToMailAccount(const QString &path)
{
    const struct passwd *pw = getpwnam("nobody");
    // Without a "nobody" account the path keeps its owner and no error is raised; only a failed
    // chown throws.
    if (pw && ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0)
        throw BenchError(QStringLiteral("cannot hand %1 to the mail account").arg(path));
}

// Hands over just the last folder of path, not parents that mkpath creates on the way, so callers
// go down one level at a time. An existing folder keeps its owner.
void makeOwnedDir(const QString &path)
{
    if (QDir(path).exists())
        return;
    if (!QDir().mkpath(path))
        throw BenchError(QStringLiteral("cannot create %1").arg(path));
    giveToMailAccount(path);
}

} // namespace

Stack Stack::load(const QString &dir)
{
    if (dir.isEmpty())
        throw BenchError(QStringLiteral("no mail stack: pass its folder or set QP_MAILSTACK_DIR "
                                        "(tests/mailstack/mailstack.sh start DIR)"));
    const QString envFile = dir + QStringLiteral("/stack.env");
    const QHash<QString, QString> v = readEnvFile(envFile);
    Stack s;
    s.dir = dir;
    // The default applies only when the HOST key is absent; a line "HOST=" gives an empty host.
    s.host = v.value(QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
    // toUShort() returns 0 for a missing key, for text that is no number and for values above
    // 65535, so the check below catches all three.
    s.smtpPort = v.value(QStringLiteral("SMTP_PORT")).toUShort();
    s.pop3Port = v.value(QStringLiteral("POP3_PORT")).toUShort();
    s.caFile = v.value(QStringLiteral("CA_FILE"));
    s.mailRoot = v.value(QStringLiteral("MAIL_ROOT"));
    s.domain = v.value(QStringLiteral("DOMAIN"));
    s.password = v.value(QStringLiteral("PASSWORD"));
    if (!s.smtpPort || !s.pop3Port || s.mailRoot.isEmpty() || s.domain.isEmpty())
        throw BenchError(QStringLiteral("%1 is missing or lacks a port, MAIL_ROOT or DOMAIN").arg(envFile));
    return s;
}

QString Stack::maildir(const QString &address) const
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    return QStringLiteral("%1/%2/%3/Maildir").arg(mailRoot, address.mid(at + 1).toLower(), address.left(at));
}

QList<QSslCertificate> Stack::caCertificates() const
{
    return QSslCertificate::fromPath(caFile, QSsl::Pem);
}

void Stack::dropIntoMaildir(const QString &address, const QList<QByteArray> &messages) const
{
    const QString root = maildir(address);
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    // Domain, then user, then Maildir, then its subfolders: the order matters because each new
    // level must get its owner separately.
    makeOwnedDir(QStringLiteral("%1/%2").arg(mailRoot, address.mid(at + 1).toLower()));
    makeOwnedDir(QFileInfo(root).path());
    makeOwnedDir(root);
    for (const char *sub : {"tmp", "new", "cur"})
        makeOwnedDir(root + QLatin1Char('/') + QLatin1String(sub));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 pid = QCoreApplication::applicationPid();
    int i = 0;
    for (const QByteArray &raw : messages) {
        // The name joins the second, the message's number in this call padded to six digits, and
        // the process id; the third message gets M000003.
        const QString name =
            QStringLiteral("%1.M%2P%3.qpbench").arg(now).arg(++i, 6, 10, QLatin1Char('0')).arg(pid);
        const QString tmp = root + QStringLiteral("/tmp/") + name;
        QFile f(tmp);
        if (!f.open(QIODevice::WriteOnly) || f.write(raw) != raw.size())
            throw BenchError(QStringLiteral("cannot write %1").arg(tmp));
        // Closing flushes QFile's buffer, so the content is written out before the rename makes
        // the message visible in new/.
        f.close();
        // Ownership changes while the file is still in tmp/, so Dovecot does not meet a message in
        // new/ that it cannot open.
        giveToMailAccount(tmp);
        if (!QFile::rename(tmp, root + QStringLiteral("/new/") + name))
            throw BenchError(QStringLiteral("cannot move %1 into new/").arg(tmp));
    }
}

int Stack::messageCount(const QString &address) const
{
    const QString root = maildir(address);
    int n = 0;
    // Files still in tmp/ are undelivered and left out; a folder that does not exist adds 0.
    for (const char *sub : {"new", "cur"})
        n += int(QDir(root + QLatin1Char('/') + QLatin1String(sub)).entryList(QDir::Files).size());
    return n;
}

int Stack::queuedCount() const
{
    int n = 0;
    for (const char *sub : {"maildrop", "incoming", "active", "deferred"}) {
        // Postfix can spread a queue over hashed subfolders, so a flat listing would miss
        // messages.
        QDirIterator it(dir + QStringLiteral("/spool/") + QLatin1String(sub), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
    }
    return n;
}

void Stack::reportQueueDrain(const QString &label, const QString &unit, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    // The queue is polled, so the reported time can lag the real drain by about one polling pause.
    // After a timeout it is the time waited, not a drain time, which the warning makes plain.
    const int queued = waitForEmptyQueue(timeoutMs);
    report(label, double(timer.elapsed()), unit);
    if (queued > 0)
        note(QStringLiteral("warning: %1 messages still queued").arg(queued));
}

qp::SmtpConfig Stack::smtpAs(const QString &address) const
{
    qp::SmtpConfig smtp;
    smtp.host = host;
    smtp.port = smtpPort;
    smtp.authLogin = true;
    smtp.userName = address;
    smtp.password = password;
    smtp.heloName = QStringLiteral("localhost");
    smtp.extraCaCertificates = caCertificates(); // the plain port upgrades with STARTTLS
    return smtp;
}

int runBenchmark(int argc, char **argv, const char *name, int (*body)(int, char **))
{
    // Must exist before body runs, since applicationDirPath() depends on it. Qt takes argc by
    // reference and may remove options it recognises, so body sees the adjusted values.
    QCoreApplication app(argc, argv);
    try {
        return body(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

int Stack::waitForEmptyQueue(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const int left = queuedCount();
        // The count comes before the deadline test, so a timeout of 0 still looks once, and a
        // queue that empties during the last pause is returned as 0.
        if (left == 0 || deadline.hasExpired())
            return left;
        QThread::msleep(200);
    }
}

Arguments parseArguments(int argc, char **argv, int defaultSize)
{
    Arguments a;
    a.stackDir = qEnvironmentVariable("QP_MAILSTACK_DIR");
    a.size = defaultSize;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        bool isNumber = false;
        const int n = arg.toInt(&isNumber);
        // Anything but a positive int is taken as the folder, including "0" and "-5", and the last
        // of each kind wins. A folder named 500 has to be passed as "./500".
        if (isNumber && n > 0)
            a.size = n;
        else
            a.stackDir = arg;
    }
    return a;
}

namespace
{
// Atomic because syncs may come from several threads at once. Its constant initialisation also
// makes it ready for a sync made during start-up.
std::atomic<qint64> syncs{0};
}

qint64 syncCount()
{
    return syncs.load();
}

bool syncsSkipped()
{
    // Read once, at the first call; changing the variable later in the run has no effect.
    static const bool skipped = qEnvironmentVariableIntValue("QP_BENCH_NOSYNC") == 1;
    return skipped;
}

quint16 closedLocalPort()
{
    QTcpServer server;
    // Port 0 lets the system choose a free port; the server's destructor closes the listener on
    // return.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QByteArray monthOfLog(int lines)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime monthStart(QDate(now.date().year(), now.date().month(), 1), QTime(0, 0));
    // Seconds from the start of the month to one minute ago, held at 0 during the month's first
    // minute, when all lines share one time.
    const qint64 span = std::max<qint64>(monthStart.secsTo(now) - 60, 0);
    // At midnight opening the 10th, span is 9 * 86400 - 60 = 777540, so 1000 lines lie 777.54 s
    // apart. As i stays below lines, i * step stays below span and the oldest line does not pass
    // the month's start.
    const double step = lines > 0 ? double(span) / lines : 0.0;
    QByteArray out;
    out.reserve(qsizetype(lines) * 64);
    for (int i = 0; i < lines; ++i) {
        const QString when = qp::dateTimeText(now.addSecs(-60 - qint64(i * step)));
        QString entry;
        // The four shapes alternate by line number. Member numbers start over after 100000 lines,
        // and the POP numbers run 4, 8, ... 100 and then repeat.
        switch (i % 4) {
        case 0:
            entry = QStringLiteral("SMTP: Message Sent");
            break;
        case 1:
            entry = QStringLiteral("SMTP: Sending: Re: Help To: member%1@big.example.org").arg(i % 100000);
            break;
        case 2:
            entry = QStringLiteral("QP: Processing message from member%1@big.example.org").arg(i % 100000);
            break;
        default:
            entry = QStringLiteral("POP: Retrieving messsage %1 of 100").arg(i % 100 + 1);
            break;
        }
        out += (when + QLatin1Char('|') + entry).toLocal8Bit() + "\r\n";
    }
    return out;
}

void prepareProgramDir(const QString &dir, const QByteArray &log)
{
    const QString bin = QCoreApplication::applicationDirPath();
    for (const char *name : {"Quillpost", "Quillpost.db"}) {
        const QString target = dir + QLatin1Char('/') + QLatin1String(name);
        // QFile::copy does not overwrite, so dir must not already hold either file.
        if (!QFile::copy(bin + QLatin1Char('/') + QLatin1String(name), target))
            throw BenchError(
                QStringLiteral("cannot copy %1 from %2 (build the Quillpost and quillpost_db targets)")
                    .arg(QLatin1String(name), bin));
        // The copy inherits the source's permissions; this makes the database writable and the
        // program executable even if the built files were not.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QFile f(dir + QStringLiteral("/qpl.log"));
    if (!f.open(QIODevice::WriteOnly) || f.write(log) != log.size())
        throw BenchError(QStringLiteral("cannot write %1").arg(f.fileName()));
}

double peakRssMiB()
{
    struct rusage usage {
    };
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

bool resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

double peakRssSinceResetMiB()
{
    // /proc files report size 0: read to the end rather than test atEnd().
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // "VmHWM:   20480 kB" loses its label, is reduced to "20480 kB", and its first word
        // divided by 1024 gives 20 MiB.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).simplified().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

double perSecond(qint64 count, qint64 elapsedMs)
{
    // A run too short to measure gives 0 instead of a division by zero; 500 items in 2000 ms give
    // 250.
    return elapsedMs > 0 ? double(count) * 1000.0 / double(elapsedMs) : 0.0;
}

EngineRig::EngineRig(const Stack &stack, const QString &listAddress, qp::Clock &clock)
{
    if (!m_dir.isValid())
        throw BenchError(QStringLiteral("cannot create a temporary program directory"));
    const QString db = QCoreApplication::applicationDirPath() + QStringLiteral("/Quillpost.db");
    const QString copy = file(QStringLiteral("Quillpost.db"));
    if (!QFile::copy(db, copy))
        throw BenchError(
            QStringLiteral("cannot copy the database %1 (build the quillpost_db target)").arg(db));
    // The copy takes over the source's permissions, so a read-only built database would otherwise
    // stay read-only here.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);

    m_dm = std::make_unique<qp::Tdm>(path());
    QString error;
    if (!qptest::ok(m_dm->open(), &error))
        throw BenchError(QStringLiteral("cannot open the database: ") + error);
    m_settings = std::make_unique<qp::Settings>(path());
    qp::Settings &s = *m_settings;
    s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Bench List"));
    s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann Author"));
    // The list address serves three roles below: sender, POP3 login and SMTP login. All accounts
    // share the stack's password, so no separate one is needed.
    s.setText(QStringLiteral("smtpfromaddress.Text"), listAddress);
    s.setText(QStringLiteral("forwardtoedit.Text"), stack.address(QStringLiteral("bench-admin")));
    s.setText(QStringLiteral("POP3hostedit.Text"), stack.host);
    s.setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3Port));
    s.setChecked(QStringLiteral("popssl.Checked"), false);
    s.setText(QStringLiteral("pop3usernameedit.Text"), listAddress);
    s.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
    s.setText(QStringLiteral("smtphostedit.Text"), stack.host);
    s.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
    s.setChecked(QStringLiteral("sslcheckbox.Checked"), false);
    s.setText(QStringLiteral("smtpauthenticationbox.Text"), QStringLiteral("login"));
    s.setText(QStringLiteral("smtpusernameedit.Text"), listAddress);
    s.setText(QStringLiteral("smtppasswordedit.Text"), stack.password);
    m_log = std::make_unique<qp::ActivityLog>(path(), clock);
    m_ignore = std::make_unique<qp::IgnoreList>(path());
    // Built last because it is handed references to the objects created above.
    m_engine = std::make_unique<qp::MailEngine>(*m_dm, *m_settings, *m_log, *m_ignore, m_window, clock);
    m_engine->setExtraCaCertificates(stack.caCertificates());
}

// Members are destroyed in reverse order of declaration: the engine goes before the objects it was
// given, and the temporary directory goes last, after everything opened in it.
EngineRig::~EngineRig() = default;

void EngineRig::writeFile(const QString &name, const QByteArray &bytes) const
{
    // Opening with WriteOnly truncates, so an existing file of that name is replaced.
    QFile f(file(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw BenchError(QStringLiteral("cannot write %1").arg(file(name)));
}

void report(const QString &label, double value, const QString &unit, int decimals)
{
    // Pads the label to 48 bytes and the value to 12 characters; a longer label pushes the columns
    // right instead of being cut.
    std::printf("%-48s %12.*f %s\n", label.toLocal8Bit().constData(), decimals, value,
                unit.toLocal8Bit().constData());
    // Stdout is block-buffered when piped; flushing shows each figure at once and keeps it if a
    // later phase crashes.
    std::fflush(stdout);
}

void note(const QString &text)
{
    // The text goes through "%s", so a percent sign in it is printed as it stands.
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace qpbench

// The counting stand-ins (see syncCount). Found before the C library's by
// every caller in the process, since the executables export their symbols.
extern "C" int fsync(int fd)
{
    using Fn = int (*)(int);
    // RTLD_NEXT finds the next definition after this one, the C library's; calling fsync by name
    // here would recurse. The lookup is done once.
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    // Counted before the skip test, so the tally covers skipped and failed syncs as well.
    ++qpbench::syncs;
    // A skipped sync returns 0, which callers read as success, so they carry on as usual.
    return qpbench::syncsSkipped() ? 0 : real(fd);
}

extern "C" int fdatasync(int fd)
{
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdatasync"));
    // Adds to the same counter as fsync, so syncCount() cannot tell the two apart.
    ++qpbench::syncs;
    return qpbench::syncsSkipped() ? 0 : real(fd);
}
