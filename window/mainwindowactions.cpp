// The main window's entry points into actions owned by other parts of the
// window: record editors, list actions, manual mail, import and export. Each
// is one virtual call; until its part is built in, it says so on the status
// line and changes nothing.
#include "window/mainwindow.h"

namespace qp
{

void TForm1::notAvailable(const QString &what)
{
    setStatusText(notAvailableText(what));
}

void TForm1::createEmailRequested()
{
    notAvailable(QStringLiteral("Create an E-Mail"));
}

void TForm1::addUserRequested()
{
    notAvailable(QStringLiteral("Add user"));
}

void TForm1::editUserRequested()
{
    notAvailable(QStringLiteral("Edit user"));
}

void TForm1::manualEmailRequested()
{
    notAvailable(QStringLiteral("Manual E-Mail"));
}

void TForm1::userSendCommandResponseRequested()
{
    notAvailable(QStringLiteral("Send Command Response"));
}

void TForm1::userSendGetItemRequested()
{
    notAvailable(QStringLiteral("Send GET list item"));
}

void TForm1::deleteUsersRequested()
{
    notAvailable(QStringLiteral("Delete users"));
}

void TForm1::importUsersRequested()
{
    notAvailable(QStringLiteral("Import Users"));
}

void TForm1::exportUsersRequested()
{
    notAvailable(QStringLiteral("Export User List"));
}

void TForm1::viewUnknownRequested()
{
    notAvailable(QStringLiteral("View"));
}

void TForm1::manualReplyRequested()
{
    notAvailable(QStringLiteral("Manual Reply"));
}

void TForm1::unknownSendCommandResponseRequested()
{
    notAvailable(QStringLiteral("Send Command Response"));
}

void TForm1::unknownSendGetItemRequested()
{
    notAvailable(QStringLiteral("Send GET list item"));
}

void TForm1::forwardUnknownRequested()
{
    notAvailable(QStringLiteral("Forward To:"));
}

void TForm1::deleteUnknownRequested()
{
    notAvailable(QStringLiteral("Delete unknown mail"));
}

void TForm1::addCommandRequested()
{
    notAvailable(QStringLiteral("Add command"));
}

void TForm1::editCommandRequested()
{
    notAvailable(QStringLiteral("Edit command"));
}

void TForm1::deleteCommandsRequested()
{
    notAvailable(QStringLiteral("Delete commands"));
}

void TForm1::addGetItemRequested()
{
    notAvailable(QStringLiteral("Add GET file"));
}

void TForm1::editGetItemRequested()
{
    notAvailable(QStringLiteral("Edit GET file"));
}

void TForm1::deleteGetItemsRequested()
{
    notAvailable(QStringLiteral("Delete GET files"));
}

void TForm1::htmlPreviewRequested()
{
    notAvailable(QStringLiteral("HTML Preview"));
}

void TForm1::testEmailRequested()
{
    notAvailable(QStringLiteral("Test E-Mail"));
}

void TForm1::viewTemplateRequested()
{
    notAvailable(QStringLiteral("View template"));
}

void TForm1::addTemplateRequested()
{
    notAvailable(QStringLiteral("Add template"));
}

void TForm1::editTemplateRequested()
{
    notAvailable(QStringLiteral("Edit template"));
}

void TForm1::deleteTemplatesRequested()
{
    notAvailable(QStringLiteral("Delete templates"));
}

void TForm1::editErrorResponseRequested()
{
    notAvailable(QStringLiteral("Edit error response"));
}

void TForm1::deletePendingRequested()
{
    notAvailable(QStringLiteral("Delete pending messages"));
}

void TForm1::manualEmailToRequested(const QString &address)
{
    (void)address;
    notAvailable(QStringLiteral("Manual E-Mail"));
}

void TForm1::addIgnoreAddressRequested()
{
    // The ignore list page owns Add; show the page it works on.
    showPage(QStringLiteral("Ignorelist"));
    notAvailable(QStringLiteral("Ignore Address"));
}

} // namespace qp
