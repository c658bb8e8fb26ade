// The sign-in questions of `Quillpost /CONFIGURE` for the POP3 and the SMTP
// server: "Password" or "OAuth 2.0", the provider and its fields, the client
// ID and secret, and the sign-in itself without a display: the device
// authorization grant where the provider has a device endpoint (the address
// and the code printed, the provider polled until the person has answered),
// otherwise the authorization address printed and the final loopback address
// read back from the person (engine/oauthsignin.h).
//
// Fails: a sign-in that does not complete prints one line saying why and
// keeps the sign-in stored before; the questions go on. Returns false only
// when the input ended.
#pragma once

#include "engine/oauthsettings.h"

#include <QString>

#include <functional>
#include <optional>

namespace qp
{

class Settings;

struct TerminalIo {
    std::function<void(const QString &text)> print;
    // Prints the prompt and reads one line; nullopt at the end of the input.
    std::function<std::optional<QString>(const QString &prompt)> ask;
    // The same without echo (secrets).
    std::function<std::optional<QString>(const QString &prompt)> askSecret;
};

bool askSignIn(Settings &settings, MailServer server, const TerminalIo &io);

} // namespace qp
