// The one error type of the data store: a table that cannot be read or a post
// that fails. Callers that must go on (the processing loop, start-up) catch it
// at the boundary they own.
#pragma once

#include <QString>
#include <stdexcept>

namespace qp
{

class StoreError : public std::runtime_error
{
public:
    explicit StoreError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace qp
