// UserImport: fills the member table `users` from a delimited text file. No
// widgets: the import window (uimport.h) and the speed program drive it.
//
// Owns nothing but the lines of the file it read. The file is read whole;
// lines end at CR, LF or CR LF; the lines are read as records of fields at
// the chosen separator by CsvReader (RFC 4180 quoting: a quoted field may
// hold the separator, doubled quotes and line breaks). When the first line
// is not set to be ignored and its field is no address but a column title
// ("email", "E-Mail", "Address"), it is taken for the header row: not
// imported, and said so in the completion message.
//
// Failures: a file that cannot be read, is not text, or is too large is
// refused by load() with a reason and nothing is changed. A whole import runs
// in one transaction; a row the table refuses stops it, the rows posted before
// are kept (committed) and the reason is returned in the result.
#pragma once

#include "common/mailformat.h"
#include "common/result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace qp
{

class Tdm;
class Clock;

enum class ImportDelimiter { Tab, Comma, Pipe, Other };

// The separator text handed to TAwkParser for a delimiter choice: "^I" for
// tab, "," and "|", or the administrator's own text for Other (read by the
// splitter's rules: its first character, or "^" and a letter for a control
// character; ";," uses ";"). Empty for Other with no text.
QString importSeparator(ImportDelimiter delimiter, const QString &other);

// A field that names its column rather than holding an address: see above.
bool looksLikeColumnTitle(const QString &field);

class UserImportFile
{
public:
    // Larger files are refused rather than read whole into memory.
    static constexpr qint64 MaxBytes = qint64(256) * 1024 * 1024;

    // Reads and decodes the file (UTF-8, or UTF-16/32 with a byte-order mark;
    // bytes that are not UTF-8 are read as Latin-1). A file holding a NUL byte
    // is not text. A failure gives the reason and keeps the lines read
    // before.
    Result<> load(const QString &path);
    const QStringList &lines() const { return m_lines; }
    void setLines(const QStringList &lines) { m_lines = lines; }

    // Cuts text at CR LF, CR or LF; a break at the very end adds no empty line.
    static QStringList splitLines(const QString &text);

    // The fields of the sample line (line 0, or line 1 when the first is
    // ignored); empty when there is no such line or no separator.
    QStringList sampleFields(const QString &separator, bool ignoreFirstLine) const;

private:
    QStringList m_lines;
};

struct UserImportOptions {
    QString separator = QStringLiteral(",");
    int fieldNumber = 1; // 1 = the first field of a line
    bool ignoreFirstLine = false;
    int level = 1;
    QString mode = mailformat::Html; // as stored in `users`.`mode`
    bool subscribe = false;
};

struct ImportedUser {
    QString email;
    int level = 1;
    QString mode;
};

struct UserImportResult {
    int linesExamined = 0; // every line of the file, an ignored first line included
    int newRecords = 0;
    int emptyAddresses = 0; // lines skipped because the chosen field was empty
    // Lines skipped because the field (blanks around it removed) is not one
    // valid address: "Line <n>: "<field>" (<why>)".
    QStringList refused;
    QList<ImportedUser> testRows; // test runs only: what would have been added
    QString headerRow;            // the first line's field, when taken for a column title
    QStringList notes;            // lines read otherwise than asked (a quote never closed)
    bool test = false;            // a test run: nothing was added
    QString error;                // set when a row was refused; rows before it were kept
    bool ok() const { return error.isEmpty(); }
};

class UserImport
{
public:
    // Progress is reported (and the window may handle its events) every this many lines.
    static constexpr int ProgressInterval = 500;
    using Progress = std::function<void(int done, int total)>;

    // Walks the lines from the first (or the second when the first is
    // ignored). An address already in `users` (looked up by its `email` index,
    // case ignored as the index does) is skipped. A test adds nothing and lists
    // every new address, so one address twice in a file is listed twice; an
    // import adds it once. A line whose chosen field is empty is skipped: the
    // table cannot hold a member without an address. A field that is not one
    // valid address is skipped and named in the result; the import goes on.
    static UserImportResult run(Tdm &dm, const QStringList &lines, const UserImportOptions &options,
                                bool test, const Clock &clock, const Progress &progress = {});

    // "Import complete.\r\n\r\n<n> records examined.\r\n<m> new records imported."
    // For a test: "Test complete: <m> records would be imported.\r\n\r\n<n>
    // records examined." Then the header row and the refused lines, if any.
    static QString completeMessage(const UserImportResult &result);
};

} // namespace qp
