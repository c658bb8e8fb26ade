// Small controls the program's dialogs share: the read-only picker with a
// drop-down menu, the button that never takes Enter, the list of member
// levels, and the width a date-and-time field needs. They own only their
// child widgets and cannot fail.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace qp
{

// A text field with a drop-down button whose menu offers values; choosing one
// puts its text into the field. Not typed into unless made editable.
class PickerField : public QWidget
{
    Q_OBJECT
public:
    PickerField(const QString &objectName, const QStringList &values, bool editable,
                QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    QToolButton *button() const { return m_button; }
    QMenu *menu() const { return m_menu; }
    QString text() const;
    void setText(const QString &text);
    // Puts the entry's text into the field, as choosing it from the menu does.
    void choose(const QString &value);

private:
    QLineEdit *m_edit;
    QToolButton *m_button;
    QMenu *m_menu;
};

// The member levels a dialog offers: "1" to "10".
QStringList levelValues();

// A push button that never takes Enter (only a dialog's "Ok" may).
QPushButton *plainButton(const QString &caption, const QString &objectName, QWidget *parent);

// A field that shows a date and time gets the width its longest text needs
// in its own font (so no part of the date scrolls out of sight).
void fitDateTimeField(QLineEdit *field);

} // namespace qp
