/*
 * Builds and drives the dialog that samples a delimited text file and runs the import or a trial
 * of it. A change of file name, delimiter, first-line box or subscribe box ends in
 * refreshfields(), which gets the file through loadFile(), refills the field list and leaves the
 * run buttons off until a field is selected. Both run buttons lead to runimport(), which collects
 * the options from the controls and hands the cached lines to UserImport::run. While that works it
 * processes events, so m_running is what holds off a second run and the closing of the window.
 */
#include "importexport/uimport.h"

#include "importexport/importexporttexts.h"
#include "importexport/importtest.h"
#include "scheduler/automationpause.h"
#include "store/dmunit.h"
#include "widgetbase/controls.h"
#include "widgetbase/dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qp
{

namespace
{

// InstantPopup opens the menu on the press itself, so the button needs no click handler. setMenu()
// does not take ownership; the menu stays with the parent it was created with.
QToolButton *dropButton(QWidget *parent, QMenu *menu)
{
    auto *b = new QToolButton(parent);
    b->setArrowType(Qt::DownArrow);
    b->setMenu(menu);
    b->setPopupMode(QToolButton::InstantPopup);
    return b;
}

} // namespace

// Controls get their starting values first and are connected at the end, so a handler can rely on
// every control it reads being there.
Tuimport::Tuimport(Tdm &dm, QWidget *parent, const Clock &clock) : QDialog(parent), m_dm(dm), m_clock(clock)
{
    setWindowTitle(ietexts::ImportCaption);
    auto *outer = new QVBoxLayout(this);
    // Holds everything but the progress bar, so runimport() can disable all input with one call
    // while the bar stays active.
    m_controls = new QWidget(this);
    auto *grid = new QGridLayout(m_controls);
    grid->setContentsMargins(0, 0, 0, 0);

    grid->addWidget(new QLabel(ietexts::FileNameCaption, m_controls), 0, 0);
    filenameedit = new QLineEdit(m_controls);
    selectbutton = new QPushButton(ietexts::SelectCaption, m_controls);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(filenameedit, 1);
    fileRow->addWidget(selectbutton);
    grid->addLayout(fileRow, 0, 1, 1, 3);

    auto *group = new QGroupBox(ietexts::DelimiterGroupCaption, m_controls);
    auto *groupLayout = new QGridLayout(group);
    tabradio = new QRadioButton(ietexts::TabDelimited, group);
    commaradio = new QRadioButton(ietexts::CommaDelimited, group);
    piperadio = new QRadioButton(ietexts::PipeDelimited, group);
    otherradio = new QRadioButton(ietexts::OtherDelimited, group);
    // Matches the fallback in delimiter(), so the dialog starts in a state where the typed
    // delimiter is not needed.
    commaradio->setChecked(true);
    auto *radios = new QButtonGroup(this);
    for (QRadioButton *r : {tabradio, commaradio, piperadio, otherradio})
        radios->addButton(r);
    delimiterlabel = new QLabel(ietexts::DelimiterCaption, group);
    delimiteredit = new QLineEdit(group);
    delimiteredit->setMaximumWidth(60);
    delimiterlabel->setEnabled(false);
    delimiteredit->setEnabled(false);
    groupLayout->addWidget(tabradio, 0, 0);
    groupLayout->addWidget(commaradio, 1, 0);
    groupLayout->addWidget(piperadio, 2, 0);
    groupLayout->addWidget(otherradio, 3, 0);
    groupLayout->addWidget(delimiterlabel, 3, 1);
    groupLayout->addWidget(delimiteredit, 3, 2);
    grid->addWidget(group, 1, 0, 4, 2);

    ignorefirstline = new QCheckBox(ietexts::IgnoreFirstLine, m_controls);
    grid->addWidget(ignorefirstline, 1, 2, 1, 2);

    grid->addWidget(new QLabel(ietexts::DefaultLevelCaption, m_controls), 2, 2);
    levelmenu = new QMenu(this);
    // The lambda takes the text by copy because it runs long after the loop variable is gone.
    for (const QString &text : levelValues())
        levelmenu->addAction(text, this, [this, text] { leveldropChoose(text); });
    // Read-only, so the text can only come from the menu or this start value; runimport() converts
    // it with toInt() without checking the result.
    leveledit = new QLineEdit(QStringLiteral("1"), m_controls);
    leveledit->setReadOnly(true);
    leveldrop = dropButton(m_controls, levelmenu);
    auto *levelRow = new QHBoxLayout;
    levelRow->addWidget(leveledit);
    levelRow->addWidget(leveldrop);
    grid->addLayout(levelRow, 2, 3);

    grid->addWidget(new QLabel(ietexts::DefaultModeCaption, m_controls), 3, 2);
    modemenu = new QMenu(this);
    for (const QString &mode : {ietexts::ModeHtml, ietexts::ModeTextOnlyShown})
        modemenu->addAction(mode, this, [this, mode] { modedropChoose(mode); });
    modeedit = new QLineEdit(ietexts::ModeHtml, m_controls);
    modeedit->setReadOnly(true);
    modedrop = dropButton(m_controls, modemenu);
    auto *modeRow = new QHBoxLayout;
    modeRow->addWidget(modeedit);
    modeRow->addWidget(modedrop);
    grid->addLayout(modeRow, 3, 3);

    subscribebox = new QCheckBox(ietexts::SubscribeAll, m_controls);
    grid->addWidget(subscribebox, 4, 2, 1, 2);

    grid->addWidget(new QLabel(ietexts::FieldListCaption, m_controls), 5, 0, 1, 4);
    fieldlist = new QListWidget(m_controls);
    fieldlist->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->addWidget(fieldlist, 6, 0, 1, 4);

    importbutton = new QPushButton(ietexts::ImportButton, m_controls);
    testbutton = new QPushButton(ietexts::TestImportButton, m_controls);
    cancelbutton = new QPushButton(ietexts::CancelButton, m_controls);
    helpbutton = new QPushButton(ietexts::HelpButton, m_controls);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton *b : {importbutton, testbutton, cancelbutton, helpbutton}) {
        // Otherwise QDialog could make one of these its default button, and Enter in a text field
        // would press it.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    grid->addLayout(buttons, 7, 0, 1, 4);

    progressbar = new QProgressBar(this);
    progressbar->hide();
    outer->addWidget(m_controls, 1);
    outer->addWidget(progressbar);

    // No field is selected yet; fieldlistClick() turns the buttons on.
    setRunButtons(false);

    connect(selectbutton, &QPushButton::clicked, this, &Tuimport::selectbuttonClick);
    connect(filenameedit, &QLineEdit::textChanged, this, &Tuimport::filenameeditChange);
    connect(radios, &QButtonGroup::buttonClicked, this, &Tuimport::delimiterClick);
    // Every change of the text (typing, pasting, deleting) refreshes, as a key release would.
    connect(delimiteredit, &QLineEdit::textChanged, this, &Tuimport::delimitereditKeyUp);
    // clicked reports the user's clicks only, so setChecked() from code does not refill the list.
    connect(ignorefirstline, &QCheckBox::clicked, this, &Tuimport::ignorefirstlineClick);
    // The refill drops the selection, so after a click here the address field has to be selected
    // again before a run.
    connect(subscribebox, &QCheckBox::clicked, this, &Tuimport::refreshfields);
    connect(fieldlist, &QListWidget::itemSelectionChanged, this, &Tuimport::fieldlistClick);
    connect(importbutton, &QPushButton::clicked, this, &Tuimport::importbuttonClick);
    connect(testbutton, &QPushButton::clicked, this, &Tuimport::testbuttonClick);
    connect(cancelbutton, &QPushButton::clicked, this, &Tuimport::reject);
    connect(helpbutton, &QPushButton::clicked, this, &Tuimport::helpbuttonClick);
    resize(520, 460);
}

Tuimport::~Tuimport() = default;

ImportDelimiter Tuimport::delimiter() const
{
    if (tabradio->isChecked())
        return ImportDelimiter::Tab;
    if (piperadio->isChecked())
        return ImportDelimiter::Pipe;
    if (otherradio->isChecked())
        return ImportDelimiter::Other;
    return ImportDelimiter::Comma;
}

// Can be empty when "other" is chosen and nothing is typed; runimport() refuses to start in that
// case.
QString Tuimport::separator() const
{
    return importSeparator(delimiter(), delimiteredit->text());
}

// False for an empty name and for a folder as well as for a missing file.
bool Tuimport::fileExists() const
{
    return QFileInfo(filenameedit->text()).isFile();
}

// Keeps the last file in m_file under a key of path, size and time, so refreshes at each keystroke
// or click do not read it again. A file of 1200 bytes saved again with 1300 gets a new key and is
// read anew.
Result<> Tuimport::loadFile()
{
    const QFileInfo info(filenameedit->text());
    const QString key = QStringLiteral("%1\n%2\n%3")
                            .arg(info.absoluteFilePath())
                            .arg(info.size())
                            .arg(info.lastModified().toMSecsSinceEpoch());
    if (key != m_fileKey) {
        // Set before the load, so a failure is remembered too: the same unchanged file gives the
        // stored error without another read.
        m_fileKey = key;
        // Starts from an empty object so nothing of the former file is left if the load fails.
        m_file = UserImportFile();
        const Result<> loaded = m_file.load(filenameedit->text());
        m_fileOk = loaded.ok();
        m_fileError = loaded.error();
        ++m_reads;
    }
    if (!m_fileOk)
        return failure(m_fileError);
    return {};
}

void Tuimport::setRunButtons(bool enabled)
{
    importbutton->setEnabled(enabled);
    testbutton->setEnabled(enabled);
}

void Tuimport::selectbuttonClick()
{
    const QString current = filenameedit->text();
    // The dialog opens in the folder of the current name, or in the home folder when there is
    // none.
    const QString start = current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath();
    const QString chosen = Dialogs::instance().openFileName(
        this, ietexts::ImportCaption, start,
        QStringLiteral("Text files (*.txt *.csv *.tab *.tsv);;All files (*)"));
    // An empty result means the choice was cancelled and the name stays. Otherwise setText()
    // starts the refresh through textChanged, which is not sent when the same name is chosen
    // again.
    if (!chosen.isEmpty())
        filenameedit->setText(chosen);
}

void Tuimport::filenameeditChange()
{
    refreshfields();
}

// The fields are split differently under another delimiter, so the old selection no longer points
// at the same data.
void Tuimport::delimiterClick()
{
    fieldlist->clearSelection();
    const bool other = otherradio->isChecked();
    delimiterlabel->setEnabled(other);
    delimiteredit->setEnabled(other);
    refreshfields();
}

void Tuimport::delimitereditKeyUp()
{
    refreshfields();
}

void Tuimport::ignorefirstlineClick()
{
    refreshfields();
}

// Also called at the end of runimport() to restore the buttons. The file is checked again because
// it may have been removed since the list was filled.
void Tuimport::fieldlistClick()
{
    setRunButtons(!m_running && !fieldlist->selectedItems().isEmpty() && fileExists());
}

void Tuimport::leveldropChoose(const QString &level)
{
    leveledit->setText(level);
}

void Tuimport::modedropChoose(const QString &mode)
{
    modeedit->setText(mode);
}

// Runs at every keystroke in the file name; a half-typed name is simply not a file, so the list
// empties without an error box.
void Tuimport::refreshfields()
{
    if (fieldlist->selectedItems().isEmpty())
        setRunButtons(false);
    // A list left from another file would offer fields that are not there.
    if (!fileExists() || (delimiter() == ImportDelimiter::Other && delimiteredit->text().isEmpty())) {
        fieldlist->clear();
        setRunButtons(false);
        return;
    }
    if (const Result<> loaded = loadFile(); !loaded) {
        fieldlist->clear();
        setRunButtons(false);
        // Shown once per file and reason, not again at every refresh.
        if (loaded.error() != m_refused) {
            m_refused = loaded.error();
            Dialogs::instance().error(this, m_refused);
        }
        return;
    }
    // A good load in between lets the same refusal be shown again later.
    m_refused.clear();
    fieldlist->clear();
    fieldlist->addItems(m_file.sampleFields(separator(), ignorefirstline->isChecked()));
    // Leaves no current or selected row, so the address field is always the user's own choice and
    // never a preset one.
    fieldlist->setCurrentRow(-1);
    fieldlist->clearSelection();
    setRunButtons(false);
}

// Also returns false when a run is in progress, no field is selected or the separator is empty;
// these cases show no box.
bool Tuimport::runimport(bool test)
{
    // The progress callback processes events, so a call can arrive before the first one has
    // returned.
    if (m_running)
        return false;
    m_test = test;
    const QList<QListWidgetItem *> selected = fieldlist->selectedItems();
    if (selected.isEmpty() || separator().isEmpty()) {
        m_test = false;
        return false;
    }
    // Asks again because the file may have changed on disk since the list was filled; an unchanged
    // one comes from the cache.
    if (const Result<> loaded = loadFile(); !loaded) {
        Dialogs::instance().error(this, loaded.error());
        m_test = false;
        return false;
    }
    UserImportOptions options;
    options.separator = separator();
    // List rows count from 0 and field numbers from 1: the third entry is row 2 and becomes field
    // 3.
    options.fieldNumber = fieldlist->row(selected.first()) + 1;
    options.ignoreFirstLine = ignorefirstline->isChecked();
    options.level = leveledit->text().toInt();
    // The menu shows another wording for text-only than the one that is stored, so the shown text
    // is translated here.
    options.mode =
        modeedit->text() == ietexts::ModeTextOnlyShown ? ietexts::ModeTextOnlyStored : ietexts::ModeHtml;
    options.subscribe = subscribebox->isChecked();

    m_running = true;
    m_controls->setEnabled(false);
    // A copy of its own, so that a loadFile() started by an event during the run cannot replace
    // the lines being imported.
    const UserImportFile file = m_file;
    // A range of 0 to 0 would turn the bar into a busy indicator, so an empty file gets 0 to 1.
    progressbar->setRange(0, qMax(1, int(file.lines().size())));
    progressbar->setValue(0);
    progressbar->show();
    // The window stays live during a long file: it repaints and shows how far
    // the import got. Its controls are disabled meanwhile, and closing is held off.
    auto progress = [this](int done, int total) {
        progressbar->setRange(0, qMax(1, total));
        progressbar->setValue(done);
        QCoreApplication::processEvents();
    };
    m_result = UserImport::run(m_dm, file.lines(), options, m_test, m_clock, progress);
    progressbar->hide();
    m_controls->setEnabled(true);
    // Must be cleared before fieldlistClick(), which keeps the run buttons off while it is set.
    m_running = false;
    fieldlistClick();

    // The window stays open after a refused row, and m_result keeps the outcome for lastResult().
    if (!m_result.ok()) {
        Dialogs::instance().error(this, m_result.error);
        m_test = false;
        return false;
    }
    Dialogs::instance().information(this, UserImport::completeMessage(m_result));
    // The list window appears only for a test that found something to add; a test with 0 new
    // records ends with the message alone.
    if (m_test && m_result.newRecords > 0) {
        Timporttest window(m_result.testRows, this);
        showModal(window);
    }
    m_test = false;
    return true;
}

// Closes only after a completed import, so a failure leaves the choices in place for another try.
void Tuimport::importbuttonClick()
{
    if (runimport(false))
        accept();
}

void Tuimport::testbuttonClick()
{
    runimport(true);
}

void Tuimport::helpbuttonClick()
{
    // Calling an empty std::function would throw, so without an opener the button does nothing.
    if (openHelp)
        openHelp(ietexts::ImportHelpTopic);
}

// Cancel, Escape and the window's close button all come through here, so this one test keeps the
// dialog, and the objects the run uses, alive until the run ends.
void Tuimport::reject()
{
    if (!m_running)
        QDialog::reject();
}

void Tuimport::showEvent(QShowEvent *event)
{
    m_test = false;
    QDialog::showEvent(event);
}

bool showUserImport(Tdm &dm, Scheduler *scheduler, QWidget *parent, HelpOpener openHelp)
{
    // Declared before the window so that it is destroyed after it: the automation stays paused for
    // the window's whole life, on every way out.
    AutomationPause pause(scheduler);
    Tuimport window(dm, parent);
    window.openHelp = std::move(openHelp);
    return window.exec() == QDialog::Accepted;
}

} // namespace qp
