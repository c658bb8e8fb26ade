// The one test of "is this text a single e-mail address", used wherever an
// address enters the program from outside: the intake (senders of received
// mail), the user editor and the user list import. The text is parsed with
// GMime's address parser, never by hand, and must be exactly one bare mailbox
// "local@domain": no display name, no list, no group, no blanks or control
// characters, a domain that is a host name or an address literal, and no
// longer than the `users`.`email` field (255).
//
// International domains (IDNA2008 with the TR46 mapping, by libidn2) are
// checked in their ACE form, so "jörg@bücher.example" and
// "joerg@xn--bcher-kva.example" both pass while "a@xn--.example" does not.
// An address is stored and shown with such a domain in Unicode, lower case
// (storedAddress), whichever spelling it came in: both spellings are then the
// same text and so the same member. The SMTP envelope gets the ACE form
// (envelopeAddress). The local part is never changed; a non-ASCII one can
// only go to a server that offers SMTPUTF8. ASCII domains without encoded
// labels are left exactly as written.
//
// Never throws: a text that is no address gives the reason in clear English.
#pragma once

#include <QString>

namespace qp
{

constexpr int MaxAddressLength = 255;

// Empty when text is one valid address, else why not.
QString addressProblem(const QString &text);
// The domain in ACE form ("xn--bcher-kva.example"); an ASCII domain without
// encoded labels as it is. Empty when it is no valid international domain
// name, with libidn2's reason in why.
QString aceDomain(const QString &domain, QString *why = nullptr);
// The form an address is kept and shown in: see above.
QString storedAddress(const QString &address);
// The address with its domain in ACE form, for the SMTP envelope.
QString envelopeAddress(const QString &address);
bool hasNonAsciiLocalPart(const QString &address);

inline bool isSingleAddress(const QString &text)
{
    return addressProblem(text).isEmpty();
}

} // namespace qp
