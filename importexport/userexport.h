// UserExport: writes the member list as the user page shows it (its current
// row order, its visible columns in display order) to a delimited text file or
// an XML data packet. No widgets: it reads any QAbstractItemModel.
//
// Owns nothing; reads the model by index, so the list's current row and
// selection never move. Files are written through writeFileAtomically: a failure
// (cannot create, disk full) leaves any earlier file of that name untouched
// and returns the reason.
//
// CSV: one line per row, no heading line; each field is followed by the
// separator (so every line ends with one) and enclosed in double quotes only
// when it holds the separator (quotes inside are not doubled); lines end CR LF;
// UTF-8 without a byte-order mark.
//
// XML: <DATAPACKET Version="1.0"> with METADATA/FIELDS/FIELD (ATTRNAME,
// FIELDTYPE, WIDTH) and ROWDATA/ROW, UTF-8, indented. Column titles become
// attribute names by encodeXmlName(); ATTRNAME holds the same encoded name so
// each FIELD names its ROW attribute, and decodeXmlName() gives the title back.
// Characters XML 1.0 cannot carry (control characters other than tab, CR and
// LF) are left out of values.
#pragma once

#include "common/result.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

class QAbstractItemModel;

namespace qp
{

// What the user page shows: its model, the visible columns (model column
// numbers) in display order, and their widths in pixels (missing widths are
// taken from the header's size hint, else DefaultWidth).
struct UserListView {
    static constexpr int DefaultWidth = 64;
    const QAbstractItemModel *model = nullptr;
    QList<int> columns;
    QList<int> widths;
};

enum class ExportFieldType { String, Smallint, Boolean, DateTime };

struct ExportColumn {
    int modelColumn = 0;
    QString title; // the header's text
    QString field; // the `users` field it shows; empty when unknown
    ExportFieldType type = ExportFieldType::String;
    int width = UserListView::DefaultWidth;
};

class UserExport
{
public:
    // The columns to export. A column's field is the header's Qt::UserRole
    // value when set, else the field its title names (the list's titles
    // "E-Mail" ... "Mode", or the field's own name as a plain SQL model shows).
    static QList<ExportColumn> columns(const UserListView &view);
    static QString fieldTypeName(ExportFieldType type); // "String", "Smallint", "Boolean", "DateTime"
    // The text the list shows for a value: booleans "True"/"False", dates in
    // the regional short date and long time (qp::dateTimeText; a stored
    // "yyyy-MM-ddTHH:mm:ss" text is converted), numbers in decimal, nothing
    // for an empty field.
    static QString fieldText(const QVariant &value, ExportFieldType type);

    // "Comma", "Pipe", "Semicolon", "Tab", case ignored.
    static std::optional<QChar> csvSeparator(const QString &name);

    static Result<> writeCsv(const UserListView &view, const QString &fileName, QChar separator);
    static Result<> writeXml(const UserListView &view, const QString &fileName);

    // Title <-> XML name. Every character that may not stand at its place in
    // an XML name (blank, apostrophe, ":", a digit or "-" first, ...) is
    // written "_xHHHH_" with its UTF-16 code in upper-case hex; an "_" that
    // starts "_x" in the title is itself written "_x005F_"; an empty title is
    // "_x_". "First rec'd date" -> "First_x0020_rec_x0027_d_x0020_date";
    // "E-Mail" stays. decodeXmlName(encodeXmlName(t)) == t for every t.
    static QString encodeXmlName(const QString &title);
    static QString decodeXmlName(const QString &name);
};

} // namespace qp
