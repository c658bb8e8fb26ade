// qp::Error: the one base of every exception the program throws on purpose.
// Each layer names its own kind (StoreError, MailError, MailBuildError,
// EngineError, EditorFileError, ListActionError) by deriving from it, so a
// boundary can catch them all as qp::Error and read the reason as the text
// it was made with. what() holds the same reason in UTF-8 for code that
// catches std::exception. Which boundary catches and logs is written down
// in HACKING ("The error model"). Constructing one does not fail beyond
// std::bad_alloc.
#pragma once

#include <QString>

#include <stdexcept>

namespace qp
{

class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace qp
