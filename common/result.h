// qp::Result<T>: what a call returns when failing is one of its ordinary
// answers (a file that cannot be written, a setting that cannot be read, a
// lock another copy holds): either the value, or the reason it failed, as
// the text the caller logs or shows. Result<> (Result<void>) is the same
// without a value. Exceptions (qp::Error) stay for work that cannot go on;
// HACKING ("The error model") says which is used where.
//
//     qp::Result<QStringList> lines = qp::readTextLines(name, qp::TextEncoding::Utf8);
//     if (!lines)
//         log(lines.error());
//
// A function makes a failure with `return qp::failure(text);`. Results are
// [[nodiscard]]: a caller that means to ignore a failure says so. Reading
// the value of a failed result is a programming error and throws
// std::logic_error; error() of a success is empty.
#pragma once

#include <QString>

#include <stdexcept>
#include <utility>
#include <variant>

namespace qp
{

// The failed side of a Result: made by failure(), taken by any Result.
struct Failure {
    QString reason;
};

inline Failure failure(const QString &reason)
{
    return Failure{reason};
}

template <typename T = void> class [[nodiscard]] Result
{
public:
    Result(const T &value) : m_state(std::in_place_index<0>, value) {}
    Result(T &&value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failed) : m_state(std::in_place_index<1>, std::move(failed.reason)) {}

    bool ok() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    const T &value() const &
    {
        check();
        return std::get<0>(m_state);
    }
    T &value() &
    {
        check();
        return std::get<0>(m_state);
    }
    T value() &&
    {
        check();
        return std::move(std::get<0>(m_state));
    }
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }

    // The reason of a failure; empty for a success.
    QString error() const { return ok() ? QString() : std::get<1>(m_state); }

private:
    void check() const
    {
        if (!ok())
            throw std::logic_error("qp::Result: value() of a failed result: " +
                                   std::get<1>(m_state).toStdString());
    }

    std::variant<T, QString> m_state;
};

template <> class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Failure failed) : m_failed(true), m_error(std::move(failed.reason)) {}

    bool ok() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return ok(); }
    QString error() const { return m_error; }

private:
    bool m_failed = false;
    QString m_error;
};

} // namespace qp
