// The line-oriented XML state file used for "QP.CFG", "UpCheck" and
// "QPServices.cfg":
//
//   <?xml version='1.0' encoding='us-ascii' ?>
//   <!-- Orpheus TO32XMLStore Data File -->
//   <FORMS>
//     <Section>
//       <control>
//         <Property value="..."/>
//       </control>
//     </Section>
//   </FORMS>
//
// Values are written as they are (no escaping), except that characters
// outside ASCII are written as character references ("&#233;") so the file
// is what its header says; they are read back as the text between the first
// and last double quote of the line (single quotes when the line has no
// double quote), with character references decoded. An existing file is read
// in the encoding its header names. Names match without case. Lines outside
// FORMS, and other sections inside it, survive a rewrite.
#pragma once

#include "common/result.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace qp
{

class XmlStore
{
public:
    using Entries = QList<QPair<QString, QString>>; // key "control.Property", value

    // Values of one section by lower-cased key. A missing or unreadable file
    // gives an empty map.
    static QHash<QString, QString> read(const QString &fileName, const QString &section);
    // The same for a file that is there to be read: fails with the system's
    // reason when it cannot be opened or read (a missing file too).
    static Result<QHash<QString, QString>> readExisting(const QString &fileName, const QString &section);

    // Rewrites the file whole (through a temporary file and a rename) with the
    // section's entries in the given order. Fails with writeFileAtomically's reason.
    static Result<> write(const QString &fileName, const QString &section, const Entries &entries);

    // The text write() would produce for the given existing file lines.
    static QByteArray render(const QStringList &existingLines, const QString &section,
                             const Entries &entries);

    static QString valueOfLine(const QString &line);
    // The file's text, decoded as its header says (see above).
    static QString decodeFile(const QByteArray &bytes);
    // "&#233;" and "&#xE9;" as the characters they name; other text unchanged.
    static QString decodeReferences(const QString &value);

private:
    static QHash<QString, QString> sectionValues(const QStringList &lines, const QString &section);
};

} // namespace qp
