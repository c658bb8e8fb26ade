// The help topics the program opens, by file name in the help folder (see
// help.h). Every dialog's Help button names one of these; the build ships a
// file for each.
#pragma once

namespace qp::helptopic
{

inline constexpr const char *Contents = "index.html";
inline constexpr const char *BasicSetup = "BasicConfiguration.html";
inline constexpr const char *Pop3Setup = "POP3 Setup.htm";
inline constexpr const char *SmtpSetup = "SMTP Setup.html";
inline constexpr const char *MailHandling = "Mail Handling.html";
inline constexpr const char *MailAutomation = "Mail Automation.html";
inline constexpr const char *Options = "Options.html";
inline constexpr const char *CommandEditor = "Command Editor.html";
inline constexpr const char *GetList = "Get List.html";
inline constexpr const char *Templates = "Templates.html";
inline constexpr const char *UserList = "User List.html";
inline constexpr const char *ErrorResponse = "Error Response.html";
inline constexpr const char *UserImport = "User Import.html";
inline constexpr const char *UserExport = "User Export.html";

inline constexpr const char *All[] = {Contents,       BasicSetup,    Pop3Setup,     SmtpSetup, MailHandling,
                                      MailAutomation, Options,       CommandEditor, GetList,   Templates,
                                      UserList,       ErrorResponse, UserImport,    UserExport};

} // namespace qp::helptopic
