/*
 * Turns a delimited text file into new rows of the member table. UserImportFile::load decodes the
 * bytes and keeps the text as lines; sampleFields and UserImport::run then read those lines
 * through CsvReader with a separator that importSeparator can supply. The run passes each chosen
 * field through trimming, validation, respelling and a lookup among known keys before it adds a
 * row. It gathers counts, refusals and any store error in a UserImportResult, from which
 * completeMessage builds the closing text.
 */
#include "importexport/userimport.h"

#include "common/clock.h"
#include "common/textutil.h"
#include "engine/addresscheck.h"
#include "importexport/csvreader.h"
#include "importexport/importexporttexts.h"
#include "store/dmunit.h"
#include "store/tabledefs.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <optional>

namespace qp
{

QString importSeparator(ImportDelimiter delimiter, const QString &other)
{
    switch (delimiter) {
    case ImportDelimiter::Tab:
        return QStringLiteral("^I");
    case ImportDelimiter::Comma:
        return QStringLiteral(",");
    case ImportDelimiter::Pipe:
        return QStringLiteral("|");
    case ImportDelimiter::Other:
        // Other leaves the switch and returns the caller's text unchanged, even when it is empty.
        break;
    }
    return other;
}

// The lines are replaced only in the last step, after every check has passed; that is how a failed
// load keeps the earlier ones.
Result<> UserImportFile::load(const QString &path)
{
    auto fail = [&](const QString &why) -> Result<> {
        return failure(QStringLiteral("The file \"%1\" cannot be imported: %2").arg(path, why));
    };
    const QFileInfo info(path);
    if (!info.exists())
        return fail(QStringLiteral("it does not exist."));
    if (info.isDir())
        return fail(QStringLiteral("it is a folder."));
    // Tested before the file is opened, so an oversized file costs no memory.
    if (info.size() > MaxBytes)
        return fail(QStringLiteral("it is larger than %1 MB.").arg(MaxBytes / (1024 * 1024)));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString() + QLatin1Char('.'));
    const QByteArray bytes = f.readAll();
    // readAll returns whatever it got before an error, so without this test a file read in part
    // would pass for a whole one.
    if (f.error() != QFileDevice::NoError)
        return fail(f.errorString() + QLatin1Char('.'));

    QString text;
    const auto bom = QStringConverter::encodingForData(bytes);
    // UTF-16 and UTF-32 text normally contains zero bytes, so the raw NUL test belongs only to the
    // other branch, which also takes UTF-8 with a mark.
    if (bom && *bom != QStringConverter::Utf8) {
        QStringDecoder decode(*bom);
        text = decode(bytes);
        if (decode.hasError())
            return fail(QStringLiteral("it is not a text file."));
    } else {
        if (bytes.contains('\0'))
            return fail(QStringLiteral("it is not a text file."));
        QStringDecoder utf8(QStringConverter::Utf8);
        text = utf8(bytes);
        // Lists from older tools are often in a single-byte code page.
        if (utf8.hasError())
            text = QString::fromLatin1(bytes);
    }
    // A mark left at the front would become part of the first field and spoil its address or
    // title.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // For UTF-16 and UTF-32 this is the only NUL test, made on decoded characters instead of
    // bytes.
    if (text.contains(QChar(0)))
        return fail(QStringLiteral("it is not a text file."));
    m_lines = splitLines(text);
    return {};
}

QStringList UserImportFile::splitLines(const QString &text)
{
    return answerLines(text); // the same rule, one implementation
}

QStringList UserImportFile::sampleFields(const QString &separator, bool ignoreFirstLine) const
{
    const int sample = ignoreFirstLine ? 1 : 0;
    if (separator.isEmpty() || sample >= m_lines.size())
        return {};
    // Reading starts at the sample line, but a quoted field may carry the record on into the lines
    // after it.
    CsvReader reader(m_lines, separator, sample);
    reader.next();
    return reader.fields();
}

bool looksLikeColumnTitle(const QString &field)
{
    // A title names the column ("email", "E-Mail", "Address", "Mail
    // address"): words only, no "@", and one of them about mail or address.
    if (field.size() > 40 || field.contains(QLatin1Char('@')))
        return false;
    // "E-Mail" passes this loop, while "email;name" fails at the semicolon, a sign that the line
    // was not cut at its real separator.
    for (const QChar c : field) {
        if (!c.isLetterOrNumber() && c != u' ' && c != u'-' && c != u'_' && c != u'.')
            return false;
    }
    const QString lower = field.toLower();
    return lower.contains(QLatin1String("mail")) || lower.contains(QLatin1String("addr")) ||
           lower.contains(QLatin1String("adr")) || lower.contains(QLatin1String("courriel"));
}

UserImportResult UserImport::run(Tdm &dm, const QStringList &lines, const UserImportOptions &options,
                                 bool test, const Clock &clock, const Progress &progress)
{
    UserImportResult result;
    result.linesExamined = int(lines.size());
    Table &users = dm.users();
    result.test = test;
    const int total = int(lines.size());
    const int first = options.ignoreFirstLine ? 1 : 0;

    // One transaction for the whole file: a hundred thousand rows each in a
    // transaction of its own would take minutes of disk syncs.
    std::optional<Transaction> transaction;
    if (!test)
        transaction.emplace(dm);
    // Declared outside the try block so that the handler can name the line reached. It counts from
    // 0; messages show i + 1.
    int i = first;
    qint64 lastRow = 0;
    try {
        // One prepared INSERT for every new member: the options' values are
        // bound once, the address and the time per row.
        enum { Email, Level, Mode, Subscribed, FirstReceived, Repeats };
        std::optional<Table::Inserter> insert;
        if (!test) {
            insert.emplace(users, QStringList{field::Email, field::Level, field::Mode, field::Subscribed,
                                              field::FirstRecdDate, field::Repeats});
            insert->set(Level, options.level);
            insert->set(Mode, options.mode);
            insert->set(Subscribed, options.subscribe);
            insert->set(Repeats, 0);
        }
        bool stamped = false;
        qint64 stampSecond = 0;
        // The known members' keys, read with one SELECT.
        QSet<QString> known = users.keys();
        CsvReader reader(lines, options.separator, first);
        int nextProgress = first;
        while (reader.next()) {
            i = reader.line();
            if (progress && i >= nextProgress) {
                progress(i, total);
                // Steps are counted from the first line read, even when records span several
                // lines. With first = 1 and i = 730, 729 % 500 is 229, so the next report is due
                // at 730 - 229 + 500 = 1001.
                nextProgress = i - (i - first) % ProgressInterval + ProgressInterval;
            }
            if (reader.unterminated())
                result.notes << ietexts::unclosedQuote(i + 1);
            // Blanks around the field are the file's layout, not the address.
            QString address = reader.field(options.fieldNumber).trimmed();
            if (address.isEmpty()) {
                ++result.emptyAddresses;
                continue;
            }
            const QString problem = addressProblem(address);
            // Only line index 0 can be a header, so the same word further down is refused like any
            // other bad field. With the first line ignored, reading starts at 1 and this never
            // applies.
            if (!problem.isEmpty() && i == 0 && looksLikeColumnTitle(address)) {
                result.headerRow = address;
                continue;
            }
            if (!problem.isEmpty()) {
                // Address and problem go into one arg call, so a "%3" inside the address is not
                // taken for a placeholder.
                result.refused << QStringLiteral("Line %1: \"%2\" (%3)").arg(i + 1).arg(address, problem);
                continue;
            }
            // One spelling for an international domain: see addresscheck.h.
            address = storedAddress(address);
            // The key is made from the stored spelling, so it must follow storedAddress to match
            // the keys already in the table.
            const QString key = users.keyForm(address);
            if (known.contains(key))
                continue;
            // A test has to leave the loop body here, because its inserter was never created.
            if (test) {
                ++result.newRecords;
                result.testRows.append({address, options.level, options.mode});
                continue;
            }
            if (lastRow == 0 && users.isEditing())
                users.post(); // an edit under way is posted first, as append() does
            insert->set(Email, address);
            // The stored time has whole seconds: the local time is made and
            // converted again only when the second changes.
            if (!stamped || clock.msecsSinceEpoch() / 1000 != stampSecond) {
                const QDateTime now = clock.now();
                insert->set(FirstReceived, now);
                // Taken from the bound time itself, not from the earlier clock reading, so the two
                // agree even if the second changes in between.
                stampSecond = now.toSecsSinceEpoch();
                stamped = true;
            }
            // The count and the known keys change only after add returns, so a row that throws is
            // not counted.
            lastRow = insert->add();
            ++result.newRecords;
            known.insert(key);
        }
        // The inserter is ended before the commit. After an exception, unwinding has already ended
        // it when the handler commits.
        insert.reset();
        if (transaction)
            transaction->commit();
        // The last member added becomes the current row, as after a post.
        if (lastRow > 0)
            users.gotoRowId(lastRow);
    } catch (const StoreError &e) {
        result.error = QStringLiteral("Import stopped at line %1: %2").arg(i + 1).arg(e.message());
        if (transaction) {
            try {
                transaction->commit();
                if (lastRow > 0)
                    users.gotoRowId(lastRow);
            } catch (const StoreError &c) {
                result.newRecords = 0;
                result.error += QStringLiteral("\r\nNothing was imported: ") + c.message();
            }
        }
    }
    // Also reached after a store error, so a full bar does not mean success; the result's error
    // tells.
    if (progress)
        progress(total, total);
    return result;
}

// Neither the error nor the number of empty addresses appears in this text; a caller reads them
// from the result.
QString UserImport::completeMessage(const UserImportResult &result)
{
    QString text = result.test ? ietexts::testComplete(result.newRecords, result.linesExamined)
                               : ietexts::ImportComplete + QString::number(result.linesExamined) +
                                     ietexts::RecordsExamined + QStringLiteral("\r\n") +
                                     QString::number(result.newRecords) + ietexts::NewRecordsImported;
    if (!result.headerRow.isEmpty())
        text += ietexts::headerRowSkipped(result.headerRow);
    for (const QString &note : result.notes)
        text += QStringLiteral("\r\n\r\n") + note;
    if (!result.refused.isEmpty()) {
        text +=
            QStringLiteral("\r\n\r\n%1 lines were not imported; their field is not one valid e-mail address:")
                .arg(result.refused.size());
        // The heading gives the full count, but the list is capped: 23 refusals show 20 lines and
        // "... and 3 more."
        constexpr int shown = 20;
        for (qsizetype i = 0; i < result.refused.size() && i < shown; ++i)
            text += QStringLiteral("\r\n") + result.refused[i];
        if (result.refused.size() > shown)
            text += QStringLiteral("\r\n... and %1 more.").arg(result.refused.size() - shown);
    }
    return text;
}

} // namespace qp
