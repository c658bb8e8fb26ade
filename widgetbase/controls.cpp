// The dialogs' shared controls; see controls.h.
#include "widgetbase/controls.h"

#include "common/datetimetext.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

namespace qp
{

// Builds a picker from a line edit, a tool button and a menu, and provides helpers for dialog
// fields and buttons. A menu entry passes its text to choose(), which writes it to the line edit;
// that edit is the only place the value is kept, so text() also returns what was typed or set
// directly. The values are read once, at construction.
PickerField::PickerField(const QString &objectName, const QStringList &values, bool editable, QWidget *parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_button(new QToolButton(this)), m_menu(new QMenu(this))
{
    m_edit->setObjectName(objectName);
    m_edit->setReadOnly(!editable);
    m_button->setObjectName(objectName + QLatin1String("button"));
    m_button->setArrowType(Qt::DownArrow);
    m_button->setFocusPolicy(Qt::NoFocus);
    for (const QString &v : values) {
        QAction *a = m_menu->addAction(v);
        connect(a, &QAction::triggered, this, [this, v] { choose(v); });
    }
    connect(m_button, &QToolButton::clicked, this,
            [this] { m_menu->popup(m_edit->mapToGlobal(QPoint(m_edit->width(), 0))); });
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_edit);
    row->addWidget(m_button);
}

QString PickerField::text() const
{
    return m_edit->text();
}

void PickerField::setText(const QString &text)
{
    m_edit->setText(text);
}

void PickerField::choose(const QString &value)
{
    // The value is not checked against the menu, so any text is accepted.
    m_edit->setText(value);
}

QStringList levelValues()
{
    QStringList l;
    for (int i = 1; i <= 10; ++i)
        l << QString::number(i);
    return l;
}

QPushButton *plainButton(const QString &caption, const QString &objectName, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(objectName);
    // Push buttons inside a QDialog are auto-default at first, which would let Enter press them.
    b->setAutoDefault(false);
    return b;
}

void fitDateTimeField(QLineEdit *field)
{
    // The widest day and month names and two-digit numbers everywhere.
    QString widest;
    const QFontMetrics fm(field->font());
    for (int month = 1; month <= 12; ++month) {
        // Day 28 exists in every month, and in 2026 the twelve 28ths cover all seven weekdays.
        const QString t = dateTimeText(QDateTime(QDate(2026, month, 28), QTime(23, 58, 58)));
        if (fm.horizontalAdvance(t) > fm.horizontalAdvance(widest))
            widest = t;
    }
    QStyleOptionFrame option;
    option.initFrom(field);
    // Two spaces are added as slack; the style then adds its frame and padding.
    const QSize text(fm.horizontalAdvance(widest + QLatin1String("  ")), fm.height());
    const int width = field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, field).width();
    // Measured with the present font, so call this again if the font changes.
    field->setMinimumWidth(width);
}

} // namespace qp
