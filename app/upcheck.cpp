// The update check and its offer window; see upcheck.h.
#include "app/upcheck.h"

#include "common/awkparser.h"
#include "common/services.h"
#include "common/textutil.h"
#include "store/activitylog.h"
#include "store/settings.h"
#include "widgetbase/dialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

namespace qp
{

namespace
{

// The texts in uptext are plain char constants; they are decoded as Latin-1, so a character
// outside Latin-1 cannot be put in them without changing this helper.
QString latin(const char *s)
{
    return QString::fromLatin1(s);
}

// A wrapper with exactly the three parameters of the startProgram hook: QProcess::startDetached
// also takes an optional process id pointer, and default arguments do not carry over when a
// function is stored in a std::function.
bool startDetachedProgram(const QString &program, const QStringList &arguments, const QString &workingDir)
{
    return QProcess::startDetached(program, arguments, workingDir);
}

} // namespace

// --- offer window ----------------------------------------------------------

Tupcheckform::Tupcheckform(UpdateOffer offer, const QString &programDir, QWidget *parent)
    : QDialog(parent), m_offer(offer), m_programDir(programDir)
{
    setWindowTitle(latin(uptext::Caption));
    Label1 = new QLabel(latin(offer == UpdateOffer::Patch ? uptext::PatchText : uptext::VersionText), this);
    Label2 = new QLabel(latin(uptext::DownloadNow), this);
    Dontaskupdate = new QCheckBox(latin(uptext::DontAsk), this);
    dontaskpatch = new QCheckBox(latin(uptext::DontAsk), this);
    yesbutton = new QPushButton(latin(uptext::Yes), this);
    nobutton = new QPushButton(latin(uptext::No), this);
    yesbutton->setDefault(true);

    // The stored ticks go in before the clicked handlers are connected, and makeOffer() reads them
    // through dontAsk() before it shows anything.
    const UpCheckStore stored = UpCheckStore::load(programDir);
    Dontaskupdate->setChecked(stored.dontAskUpdate);
    dontaskpatch->setChecked(stored.dontAskPatch);
    // Both boxes exist for either offer, because done() saves both; the hidden one just carries
    // its stored value through.
    Dontaskupdate->setVisible(offer == UpdateOffer::Patch);
    dontaskpatch->setVisible(offer == UpdateOffer::NewVersion);

    auto *buttons = new QHBoxLayout;
    // Only the box of this offer joins the layout. The other stays a hidden child of the window,
    // which still owns and deletes it.
    buttons->addWidget(dontAskBox());
    buttons->addStretch(1);
    buttons->addWidget(yesbutton);
    buttons->addWidget(nobutton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addLayout(buttons);

    // accept() ends in the virtual done(), so "Yes" saves the boxes just as "No" does.
    connect(yesbutton, &QPushButton::clicked, this, &QDialog::accept);
    connect(nobutton, &QPushButton::clicked, this, [this] { done(Declined); });
    // clicked, not toggled: only the administrator's tick asks, not the load.
    connect(Dontaskupdate, &QCheckBox::clicked, this, [this](bool on) { dontAskClick(Dontaskupdate, on); });
    connect(dontaskpatch, &QCheckBox::clicked, this, [this](bool on) { dontAskClick(dontaskpatch, on); });
}

// The pairing runs against the names: a patch offer uses Dontaskupdate and a new version
// dontaskpatch. The constructor's setVisible() calls must keep the same pairing, or the window
// would lay out a hidden box.
QCheckBox *Tupcheckform::dontAskBox() const
{
    return m_offer == UpdateOffer::Patch ? Dontaskupdate : dontaskpatch;
}

bool Tupcheckform::dontAsk() const
{
    return dontAskBox()->isChecked();
}

void Tupcheckform::dontAskClick(QCheckBox *box, bool checked)
{
    // Taking the tick away needs no confirmation.
    if (!checked)
        return;
    // setChecked() emits toggled but not clicked, so taking the tick back does not come round to
    // this handler again.
    if (!Dialogs::instance().askYesNo(this, Dialogs::Kind::Warning, latin(uptext::DontAskWarning)))
        box->setChecked(false);
}

// Every way of closing passes here: "Yes" through accept(), "No" directly, Escape and the title
// bar through reject(). The ticks are therefore saved even when the offer is declined.
void Tupcheckform::done(int r)
{
    UpCheckStore s;
    s.dontAskUpdate = Dontaskupdate->isChecked();
    s.dontAskPatch = dontaskpatch->isChecked();
    // Kept rather than shown: makeOffer() reads it after the window has closed and logs it, and
    // the window closes whether or not the save worked.
    m_saveError = s.save(m_programDir).error();
    QDialog::done(r);
}

// --- the check -------------------------------------------------------------

UpdateCheck::UpdateCheck(UpdateCheckOptions options) : m_o(std::move(options))
{
    // Three sources in order: the caller's value, the version stamp of the program file, then this
    // build's own version. The result selects the service's rows in examine() and is the updater's
    // first argument.
    m_version = m_o.runningVersion;
    if (m_version.isEmpty() && !m_o.programPath.isEmpty())
        m_version = fileVersionText(m_o.programPath);
    if (m_version.isEmpty())
        m_version = programVersion();
    m_digest = m_o.programDigest.isEmpty() ? fileDigest(m_o.programPath) : m_o.programDigest;
    // The services file is read only when the caller gave no address.
    if (m_o.serviceAddress.isEmpty())
        m_o.serviceAddress = Services::load(m_o.programDir).updateService;
    // startProgram and showOffer get defaults here, so makeOffer() calls them unchecked.
    // progressStep and log may stay empty and are tested before each use.
    if (!m_o.startProgram)
        m_o.startProgram = startDetachedProgram;
    if (!m_o.showOffer)
        m_o.showOffer = [](Tupcheckform &form) { return form.exec(); };
}

QUrl UpdateCheck::requestUrl() const
{
    QByteArray base = m_o.serviceAddress.toUtf8();
    // ServicePath begins with a slash, so trailing ones are cut first: a base ending in two
    // slashes loses both and the joined address has exactly one.
    while (base.endsWith('/'))
        base.chop(1);
    return QUrl::fromEncoded(base + uptext::ServicePath + '?' + uptext::ServiceQuery);
}

void UpdateCheck::log(const QString &message)
{
    if (m_o.log)
        m_o.log->log(QStringLiteral("QP"), message);
    else
        qWarning("%s", qPrintable(message));
}

UpdateCheckResult UpdateCheck::run()
{
    // Its answer names what the updater fetches and runs: never over plain http.
    if (!Services::isHttps(m_o.serviceAddress)) {
        log(latin(uptext::NotHttps) + m_o.serviceAddress);
        return {};
    }
    if (m_o.progressStep)
        m_o.progressStep(latin(uptext::Connecting));
    // Blocks until the answer is in or the request has failed; the hooks let the caller show
    // status texts and reach the watchdog meanwhile.
    const WebAnswer answer = watchedGet(requestUrl(), WebGetHooks{m_o.statusText, m_o.watchdogStarted});
    if (!answer.ok)
        return {};
    if (m_o.progressStep)
        m_o.progressStep(latin(uptext::Connected));
    return examine(answerLines(QString::fromUtf8(answer.body)));
}

UpdateCheckResult UpdateCheck::examine(const QStringList &lines)
{
    // The first line must be exactly "OK", in capitals; an empty answer stops here before lines[0]
    // is touched.
    if (lines.isEmpty() || lines[0] != QLatin1String("OK"))
        return {};
    const QString yes = QStringLiteral("Yes");
    TAwkParser record;
    record.setSeparator(QStringLiteral("|"));
    // Rows start at the third line: index 0 is the "OK" and index 1 is skipped unread. An answer
    // of one or two lines therefore offers nothing.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        record.split(lines[i]);
        // Field 2 names the version a row applies to, so only rows for this product and the
        // running version count. More than one can match, and each may lead to an offer.
        if (record.field(1) != latin(uptext::Product) || record.field(2) != m_version)
            continue;
        const UpdateOffer kind = record.field(9) == yes ? UpdateOffer::Patch : UpdateOffer::NewVersion;
        bool terminate = false;
        // An unsupported version gets the warning and then a new version offer, whatever field 9
        // and the digest say.
        if (record.field(7) != yes) {
            Dialogs::instance().information(m_o.parent, latin(uptext::Unsupported));
            terminate = makeOffer(UpdateOffer::NewVersion, record.field(4));
        } else if (record.field(10) != m_digest || record.field(3) != m_version) {
            terminate = makeOffer(kind, record.field(4));
        }
        // The program is about to end for the updater: a second offer would
        // only ask about an update that is already under way.
        if (terminate)
            return {true};
    }
    return {};
}

bool UpdateCheck::makeOffer(UpdateOffer offer, const QString &downloadAddress)
{
    {
        // The inner block destroys the offer window before the updater is looked for, so it is
        // gone when the error box appears or the updater starts.
        Tupcheckform form(offer, m_o.programDir, m_o.parent);
        // A tick stored earlier answers for the administrator: the window is made but not shown,
        // and nothing is saved.
        if (form.dontAsk())
            return false;
        const int result = m_o.showOffer(form);
        if (!form.saveError().isEmpty())
            log(QStringLiteral("ERROR: ") + form.saveError());
        if (result == Tupcheckform::Declined)
            return false;
    }
    const QString updater = QDir(m_o.programDir).filePath(latin(uptext::UpdaterFile));
    // A directory of that name does not count. Returning true here ends the program although no
    // updater was started, as the error text announces.
    if (!QFileInfo(updater).isFile()) {
        Dialogs::instance().error(m_o.parent, latin(uptext::UpdaterMissing));
        return true;
    }
    // The updater gets the running version, the product and the program name; only a new version
    // adds the download address, as a fourth argument.
    QStringList arguments = {m_version, latin(uptext::Product), latin(uptext::ProgramFile)};
    if (offer == UpdateOffer::NewVersion)
        arguments << downloadAddress;
    if (!m_o.startProgram(updater, arguments, m_o.programDir)) {
        log(latin(uptext::StartFailed));
        return false;
    }
    return true;
}

UpdateCheckResult runStartupUpdateCheck(const QString &programDir, const QString &programPath,
                                        std::function<void(const QString &)> progressStep,
                                        std::function<void(const QString &)> statusText, ActivityLog *log,
                                        QWidget *parent)
{
    // The version, digest, service address and both hooks are left empty on purpose, so the
    // UpdateCheck constructor fills in the real ones.
    UpdateCheckOptions o;
    o.programDir = programDir;
    o.programPath = programPath;
    o.progressStep = std::move(progressStep);
    o.statusText = std::move(statusText);
    o.log = log;
    o.parent = parent;
    return UpdateCheck(std::move(o)).run();
}

} // namespace qp
