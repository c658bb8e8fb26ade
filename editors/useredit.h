// Tusereditform: the user editor. One member's address, level, first and
// last received dates, last command, mail mode and subscription. The dialog
// checks the address (one valid address, engine/addresscheck.h) and returns
// Ok or Cancel, and shows the member's bounce score; store() makes the `users`
// write that follows an Ok (an empty date field leaves the stored date).
//
// Refusals show their box, focus the address and keep the dialog open; a
// failed post of store() goes to EditorShell::reportError.
#pragma once

#include "common/clock.h"
#include "editors/editorsupport.h"

#include <QDialog>

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;

namespace qp
{

class Tdm;
class PickerField;

class Tusereditform : public EditorDialog
{
    Q_OBJECT
public:
    explicit Tusereditform(Tdm &dm, QWidget *parent = nullptr, const Clock &clock = SystemClock::instance());

    // Add mode with the add presets (level "1", "HTML", first date now, subscribed).
    void startAdd();
    // Edit mode, preset from the current row of `users`.
    void startEdit();
    // The write after Ok: a new row in add mode, the opened row in edit mode.
    bool store();

    // What the main window calls; true when a record was stored.
    static bool addRecord(Tdm &dm, QWidget *parent, const Clock &clock = SystemClock::instance());
    static bool editRecord(Tdm &dm, QWidget *parent, const Clock &clock = SystemClock::instance());

    // The ways to close; each returns whether the dialog closed.
    bool okClicked() override;
    bool cancelClicked() override; // also Escape
    bool closeBoxClicked() override;

    void selectFirstDateClicked();
    void clearFirstDateClicked();
    void selectLastDateClicked();
    void clearLastDateClicked();

    QLineEdit *emailEdit() const { return m_email; }
    PickerField *levelPicker() const { return m_level; }
    QLineEdit *firstDateEdit() const { return m_firstDate; }
    QLineEdit *lastDateEdit() const { return m_lastDate; }
    QLineEdit *lastCommandEdit() const { return m_lastCommand; }
    PickerField *modePicker() const { return m_mode; }
    QCheckBox *subscribedBox() const { return m_subscribed; }
    // The member's bounce score and last status, read only.
    QLabel *bouncesLabel() const { return m_bounces; }
    // "awaiting confirmation since ..." while the address has an open
    // confirmation request; hidden otherwise.
    QLabel *confirmationLabel() const { return m_confirmation; }

    bool isAddMode() const { return m_addMode; }
    bool isCancelled() const { return m_cancelled; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool closeWith(QDialog::DialogCode code);
    bool FormCloseQuery();
    void pickInto(QLineEdit *field);
    QString bounceText(const QString &email) const;
    void showConfirmation(const QString &email);

    Tdm &m_dm;
    const Clock &m_clock;
    bool m_addMode = true;
    bool m_cancelled = false;
    qint64 m_rowId = 0;

    QLineEdit *m_email;
    PickerField *m_level;
    QLineEdit *m_firstDate;
    QLineEdit *m_lastDate;
    QLineEdit *m_lastCommand;
    PickerField *m_mode;
    QCheckBox *m_subscribed;
    QLabel *m_bounces;
    QLabel *m_confirmation;
    QFormLayout *m_form = nullptr;
    QString m_storedEmail; // the opened row's address in edit mode
};

} // namespace qp
