// FakeClock: a clock for tests that stands still until the test moves it, so
// hours and months of scheduling run at once without sleeping. Owns only its
// time; cannot fail.
#pragma once

#include "common/clock.h"

namespace qp
{

// A clock that stands still until a test moves it.
class FakeClock : public Clock
{
public:
    explicit FakeClock(QDateTime t = QDateTime::currentDateTime()) : m_now(std::move(t)) {}
    QDateTime now() const override { return m_now; }
    void set(const QDateTime &t) { m_now = t; }
    void advanceMs(qint64 ms) { m_now = m_now.addMSecs(ms); }

private:
    QDateTime m_now;
};

} // namespace qp
