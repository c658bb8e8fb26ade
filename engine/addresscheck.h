// The one test of "is this text a single e-mail address", used wherever an
// address enters the program from outside: the intake (senders of received
// mail), the user editor and the user list import. The text is parsed with
// GMime's address parser, never by hand, and must be exactly one bare mailbox
// "local@domain": no display name, no list, no group, no blanks or control
// characters, a domain that is a host name or an address literal, and no
// longer than the `users`.`email` field (255).
//
// Never throws: a text that is no address gives the reason in clear English.
#pragma once

#include <QString>

namespace qp
{

constexpr int MaxAddressLength = 255;

// Empty when text is one valid address, else why not.
QString addressProblem(const QString &text);
inline bool isSingleAddress(const QString &text)
{
    return addressProblem(text).isEmpty();
}

} // namespace qp
