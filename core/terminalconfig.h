// `Quillpost /CONFIGURE`: the configuration wizard's questions in a terminal,
// for a machine without a display. Same fields, defaults and checks as the
// wizard (core/configfields.h gives them as plain data), saved through the
// same settings object, so the passwords are protected in "QP.CFG" as the
// wizard protects them.
//
// Standard input a terminal: one question per field, page by page (Enter
// keeps the value shown, passwords are read without echo; a stored password
// that does not decrypt is asked for again with the reason), the settings
// beyond QP.CFG on the page the wizard shows them, the wizard's
// closing checks, then the connection test of POP3 and SMTP; saved on
// request. Standard input not a terminal: "key=value" lines with the QP.CFG
// key names (blank lines and lines starting with "#" are skipped); keys not
// given keep their values; the closing checks; saved; then the connection
// test is printed.
//
// A server certificate the connection test cannot verify is printed
// (subject, issuer, validity, SHA-256 fingerprint, the errors); in the
// terminal "Trust this certificate? [y/N]" follows, and "y" keeps its
// fingerprint with the settings (saved with them) and tests again. From
// lines, the line that trusts it is printed instead
// (pop3trustedcertificate=..., smtptrustedcertificate=...).
//
// Exit status: 0 saved (and the connection test passed), 1 saved but the
// connection test failed (or, asked in the terminal, not saved after a failed
// test), 2 nothing saved: a bad line (reported by its number, and the
// reason, never the value), a failed closing check, input ended early, the
// file could not be written, or another copy runs from the same directory.
#pragma once

#include <QString>

#include <cstdio>

namespace qp
{

int runTerminalConfiguration(const QString &programDir, const QString &programPath);

// The key=value form on any stream (the program passes standard input);
// messages go to out and err. Exposed for the program only.
int configureFromLines(const QString &programDir, std::FILE *in, std::FILE *out, std::FILE *err);

} // namespace qp
