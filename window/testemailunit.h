// Ttestemailform: the "Test E-Mail" dialog: one address to send the selected
// GET item to. It only collects the address; the caller sends on Send.
//
// A Send with the address empty is refused with a box and the dialog stays.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace qp
{

class Ttestemailform : public QDialog
{
    Q_OBJECT
public:
    explicit Ttestemailform(QWidget *parent = nullptr);

    QString address() const;
    // The ways to close; each returns whether the dialog closed.
    bool sendClicked();
    bool cancelClicked();

    QLineEdit *addressEdit() const { return m_address; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QLineEdit *m_address;
    QPushButton *m_send;
    QPushButton *m_cancel;
};

} // namespace qp
