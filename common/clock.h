// Where "now" comes from. Everything that reads the time takes a Clock so tests
// can move time without sleeping (their FakeClock is in tests/support).
#pragma once

#include <QDateTime>

namespace qp
{

class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // The moment now() would give, in milliseconds since 1970 UTC, for loops
    // that only need to notice the time moving on: making a local time (now())
    // makes the C library look at the time zone file every time.
    virtual qint64 msecsSinceEpoch() const { return now().toMSecsSinceEpoch(); }
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 msecsSinceEpoch() const override { return QDateTime::currentMSecsSinceEpoch(); }
    static SystemClock &instance()
    {
        static SystemClock c;
        return c;
    }
};

} // namespace qp
