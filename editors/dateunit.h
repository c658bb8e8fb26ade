// Tdateform: the date picker "Select Date/Time to Send". A month calendar and
// a time field; the result is one date and time, valid after Ok. Restricted
// (from the GET item editor) it keeps the choice between now and twelve
// months ahead; unrestricted (from the user editor) any date passes.
// A time that does not read is refused with a box; nothing else can fail.
#pragma once

#include "common/clock.h"

#include <QDateTime>
#include <QDialog>
#include <optional>

class QCalendarWidget;
class QLineEdit;

namespace qp
{

class Tdateform : public QDialog
{
    Q_OBJECT
public:
    explicit Tdateform(QWidget *parent = nullptr, const Clock &clock = SystemClock::instance());

    // Set by the caller before showing.
    bool restricted = false;

    // Shows the picker modally; the chosen date and time, or empty on Cancel.
    static std::optional<QDateTime> pick(QWidget *parent, bool restricted,
                                         const Clock &clock = SystemClock::instance());

    // What showing does: calendar on today, the time field on the current time.
    void resetFields();
    // "Ok": true when the dialog closed with a result.
    bool okClicked();
    void cancelClicked();
    QDateTime result() const { return m_result; }

    QCalendarWidget *calendar() const { return m_calendar; }
    QLineEdit *timeEdit() const { return m_time; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void calendarChanged();

    const Clock &m_clock;
    QCalendarWidget *m_calendar;
    QLineEdit *m_time;
    QDateTime m_result;
};

} // namespace qp
