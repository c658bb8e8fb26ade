/*
 * Turns the rows and columns of a list view's model into a delimited text or an XML packet. Both
 * writers first ask columns() for titles, field types and widths, then load all rows of a lazy
 * model, then pass each value through a ColumnTexts object kept per column, which formats it with
 * fieldText(). The whole output is built in memory and handed to writeFileAtomically() in one
 * piece. encodeXmlName() and decodeXmlName() are a pair and have to be changed together.
 */
#include "importexport/userexport.h"
#include "common/atomicfile.h"

#include "common/datetimetext.h"
#include "importexport/importexporttexts.h"
#include "store/confirmstore.h"

#include <QAbstractItemModel>
#include <QSize>
#include <QXmlStreamWriter>

namespace qp
{

namespace
{

// Links a column title to its field name and type. The title is held by address, so setting up the
// table does not depend on the text object being constructed already.
struct FieldInfo {
    const QString *title;
    const char *field;
    ExportFieldType type;
};

// A column that matches no entry is still exported, as a String with an empty field name.
const FieldInfo UserFields[] = {
    {&ietexts::TitleEmail, "email", ExportFieldType::String},
    {&ietexts::TitleSubscribed, "subscribed", ExportFieldType::Boolean},
    {&ietexts::TitleLevel, "level", ExportFieldType::Smallint},
    {&ietexts::TitleFirstRecd, "firstrecddate", ExportFieldType::DateTime},
    {&ietexts::TitleLastRecd, "lastrecddate", ExportFieldType::DateTime},
    {&ietexts::TitleLastCommand, "lastcommand", ExportFieldType::String},
    {&ietexts::TitleMode, "mode", ExportFieldType::String},
};

const FieldInfo *fieldByName(const QString &name)
{
    for (const FieldInfo &f : UserFields)
        if (name.compare(QLatin1String(f.field), Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

// The title must match exactly, while the fallback to the field name ignores case: "EMAIL" is
// found as a name, not as a title.
const FieldInfo *fieldByTitle(const QString &title)
{
    for (const FieldInfo &f : UserFields)
        if (title == *f.title)
            return &f;
    return fieldByName(title);
}

// A lazily filled model (QSqlQueryModel) holds only the rows fetched so far;
// fetching the rest changes what is loaded, not what the model shows.
void fetchAll(const QAbstractItemModel *model)
{
    // fetchMore() is not const, but the view holds a const model. The row count must be read after
    // this loop, or rows not fetched yet would be missing from the export.
    auto *m = const_cast<QAbstractItemModel *>(model);
    while (m->canFetchMore(QModelIndex()))
        m->fetchMore(QModelIndex());
}

// Works on single UTF-16 units. Surrogates pass, so a character beyond the basic plane keeps both
// its halves; 0x0B is dropped while 0x09 stays.
bool isXmlChar(char16_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

QString xmlSafe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (isXmlChar(c.unicode()))
            out += c;
    return out;
}

// A colon is not accepted although XML allows it, because it would be read as a namespace prefix;
// encodeXmlName() escapes it.
bool isNameStart(QChar c)
{
    return c == QLatin1Char('_') || (c.isLetter() && !c.isSurrogate());
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c.isLetterOrNumber() && !c.isSurrogate()) || c == QLatin1Char('-') ||
           c == QLatin1Char('.');
}

// Only ASCII digits and letters count. Lower case is accepted too, though encodeXmlName() writes
// upper case.
bool isHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// fieldText() for every row of one column. A list imported at one time holds
// the same date in row after row, and turning a stored date into the
// regional text is the costly part of an export: the text of the row before
// is reused while the stored value is the same.
class ColumnTexts
{
public:
    // Masking is decided once per column, by the field and not by the title shown.
    explicit ColumnTexts(const ExportColumn &column)
        : m_type(column.type),
          m_masked(column.field.compare(QLatin1String("lastcommand"), Qt::CaseInsensitive) == 0)
    {
    }
    QString text(const QVariant &value)
    {
        // A confirmation reply's code is kept out of the file as out of the log.
        if (m_masked)
            return ConfirmStore::maskedTokenInSubject(UserExport::fieldText(value, m_type));
        if (m_type != ExportFieldType::DateTime)
            return UserExport::fieldText(value, m_type);
        // The type is compared as well because QVariant can treat numbers of different types as
        // equal, while fieldText() formats by type.
        if (!m_last || value.typeId() != m_last->typeId() || value != *m_last) {
            m_text = UserExport::fieldText(value, m_type);
            m_last = value;
        }
        return m_text;
    }

private:
    ExportFieldType m_type;
    bool m_masked = false;
    // Unset until the first row, which keeps "nothing formatted yet" apart from a first value that
    // is null.
    std::optional<QVariant> m_last;
    QString m_text;
};

QString fileError(const QString &fileName, const QString &why)
{
    return QStringLiteral("Cannot write \"%1\": %2").arg(fileName, why);
}

} // namespace

// Keeps the order of view.columns; the writers rely on the position in this list to match names
// and texts to columns.
QList<ExportColumn> UserExport::columns(const UserListView &view)
{
    QList<ExportColumn> out;
    if (!view.model)
        return out;
    for (int i = 0; i < view.columns.size(); ++i) {
        ExportColumn c;
        c.modelColumn = view.columns[i];
        c.title = view.model->headerData(c.modelColumn, Qt::Horizontal, Qt::DisplayRole).toString();
        const QVariant named = view.model->headerData(c.modelColumn, Qt::Horizontal, Qt::UserRole);
        // A name given under UserRole is final: if it is unknown, the title is not tried and the
        // column stays a String.
        const FieldInfo *f = named.isValid() ? fieldByName(named.toString()) : fieldByTitle(c.title);
        if (f) {
            c.field = QLatin1String(f->field);
            c.type = f->type;
        }
        // The widths list may be shorter than the columns, and a width of 0 counts as missing.
        // With widths 120 and 0, the first column gets 120 and the second its header hint, or 64
        // when there is no hint.
        if (i < view.widths.size() && view.widths[i] > 0) {
            c.width = view.widths[i];
        } else {
            const QSize hint =
                view.model->headerData(c.modelColumn, Qt::Horizontal, Qt::SizeHintRole).toSize();
            if (hint.width() > 0)
                c.width = hint.width();
        }
        out << c;
    }
    return out;
}

QString UserExport::fieldTypeName(ExportFieldType type)
{
    switch (type) {
    case ExportFieldType::String:
        return QStringLiteral("String");
    case ExportFieldType::Smallint:
        return QStringLiteral("Smallint");
    case ExportFieldType::Boolean:
        return QStringLiteral("Boolean");
    case ExportFieldType::DateTime:
        return QStringLiteral("DateTime");
    }
    return QStringLiteral("String");
}

// Depends on the type the model delivers as well as on the field type, since the same field may
// arrive as a number, a date or plain text. Text that does not fit the field type is returned as
// it is rather than dropped.
QString UserExport::fieldText(const QVariant &value, ExportFieldType type)
{
    if (!value.isValid() || value.isNull())
        return QString();
    const int id = value.typeId();
    const bool numeric = id == QMetaType::Int || id == QMetaType::LongLong || id == QMetaType::UInt ||
                         id == QMetaType::ULongLong || id == QMetaType::Double || id == QMetaType::Short ||
                         id == QMetaType::UShort || id == QMetaType::Char || id == QMetaType::UChar ||
                         id == QMetaType::SChar;
    switch (type) {
    case ExportFieldType::Boolean: {
        // Any number other than 0 is True, so -1 reads the same here as in the text form below.
        if (id == QMetaType::Bool || numeric)
            return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        const QString s = value.toString();
        // Trimmed and lowered for the comparison only: " TRUE " gives "True", while "yes" is not
        // known and comes back unchanged.
        const QString l = s.trimmed().toLower();
        if (l == QLatin1String("true") || l == QLatin1String("1") || l == QLatin1String("-1"))
            return QStringLiteral("True");
        if (l == QLatin1String("false") || l == QLatin1String("0"))
            return QStringLiteral("False");
        return s;
    }
    case ExportFieldType::DateTime: {
        if (id == QMetaType::QDateTime)
            return dateTimeText(value.toDateTime());
        // A date without a time is shown as midnight of that day.
        if (id == QMetaType::QDate)
            return dateTimeText(QDateTime(value.toDate(), QTime(0, 0, 0)));
        const QString s = value.toString();
        // "2024-03-05T14:07:09" parses and is shown in the regional form; text that is no ISO date
        // is kept as stored.
        const QDateTime stored = QDateTime::fromString(s, Qt::ISODate);
        return stored.isValid() ? dateTimeText(stored) : s;
    }
    case ExportFieldType::Smallint:
        if (numeric)
            return QString::number(value.toLongLong());
        return value.toString();
    case ExportFieldType::String:
        break;
    }
    return value.toString();
}

// An unknown name gives no value instead of a default, so the caller has to handle that case.
std::optional<QChar> UserExport::csvSeparator(const QString &name)
{
    if (name.compare(ietexts::DelimComma, Qt::CaseInsensitive) == 0)
        return QLatin1Char(',');
    if (name.compare(ietexts::DelimPipe, Qt::CaseInsensitive) == 0)
        return QLatin1Char('|');
    if (name.compare(ietexts::DelimSemicolon, Qt::CaseInsensitive) == 0)
        return QLatin1Char(';');
    if (name.compare(ietexts::DelimTab, Qt::CaseInsensitive) == 0)
        return QLatin1Char('\t');
    return std::nullopt;
}

// With the comma, the texts x, 1 and HTML give the line x,1,HTML, and a text such as a,b is put in
// double quotes. Without a model there are no columns and no rows, and an empty file is written.
Result<> UserExport::writeCsv(const UserListView &view, const QString &fileName, QChar separator)
{
    const QList<ExportColumn> cols = columns(view);
    if (view.model)
        fetchAll(view.model);
    const int rows = view.model ? view.model->rowCount() : 0;
    // Parallel to cols, one object per column, because each remembers the last date of its own
    // column.
    QList<ColumnTexts> texts;
    for (const ExportColumn &c : cols)
        texts.append(ColumnTexts(c));
    QString line;
    QByteArray bytes;
    for (int r = 0; r < rows; ++r) {
        // Only empties the text; the string is used again for the next row.
        line.clear();
        for (qsizetype i = 0; i < cols.size(); ++i) {
            const ExportColumn &c = cols[i];
            const QString text = texts[i].text(view.model->data(view.model->index(r, c.modelColumn)));
            if (text.contains(separator))
                line += QLatin1Char('"') + text + QLatin1Char('"');
            else
                line += text;
            line += separator;
        }
        line += QLatin1String("\r\n");
        bytes += line.toUtf8();
    }
    // Nothing touches the target before this point, so the file is replaced only by a complete
    // export.
    if (const Result<> written = writeFileAtomically(fileName, bytes); !written)
        return failure(fileError(fileName, written.error()));
    return {};
}

// Titles are encoded once up front, since every row repeats them as attribute names. The names,
// texts and cols lists share one index.
Result<> UserExport::writeXml(const UserListView &view, const QString &fileName)
{
    const QList<ExportColumn> cols = columns(view);
    QStringList names;
    for (const ExportColumn &c : cols)
        names << encodeXmlName(c.title);
    if (view.model)
        fetchAll(view.model);
    const int rows = view.model ? view.model->rowCount() : 0;

    QList<ColumnTexts> texts;
    for (const ExportColumn &c : cols)
        texts.append(ColumnTexts(c));

    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument(QStringLiteral("1.0"), true);
    xml.writeStartElement(QStringLiteral("DATAPACKET"));
    xml.writeAttribute(QStringLiteral("Version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("METADATA"));
    xml.writeStartElement(QStringLiteral("FIELDS"));
    for (int i = 0; i < cols.size(); ++i) {
        // An empty element takes the attributes written next and is closed by whatever follows, so
        // it needs no end call of its own.
        xml.writeEmptyElement(QStringLiteral("FIELD"));
        // The column's title as it reads; the rows' attribute names are its
        // encoded form (an attribute name cannot hold blanks or quotes).
        xml.writeAttribute(QStringLiteral("ATTRNAME"), cols[i].title);
        xml.writeAttribute(QStringLiteral("FIELDTYPE"), fieldTypeName(cols[i].type));
        xml.writeAttribute(QStringLiteral("WIDTH"), QString::number(cols[i].width));
    }
    xml.writeEndElement(); // FIELDS
    xml.writeEndElement(); // METADATA
    xml.writeStartElement(QStringLiteral("ROWDATA"));
    for (int r = 0; r < rows && !xml.hasError(); ++r) {
        xml.writeEmptyElement(QStringLiteral("ROW"));
        // xmlSafe() comes last, after formatting and masking, so it filters exactly the text that
        // goes into the attribute.
        for (int i = 0; i < cols.size(); ++i)
            xml.writeAttribute(names[i], xmlSafe(texts[i].text(
                                             view.model->data(view.model->index(r, cols[i].modelColumn)))));
    }
    xml.writeEndElement(); // ROWDATA
    xml.writeEndElement(); // DATAPACKET
    xml.writeEndDocument();
    // Checked before the file is written, so a broken document does not replace an earlier export.
    if (xml.hasError())
        return failure(fileError(fileName, QStringLiteral("the XML could not be written")));
    if (const Result<> written = writeFileAtomically(fileName, bytes); !written)
        return failure(fileError(fileName, written.error()));
    return {};
}

// Goes unit by unit: "1_x" becomes "_x0031__x005F_x", as a digit may not stand first and "_x"
// would look like an escape. A character outside the basic plane becomes two escapes, one for each
// surrogate.
QString UserExport::encodeXmlName(const QString &title)
{
    // Cannot clash with a real title: the title "_x_" has its first underscore escaped and becomes
    // "_x005F_x_".
    if (title.isEmpty())
        return QStringLiteral("_x_");
    QString out;
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title[i];
        const bool escapeUnderscore =
            c == QLatin1Char('_') && i + 1 < title.size() && title[i + 1] == QLatin1Char('x');
        const bool valid = i == 0 ? isNameStart(c) : isNameChar(c);
        if (valid && !escapeUnderscore)
            out += c;
        else
            out += QLatin1String("_x") +
                   QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
                   QLatin1Char('_');
    }
    return out;
}

// Undoes encodeXmlName(). Only a complete escape is converted; something like "_x12_" is copied as
// it stands.
QString UserExport::decodeXmlName(const QString &name)
{
    if (name == QLatin1String("_x_"))
        return QString();
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // An escape is seven characters long, so the last one is at i + 6; the length is tested
        // before those positions are read.
        if (name[i] == QLatin1Char('_') && i + 6 < name.size() && name[i + 1] == QLatin1Char('x') &&
            isHex(name[i + 2]) && isHex(name[i + 3]) && isHex(name[i + 4]) && isHex(name[i + 5]) &&
            name[i + 6] == QLatin1Char('_')) {
            out += QChar(char16_t(name.mid(i + 2, 4).toUShort(nullptr, 16)));
            // With the loop's own step this passes all seven characters, so the closing underscore
            // is not taken as the start of another escape.
            i += 6;
        } else {
            out += name[i];
        }
    }
    return out;
}

} // namespace qp
