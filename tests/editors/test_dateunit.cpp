// The date picker: restricted (GET items, between now and twelve months
// ahead) against unrestricted (user dates, anything), and the time field.
#include "editorstest.h"

#include "common/datetimetext.h"
#include "editors/dateunit.h"
#include "support/fakeclock.h"

#include <QCalendarWidget>
#include <QLineEdit>

using qp::Tdateform;

namespace
{

// The fake clocks in these tests start here, so the restricted range is fixed: it opens on 14
// March 2024 and ends on 14 March 2025. The odd 15 seconds show that seconds survive the trip
// through the time field.
const QDateTime Now(QDate(2024, 3, 14), QTime(9, 30, 15));

struct PickCase {
    const char *name;
    bool restricted;
    QDate chosen;
    QTime time;
    QDate shownDate;    // the calendar after the choice
    QDateTime expected; // the result on Ok
};

class DatePicker : public qptest::EditorTest, public ::testing::WithParamInterface<PickCase>
{
protected:
    qp::FakeClock m_clock{Now};
};

TEST_P(DatePicker, ClampsOnlyWhenRestricted)
{
    const PickCase &c = GetParam();
    Tdateform f(nullptr, m_clock);
    f.restricted = c.restricted;
    f.show();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Select Date/Time to Send"));
    EXPECT_EQ(f.calendar()->selectedDate(), Now.date());
    EXPECT_EQ(f.timeEdit()->text(), qp::timeText(Now.time()));
    // The two limits act at different moments. The day is clamped as soon as it is set, which the
    // next line reads back. The hour is judged at Ok: 14 March is an allowed day, yet 8:30:15 on
    // it lies an hour before Now.
    f.calendar()->setSelectedDate(c.chosen);
    EXPECT_EQ(f.calendar()->selectedDate(), c.shownDate);
    f.timeEdit()->setText(qp::timeText(c.time));
    ASSERT_TRUE(f.okClicked());
    EXPECT_EQ(f.result(), c.expected);
    // Tdateform::result() hides QDialog::result() and returns the chosen time, so the dialog code
    // needs the qualified call.
    EXPECT_EQ(f.QDialog::result(), QDialog::Accepted);
}

// A clamped day keeps the typed time: 20 February at 12:00 becomes 14 March at 12:00, which is
// later than Now. On 14 March itself 8:30:15 is raised to Now when restricted and returned
// unchanged when not.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatePicker,
    ::testing::Values(PickCase{"RestrictedLastMonthBecomesToday", true, QDate(2024, 2, 20), QTime(12, 0),
                               Now.date(), QDateTime(Now.date(), QTime(12, 0))},
                      PickCase{"RestrictedTodayAnHourAgoBecomesNow", true, Now.date(), QTime(8, 30, 15),
                               Now.date(), Now},
                      PickCase{"RestrictedInElevenMonths", true, QDate(2025, 2, 1), QTime(7, 0),
                               QDate(2025, 2, 1), QDateTime(QDate(2025, 2, 1), QTime(7, 0))},
                      PickCase{"RestrictedBeyondAYearBecomesAYearAhead", true, QDate(2026, 1, 1), QTime(7, 0),
                               QDate(2025, 3, 14), QDateTime(QDate(2025, 3, 14), QTime(7, 0))},
                      PickCase{"UnrestrictedYearsAgo", false, QDate(2001, 5, 6), QTime(23, 59, 58),
                               QDate(2001, 5, 6), QDateTime(QDate(2001, 5, 6), QTime(23, 59, 58))},
                      PickCase{"UnrestrictedTodayAnHourAgo", false, Now.date(), QTime(8, 30, 15), Now.date(),
                               QDateTime(Now.date(), QTime(8, 30, 15))},
                      PickCase{"UnrestrictedFarAhead", false, QDate(2030, 1, 1), QTime(1, 2, 3),
                               QDate(2030, 1, 1), QDateTime(QDate(2030, 1, 1), QTime(1, 2, 3))}),
    [](const auto &info) { return std::string(info.param.name); });

class DatePickerTime : public qptest::EditorTest, public ::testing::WithParamInterface<const char *>
{
protected:
    qp::FakeClock m_clock{Now};
};

TEST_P(DatePickerTime, InvalidTimeIsRefusedAndResetToNow)
{
    Tdateform f(nullptr, m_clock);
    f.show();
    // The clock moves after the form opens, so the reset must read it again: the field has to show
    // 9:31:15, not the 9:30:15 it opened with.
    m_clock.advanceMs(60'000);
    f.timeEdit()->setText(QString::fromLatin1(GetParam()));
    EXPECT_FALSE(f.okClicked());
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("Error: Invalid time!")});
    EXPECT_EQ(m_dialogs.shown[0].kind, qp::Dialogs::Kind::Error);
    EXPECT_EQ(f.timeEdit()->text(), qp::timeText(m_clock.now().time()));
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.result().isValid());
}

// Empty text is refused like any other unreadable time, not taken as midnight. The last two cases
// have the right shape but an hour or a minute out of range.
INSTANTIATE_TEST_SUITE_P(Texts, DatePickerTime, ::testing::Values("", "noon", "25:00:00 PM", "9:99:00 AM"));

using DatePickerCancel = qptest::EditorTest;

TEST_F(DatePickerCancel, HasNoResult)
{
    // Built without the fake clock, so nothing checked here may depend on the current time.
    Tdateform f;
    f.show();
    f.cancelClicked();
    EXPECT_FALSE(f.result().isValid());
    EXPECT_EQ(f.QDialog::result(), QDialog::Rejected);
}

} // namespace
