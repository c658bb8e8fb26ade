// The captions and messages the member import and export windows show, in one
// place. Texts are kept exactly as the administrator sees them.
#pragma once

#include "common/mailformat.h"
#include "widgetbase/helptopics.h"

#include <QString>

namespace qp::ietexts
{

// Import window.
inline const QString ImportCaption = QStringLiteral("User List Import");
// The name differs from FilenameCaption, the export window's "Filename", only in the case of one
// letter; mixing them up compiles and shows the other window's wording.
inline const QString FileNameCaption = QStringLiteral("File Name");
// The export window uses this too, as it does CancelButton and HelpButton below, so a new wording
// changes both windows.
inline const QString SelectCaption = QStringLiteral("Select");
inline const QString DelimiterGroupCaption = QStringLiteral("Import File Delimiter");
inline const QString TabDelimited = QStringLiteral("Tab Delimited");
inline const QString CommaDelimited = QStringLiteral("Comma Delimited");
inline const QString PipeDelimited = QStringLiteral("Pipe Delimited");
inline const QString OtherDelimited = QStringLiteral("Other");
inline const QString DelimiterCaption = QStringLiteral("Delimiter");
inline const QString IgnoreFirstLine = QStringLiteral("Ignore first line");
inline const QString DefaultLevelCaption = QStringLiteral("Default User Level");
inline const QString DefaultModeCaption = QStringLiteral("Default User Mode");
inline const QString SubscribeAll = QStringLiteral("Subscribe all users imported.");
inline const QString FieldListCaption = QStringLiteral("Select the field that contains the E-Mail address.");
inline const QString ImportButton = QStringLiteral("Import");
inline const QString TestImportButton = QStringLiteral("Test Import");
inline const QString CancelButton = QStringLiteral("Cancel");
inline const QString HelpButton = QStringLiteral("Help");
inline const QString ImportHelpTopic = QString::fromLatin1(helptopic::UserImport);
// The mode menu's entries. "Text Only" is what the menu shows; the member
// table's own word for that mode is "Text only" (the engine compares it exactly).
inline const QString &ModeHtml = mailformat::Html;
// ImportTestModel turns the stored word into this one for display. The two differ only in the case
// of one letter, so a comparison with the wrong one compiles and simply does not match.
inline const QString &ModeTextOnlyShown = mailformat::TextOnlyShown;
inline const QString &ModeTextOnlyStored = mailformat::TextOnly;

// Test window.
inline const QString ImportTestCaption = QStringLiteral("Import Test");
inline const QString ImportTestText =
    QStringLiteral("The following E-Mail addresses would have been imported into the user list.");
inline const QString ColumnAddress = QStringLiteral("E-Mail Address");
inline const QString ColumnLevel = QStringLiteral("User Level");
inline const QString ColumnMode = QStringLiteral("Mode");
inline const QString OkButton = QStringLiteral("Ok");

// Import messages. The completion message is built by UserImport::completeMessage.
inline const QString ImportComplete = QStringLiteral("Import complete.\r\n\r\n");
// Starts with a space so that a number can be put directly in front: 12 gives "12 records
// examined."
inline const QString RecordsExamined = QStringLiteral(" records examined.");
inline const QString NewRecordsImported = QStringLiteral(" new records imported.");
// Each arg call fills the lowest numbered marker left, so the order of the calls matters:
// testComplete(3, 10) puts 3 before "records would be imported" and 10 before "records examined".
// Swapping the calls would exchange the counts without any error.
inline QString testComplete(int wouldImport, int examined)
{
    return QStringLiteral("Test complete: %1 records would be imported.\r\n\r\n%2 records examined.")
        .arg(wouldImport)
        .arg(examined);
}
inline QString unclosedQuote(int line)
{
    return QStringLiteral("Line %1: a quote is never closed; the line was read without quoting.").arg(line);
}
// Opens with a blank line, so it can be appended to another message. A "%1" inside title stays
// plain text, because no further arg call follows.
inline QString headerRowSkipped(const QString &title)
{
    return QStringLiteral("\r\n\r\nThe first line was read as column titles (\"%1\") and not imported.")
        .arg(title);
}

// Export window.
inline const QString ExportCaption = QStringLiteral("User List Export");
inline const QString ExportFormatCaption = QStringLiteral("Export Format");
inline const QString FormatXml = QStringLiteral("XML");
// Both the item shown and the word exportUserList compares with. It must stay in capitals:
// formatcomboChange upper-cases the typed text before comparing, so a value such as "Csv" would
// leave the delimiter box disabled after any change of format.
inline const QString FormatCsv = QStringLiteral("CSV");
inline const QString FilenameCaption = QStringLiteral("Filename");
inline const QString CsvDelimiterCaption = QStringLiteral("CSV Delimiter");
// These names, not the characters, go to UserExport::csvSeparator. A name added to the window but
// unknown there would pass the window's check and then end in the UnknownDelimiter error.
inline const QString DelimComma = QStringLiteral("Comma");
inline const QString DelimPipe = QStringLiteral("Pipe");
inline const QString DelimSemicolon = QStringLiteral("Semicolon");
inline const QString DelimTab = QStringLiteral("Tab");
inline const QString ExportButton = QStringLiteral("Export");
inline const QString ExportHelpTopic = QString::fromLatin1(helptopic::UserExport);

// Export messages.
inline const QString UnknownFormat = QStringLiteral("Error: Export format is an unknown type");
inline const QString UnknownDelimiter = QStringLiteral("Error: CSV delimiter is an unknown type");
inline const QString InvalidFileName = QStringLiteral("Invalid file name.");
inline const QString CsvSuccess = QStringLiteral("CSV Export Successful.");
inline const QString XmlSuccess = QStringLiteral("XML Export Successful.");
inline const QString ExportError = QStringLiteral("Userlist Export Error");

// The user list's column titles and the `users` fields they show.
inline const QString TitleEmail = QStringLiteral("E-Mail");
inline const QString TitleSubscribed = QStringLiteral("Subscribed");
inline const QString TitleLevel = QStringLiteral("Level");
inline const QString TitleFirstRecd = QStringLiteral("First rec'd date");
inline const QString TitleLastRecd = QStringLiteral("Last rec'd date");
inline const QString TitleLastCommand = QStringLiteral("Last Command");
inline const QString TitleMode = QStringLiteral("Mode");

} // namespace qp::ietexts
