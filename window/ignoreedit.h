// `Tignoreedit`: the small dialog of the "Ignorelist" page that adds or edits
// one ignored address. It checks the field when Ok is pressed (blank, or an
// address already on the list when the field was changed) against a copy of
// the entries taken before it opened. It writes nothing itself: the page adds
// or replaces the entry and saves. Refusals are error boxes through qp::Dialogs.
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qp
{

class Tignoreedit : public QDialog
{
    Q_OBJECT

public:
    static QString addPrompt() { return QStringLiteral("Enter E-Mail address to ignore."); }
    static QString editPrompt() { return QStringLiteral("Edit the E-Mail address to ignore."); }

    // existing: the entries as they were when the dialog was opened.
    Tignoreedit(const QString &prompt, const QString &address, const QStringList &existing,
                QWidget *parent = nullptr);

    QString prompt() const;
    QString address() const;
    void setAddress(const QString &address); // as if typed
    QLineEdit *addressField() const { return m_field; }

    // The Ok button: true (and the dialog accepted) when the field passes.
    bool okClicked();
    void cancelClicked() { reject(); }

private:
    QLabel *m_prompt = nullptr;
    QLineEdit *m_field = nullptr;
    QString m_original;
    QStringList m_existing;
};

} // namespace qp
