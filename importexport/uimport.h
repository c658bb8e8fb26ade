// Tuimport: the "User List Import" window. The administrator picks the file,
// the delimiter, the field holding the address, and the level, mode and
// subscription every new member gets; "Test Import" lists what would be added,
// "Import" adds it and closes. The work itself is UserImport's (userimport.h).
//
// Owns its controls only. Every box and file dialog goes through qp::Dialogs.
// Failures: a file that cannot be read or is not text is refused with an error
// box and nothing changes; a row the table refuses stops the import with an
// error box, keeping the rows added before it.
#pragma once

#include "common/clock.h"
#include "importexport/userimport.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace qp
{

class Scheduler;
class Tdm;

using HelpOpener = std::function<void(const QString &topic)>;

class Tuimport : public QDialog
{
    Q_OBJECT
public:
    explicit Tuimport(Tdm &dm, QWidget *parent = nullptr, const Clock &clock = SystemClock::instance());
    ~Tuimport() override;

    // Events.
    void selectbuttonClick();
    void filenameeditChange();
    void delimiterClick();
    void delimitereditKeyUp();
    void ignorefirstlineClick();
    void fieldlistClick();
    void leveldropChoose(const QString &level);
    void modedropChoose(const QString &mode);
    void importbuttonClick();
    void testbuttonClick();
    void helpbuttonClick();

    // Refills the field list from the file's sample line.
    void refreshfields();
    // The import or the test; false when the file could not be read or a row
    // was refused.
    bool runimport(bool test);

    ImportDelimiter delimiter() const;
    QString separator() const;
    const UserImportResult &lastResult() const { return m_result; }
    bool running() const { return m_running; }

    // How the test window is shown (tests replace exec() to read it).
    std::function<void(QDialog &)> showModal = [](QDialog &d) { d.exec(); };
    HelpOpener openHelp;

    // Controls.
    QLineEdit *filenameedit = nullptr;
    QPushButton *selectbutton = nullptr;
    QRadioButton *tabradio = nullptr;
    QRadioButton *commaradio = nullptr;
    QRadioButton *piperadio = nullptr;
    QRadioButton *otherradio = nullptr;
    QLabel *delimiterlabel = nullptr;
    QLineEdit *delimiteredit = nullptr;
    QCheckBox *ignorefirstline = nullptr;
    QLineEdit *leveledit = nullptr;
    QToolButton *leveldrop = nullptr;
    QMenu *levelmenu = nullptr;
    QLineEdit *modeedit = nullptr;
    QToolButton *modedrop = nullptr;
    QMenu *modemenu = nullptr;
    QCheckBox *subscribebox = nullptr;
    QListWidget *fieldlist = nullptr;
    QPushButton *importbutton = nullptr;
    QPushButton *testbutton = nullptr;
    QPushButton *cancelbutton = nullptr;
    QPushButton *helpbutton = nullptr;
    QProgressBar *progressbar = nullptr;

    void reject() override;

    // How often the file itself was read (a changed name, size or time).
    int fileReads() const { return m_reads; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setRunButtons(bool enabled);
    bool fileExists() const;
    // The named file, read again only when its name, size or time changed
    // since the last read; fails with the reason when it cannot be read.
    Result<> loadFile();

    Tdm &m_dm;
    const Clock &m_clock;
    QWidget *m_controls = nullptr;
    bool m_test = false;
    bool m_running = false;
    QString m_refused; // the file and reason last refused, so a refusal is shown once
    UserImportFile m_file;
    QString m_fileKey; // path, size and time of the file m_file holds
    QString m_fileError;
    bool m_fileOk = false;
    int m_reads = 0;
    UserImportResult m_result;
};

// Main window command "Import Users": suspends the automation, shows the
// window modally, resumes. True when members were imported.
bool showUserImport(Tdm &dm, Scheduler *scheduler, QWidget *parent, HelpOpener openHelp = {});

} // namespace qp
