/*
 * Runs the user list export from end to end: a modal window collects a format, a delimiter name
 * and a file name as text, and free functions then turn these into a UserExport call and a result
 * box. Both combo boxes can be typed into, so their text is checked on leaving them, through an
 * event filter, and again when Export is clicked. showUserExport pauses the automation first, then
 * runs the window, and reaches exportUserList only if the window was accepted.
 */
#include "importexport/exportuserunit.h"

#include "importexport/importexporttexts.h"
#include "scheduler/automationpause.h"
#include "widgetbase/dialogs.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qp
{

namespace
{

// Compares whole texts without regard to case, so "csv" matches the item "CSV", while "cs" and an
// empty text match nothing in the lists this window fills.
bool matchesItem(const QComboBox *combo, const QString &text)
{
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

Texportuserunit::Texportuserunit(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(ietexts::ExportCaption);
    auto *grid = new QGridLayout(this);

    grid->addWidget(new QLabel(ietexts::ExportFormatCaption, this), 0, 0);
    formatcombo = new QComboBox(this);
    formatcombo->setEditable(true);
    // matchesItem checks against the item list. With another insert policy, pressing Enter on a
    // typed text could add it as an item and so make it valid.
    formatcombo->setInsertPolicy(QComboBox::NoInsert);
    formatcombo->addItems({ietexts::FormatXml, ietexts::FormatCsv});
    // Index 1 is CSV, by the order of the items above. The change signal is not connected yet, so
    // formatcomboChange does not run here; the delimiter box starts enabled, which fits CSV.
    formatcombo->setCurrentIndex(1);
    grid->addWidget(formatcombo, 0, 1);

    grid->addWidget(new QLabel(ietexts::FilenameCaption, this), 1, 0);
    filenameedit = new QLineEdit(this);
    selectbutton = new QPushButton(ietexts::SelectCaption, this);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(filenameedit, 1);
    fileRow->addWidget(selectbutton);
    grid->addLayout(fileRow, 1, 1);

    grid->addWidget(new QLabel(ietexts::CsvDelimiterCaption, this), 2, 0);
    delimitercombo = new QComboBox(this);
    delimitercombo->setEditable(true);
    delimitercombo->setInsertPolicy(QComboBox::NoInsert);
    delimitercombo->addItems(
        {ietexts::DelimComma, ietexts::DelimPipe, ietexts::DelimSemicolon, ietexts::DelimTab});
    delimitercombo->setCurrentIndex(0);
    grid->addWidget(delimitercombo, 2, 1);

    exportbutton = new QPushButton(ietexts::ExportButton, this);
    cancelbutton = new QPushButton(ietexts::CancelButton, this);
    helpbutton = new QPushButton(ietexts::HelpButton, this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton *b : {exportbutton, cancelbutton, helpbutton}) {
        // Buttons in a dialog are auto-default unless told otherwise. With this off, Enter still
        // means Export while Cancel or Help has the focus.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    exportbutton->setDefault(true);
    grid->addLayout(buttons, 3, 0, 1, 2);

    formatcombo->installEventFilter(this);
    delimitercombo->installEventFilter(this);
    connect(formatcombo, &QComboBox::currentTextChanged, this, &Texportuserunit::formatcomboChange);
    connect(selectbutton, &QPushButton::clicked, this, &Texportuserunit::selectbuttonClick);
    connect(exportbutton, &QPushButton::clicked, this, &Texportuserunit::exportbuttonClick);
    connect(cancelbutton, &QPushButton::clicked, this, &QDialog::reject);
    connect(helpbutton, &QPushButton::clicked, this, &Texportuserunit::helpbuttonClick);
    resize(420, 160);
}

Texportuserunit::~Texportuserunit() = default;

// Gives the text as typed, perhaps "csv" for the item "CSV", so whoever uses it must compare
// without regard to case, as exportUserList does.
QString Texportuserunit::format() const
{
    return formatcombo->currentText();
}

QString Texportuserunit::delimiterName() const
{
    return delimitercombo->currentText();
}

QString Texportuserunit::fileName() const
{
    return filenameedit->text();
}

void Texportuserunit::formatcomboChange()
{
    // Runs on each change of the text: typing "csv" disables the delimiter box at "c" and enables
    // it again at "csv". Upper-casing works only because FormatCsv itself is in capitals.
    delimitercombo->setEnabled(formatcombo->currentText().toUpper() == ietexts::FormatCsv);
}

bool Texportuserunit::formatcomboExit()
{
    if (matchesItem(formatcombo, formatcombo->currentText()))
        return true;
    // The flag must cover both the box and setFocus: each can take the focus from a combo box, and
    // eventFilter would then start another check, for instance of the delimiter box that had just
    // been entered.
    m_checking = true;
    Dialogs::instance().error(this, ietexts::UnknownFormat);
    formatcombo->setFocus();
    m_checking = false;
    return false;
}

bool Texportuserunit::delimitercomboExit()
{
    if (matchesItem(delimitercombo, delimitercombo->currentText()))
        return true;
    m_checking = true;
    Dialogs::instance().error(this, ietexts::UnknownDelimiter);
    delimitercombo->setFocus();
    m_checking = false;
    return false;
}

void Texportuserunit::selectbuttonClick()
{
    const QString current = filenameedit->text();
    const QString start = current.isEmpty() ? QDir::homePath() : current;
    const bool xml = formatcombo->currentText().compare(ietexts::FormatXml, Qt::CaseInsensitive) == 0;
    const QString filter = xml ? QStringLiteral("XML files (*.xml);;All files (*)")
                               : QStringLiteral("CSV files (*.csv *.txt);;All files (*)");
    const QString chosen = Dialogs::instance().saveFileName(this, ietexts::ExportCaption, start, filter);
    if (!chosen.isEmpty())
        filenameedit->setText(chosen);
}

void Texportuserunit::exportbuttonClick()
{
    // Clicking Export straight from a combo box leaves it too: the same checks hold.
    if (!formatcomboExit())
        return;
    // With XML the box is disabled and its text is not used, so a wrong delimiter left in it must
    // not block the export.
    if (delimitercombo->isEnabled() && !delimitercomboExit())
        return;
    if (filenameedit->text().isEmpty()) {
        Dialogs::instance().error(this, ietexts::InvalidFileName);
        filenameedit->setFocus();
        return;
    }
    accept();
}

void Texportuserunit::helpbuttonClick()
{
    if (openHelp)
        openHelp(ietexts::ExportHelpTopic);
}

bool Texportuserunit::eventFilter(QObject *watched, QEvent *event)
{
    // isVisible keeps the checks from running once the window is hidden. Their result is ignored
    // and the event is passed on either way, so the combo box still handles its own loss of focus.
    if (event->type() == QEvent::FocusOut && !m_checking && isVisible()) {
        // Leaving for Cancel closes without checks.
        if (cancelbutton->hasFocus() || cancelbutton->underMouse())
            return QDialog::eventFilter(watched, event);
        if (watched == formatcombo)
            formatcomboExit();
        else if (watched == delimitercombo)
            delimitercomboExit();
    }
    return QDialog::eventFilter(watched, event);
}

bool exportUserList(const UserListView &view, const QString &format, const QString &delimiterName,
                    const QString &fileName, QWidget *parent)
{
    // Starts as a failure, so a format that neither branch takes ends in the error box with this
    // reason.
    Result<> written = failure(ietexts::UnknownFormat);
    QString success;
    if (format.compare(ietexts::FormatCsv, Qt::CaseInsensitive) == 0) {
        const std::optional<QChar> sep = UserExport::csvSeparator(delimiterName);
        if (!sep)
            written = failure(ietexts::UnknownDelimiter);
        else
            written = UserExport::writeCsv(view, fileName, *sep);
        success = ietexts::CsvSuccess;
    } else if (format.compare(ietexts::FormatXml, Qt::CaseInsensitive) == 0) {
        written = UserExport::writeXml(view, fileName);
        success = ietexts::XmlSuccess;
    }
    if (written)
        Dialogs::instance().information(parent, success);
    else
        Dialogs::instance().error(parent, ietexts::ExportError + written.error());
    return written.ok();
}

bool showUserExport(const UserListView &view, Scheduler *scheduler, QWidget *parent, HelpOpener openHelp)
{
    // Declared first so that it is destroyed last: the pause spans the window, the writing and the
    // result box, on both return paths.
    AutomationPause pause(scheduler);
    Texportuserunit window(parent);
    window.openHelp = std::move(openHelp);
    if (window.exec() != QDialog::Accepted)
        return false;
    return exportUserList(view, window.format(), window.delimiterName(), window.fileName(), parent);
}

} // namespace qp
