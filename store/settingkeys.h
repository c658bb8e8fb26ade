// The names of the 32 QP.CFG settings, one constant each, so the code that
// reads a setting names it here rather than spelling the key out again. The
// file's order, kinds and initial values stay in Settings::keys(). The keys
// of QPEXTRA.CFG are constants of ExtraSettings. Nothing here fails.
#pragma once

#include <QString>

namespace qp::setting
{

inline const QString AutomatedMailCheck = QStringLiteral("automatedmailcheck.Checked");
inline const QString Days = QStringLiteral("Days.Value");
inline const QString ForwardTo = QStringLiteral("forwardtoedit.Text");
inline const QString ForwardUnknowns = QStringLiteral("forwardunknowns.Checked");
inline const QString Hours = QStringLiteral("Hours.Value");
inline const QString KeepUnknowns = QStringLiteral("keepunknowns.Checked");
inline const QString Minutes = QStringLiteral("Minutes.Value");
inline const QString Pop3Host = QStringLiteral("POP3hostedit.Text");
inline const QString Pop3Password = QStringLiteral("pop3passwordedit.Text");
inline const QString Pop3Port = QStringLiteral("pop3portedit.Text");
inline const QString Pop3UserName = QStringLiteral("pop3usernameedit.Text");
inline const QString RunOnStartup = QStringLiteral("runonstartup.Checked");
inline const QString Seconds = QStringLiteral("Seconds.Value");
inline const QString SendHelp = QStringLiteral("sendhelp.Checked");
inline const QString SmtpAuthentication = QStringLiteral("smtpauthenticationbox.Text");
inline const QString SmtpFromAddress = QStringLiteral("smtpfromaddress.Text");
inline const QString SmtpHost = QStringLiteral("smtphostedit.Text");
inline const QString SmtpPassword = QStringLiteral("smtppasswordedit.Text");
inline const QString SmtpPort = QStringLiteral("smtpportedit.Text");
inline const QString SmtpUserName = QStringLiteral("smtpusernameedit.Text");
inline const QString BlogAuthor = QStringLiteral("blogauthoredit.Text");
inline const QString BlogName = QStringLiteral("blognameedit.Text");
inline const QString NewUserLevel = QStringLiteral("newuserleveledit.Text");
inline const QString DefaultMode = QStringLiteral("defaultmodeedit.Text");
inline const QString DefaultVisitorLevel = QStringLiteral("defaultvisitorleveledit.Text");
inline const QString MaxRepeats = QStringLiteral("maxrepeats.Value");
inline const QString VerboseLogging = QStringLiteral("Verboselogging.Checked");
inline const QString SmtpTls = QStringLiteral("sslcheckbox.Checked");
inline const QString Pop3Tls = QStringLiteral("popssl.Checked");
inline const QString SilentMode = QStringLiteral("silentmode.Checked");
inline const QString ConfigCompleted = QStringLiteral("configcompleted.Checked");
inline const QString MaxBccs = QStringLiteral("maxbccs.Value");

} // namespace qp::setting
