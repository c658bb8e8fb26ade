// The date picker; see dateunit.h.
#include "editors/dateunit.h"

#include "common/datetimetext.h"
#include "widgetbase/dialogs.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCharFormat>
#include <QVBoxLayout>

namespace qp
{

namespace
{
const char *const InvalidTime = "Error: Invalid time!";
}

Tdateform::Tdateform(QWidget *parent, const Clock &clock)
    : QDialog(parent), m_clock(clock), m_calendar(new QCalendarWidget(this)), m_time(new QLineEdit(this))
{
    setObjectName(QStringLiteral("dateform"));
    setWindowTitle(QStringLiteral("Select Date/Time to Send"));
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint);

    m_calendar->setObjectName(QStringLiteral("calendar"));
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setNavigationBarVisible(true);
    m_time->setObjectName(QStringLiteral("timeedit"));

    auto *ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("okbutton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelbutton"));
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    connect(ok, &QPushButton::clicked, this, [this] { okClicked(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
    // Connected before resetFields() runs, so dates set by code pass through calendarChanged() as
    // well as those the user clicks.
    connect(m_calendar, &QCalendarWidget::selectionChanged, this, [this] { calendarChanged(); });

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Time"), m_time);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_calendar);
    layout->addLayout(form);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    resetFields();
}

std::optional<QDateTime> Tdateform::pick(QWidget *parent, bool restricted, const Clock &clock)
{
    Tdateform form(parent, clock);
    // Set before exec(), so the limits are in force before the user can choose a day.
    form.restricted = restricted;
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return form.result();
}

void Tdateform::resetFields()
{
    const QDateTime now = m_clock.now();
    QTextCharFormat todayMark;
    todayMark.setFontWeight(QFont::Bold);
    // A null date clears the formats of all days. Otherwise a dialog shown again after midnight
    // would keep yesterday bold beside today.
    m_calendar->setDateTextFormat(QDate(), QTextCharFormat());
    m_calendar->setDateTextFormat(now.date(), todayMark);
    m_calendar->setSelectedDate(now.date());
    m_time->setText(timeText(now.time()));
    m_result = QDateTime();
}

void Tdateform::showEvent(QShowEvent *event)
{
    // Takes the clock again on showing, so the preset day and time are those of the moment the
    // dialog appears and not of its construction.
    resetFields();
    QDialog::showEvent(event);
}

void Tdateform::calendarChanged()
{
    if (!restricted)
        return;
    const QDateTime now = m_clock.now();
    const QDate today = now.date();
    const QDate chosen = m_calendar->selectedDate();
    // With today 10 March 2025, 9 March 2025 goes back to 10 March 2025 and 11 March 2026 to 10
    // March 2026. Setting the date emits selectionChanged and enters this method again, but the
    // corrected day is within the range, so the second pass changes nothing.
    if (chosen < today)
        m_calendar->setSelectedDate(today);
    else if (chosen > now.addMonths(12).date())
        m_calendar->setSelectedDate(today.addMonths(12));
}

bool Tdateform::okClicked()
{
    // The time is read through the one date/time conversion, on the chosen day.
    const QDate day = m_calendar->selectedDate();
    const QDateTime read = parseDateTimeText(dateText(day) + QLatin1Char(' ') + m_time->text().trimmed());
    // The empty time is tested separately, so a date without a time is refused however the
    // conversion treats it.
    if (!read.isValid() || m_time->text().trimmed().isEmpty()) {
        Dialogs::instance().error(this, QString::fromLatin1(InvalidTime));
        // The unreadable text gives way to the current time, and the dialog stays open with a
        // usable value.
        m_time->setText(timeText(m_clock.now().time()));
        m_time->setFocus();
        return false;
    }
    // Only the time comes from the converted text; the day is the one selected in the calendar.
    QDateTime result(day, read.time());
    const QDateTime now = m_clock.now();
    // The calendar limits whole days only, so an earlier time today is raised here without a
    // message: at 14:30, today at 09:00 becomes 14:30.
    if (restricted && result < now)
        result = now;
    m_result = result;
    done(QDialog::Accepted);
    return true;
}

void Tdateform::cancelClicked()
{
    // Leaves no date behind for a caller that reads the result after a cancel.
    m_result = QDateTime();
    done(QDialog::Rejected);
}

} // namespace qp
