// Member export: the CSV and XML files byte for byte from a model like the
// user page's, column titles as XML names, write failures, an export read back
// by the import, and the "User List Export" window with scripted boxes.
#include "common/clock.h"
#include "common/datetimetext.h"
#include "importexport/exportuserunit.h"
#include "importexport/userexport.h"
#include "importexport/userimport.h"
#include "store/dmunit.h"
#include "support/qtprint.h"
#include "support/resultcheck.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QStandardItemModel>
#include <QTimer>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace
{

using qp::UserExport;
using qp::UserListView;

// The position in this list is the column number used in UserListView::columns throughout: 0 is
// the address, 2 the level, 3 and 4 the two dates, 5 the last command and 6 the mode.
const QStringList Titles{"E-Mail",          "Subscribed",   "Level", "First rec'd date",
                         "Last rec'd date", "Last Command", "Mode"};
// A fixed time keeps the expected bytes the same on every run. Where it is exported, the expected
// text is made with dateTimeText.
const QDateTime First(QDate(2024, 1, 2), QTime(9, 5, 7));

// The defaults let a test name just the fields it is about. An invalid QVariant as a date stands
// for a member without one and is exported as an empty field.
struct Member {
    Member(QString e, bool s = true, int l = 1, QVariant f = First, QVariant la = {}, QString c = {},
           QString m = QStringLiteral("HTML"))
        : email(std::move(e)), subscribed(s), level(l), first(std::move(f)), last(std::move(la)),
          lastCommand(std::move(c)), mode(std::move(m))
    {
    }
    QString email;
    bool subscribed;
    int level;
    QVariant first;
    QVariant last;
    QString lastCommand;
    QString mode;
};

// The user page's model as the window shows it: one row per member, the seven
// columns in their initial order, typed values.
std::unique_ptr<QStandardItemModel> listModel(const QList<Member> &members)
{
    // Starts with no rows but all seven columns and titles, so even a list without members has
    // columns to export.
    auto m = std::make_unique<QStandardItemModel>(0, int(Titles.size()));
    m->setHorizontalHeaderLabels(Titles);
    for (const Member &u : members) {
        QList<QStandardItem *> row;
        // The value is set through setData so that a bool stays a bool and a date a QDateTime; an
        // item built from a text would hand the export nothing but strings.
        auto item = [](const QVariant &v) {
            auto *i = new QStandardItem;
            i->setData(v, Qt::DisplayRole);
            return i;
        };
        row << item(u.email) << item(u.subscribed) << item(u.level) << item(u.first) << item(u.last)
            << item(u.lastCommand) << item(u.mode);
        // The model takes ownership of the row's items.
        m->appendRow(row);
    }
    return m;
}

// Every column in model order, with no widths given. The view holds a bare pointer, so the model
// has to live as long as the view is used.
UserListView allColumns(const QAbstractItemModel *m)
{
    UserListView v;
    v.model = m;
    for (int c = 0; c < m->columnCount(); ++c)
        v.columns << c;
    return v;
}

class ExportTest : public ::testing::Test
{
protected:
    // Writes the view to out.csv and returns the bytes read back. Each call uses the same name, so
    // a second call in one test replaces the first result. The check inside is an EXPECT because a
    // function that returns a value cannot use ASSERT.
    QByteArray csv(const UserListView &view, QChar sep = QLatin1Char(','))
    {
        const QString path = m_dir.file(QStringLiteral("out.csv"));
        QString error;
        EXPECT_TRUE(qptest::ok(UserExport::writeCsv(view, path, sep), &error)) << error.toStdString();
        return m_dir.readFile(QStringLiteral("out.csv"));
    }

    qptest::TestDir m_dir;
};

TEST_F(ExportTest, EmptyListGivesEmptyCsv)
{
    auto m = listModel({});
    // The CSV has no line of column titles, so a list without members gives zero bytes, yet the
    // file itself is still created.
    EXPECT_EQ(csv(allColumns(m.get())), QByteArray());
    EXPECT_TRUE(QFile::exists(m_dir.file(QStringLiteral("out.csv"))));
}

TEST_F(ExportTest, CsvLineHasEveryFieldFollowedByTheSeparatorAndEndsCrLf)
{
    auto m = listModel({{QStringLiteral("ann@example.org"), true, 3, First, First.addDays(1),
                         QStringLiteral("Get news"), QStringLiteral("Text only")},
                        {QStringLiteral("bob@example.org"), false, 10}});
    // The separator ends every field, the last one too, so each line closes with a comma before CR
    // LF. Bob has neither a last date nor a command: after his first date come that field's own
    // comma and two more for the empty fields, then "HTML,".
    const QByteArray expected = "ann@example.org,True,3," + qp::dateTimeText(First).toUtf8() + ',' +
                                qp::dateTimeText(First.addDays(1)).toUtf8() + ",Get news,Text only,\r\n" +
                                "bob@example.org,False,10," + qp::dateTimeText(First).toUtf8() +
                                ",,,HTML,\r\n";
    EXPECT_EQ(csv(allColumns(m.get())), expected);
}

// line is the whole expected file for one member, with the separator of that case.
struct QuoteCase {
    const char *name;
    QChar separator;
    QByteArray line;
};

class QuoteTest : public ExportTest, public ::testing::WithParamInterface<QuoteCase>
{
};

TEST_P(QuoteTest, QuotesOnlyAroundAFieldHoldingTheSeparator)
{
    // The command holds a comma, a pipe and quotes but neither a semicolon nor a tab, so two of
    // the separators call for quoting and two do not.
    auto m = listModel({{QStringLiteral("a@example.org"), true, 2, QVariant(), QVariant(),
                         QStringLiteral("Get \"a\", b|c"), QStringLiteral("HTML")}});
    UserListView v;
    v.model = m.get();
    // Column 4 is an empty date, which puts two separators in a row after the address.
    v.columns = {0, 4, 5};
    EXPECT_EQ(csv(v, GetParam().separator), GetParam().line);
}

// Quotes are put around the field when it contains the separator in use, not because it contains
// quotes. The inner quotes are written as they are, not doubled, in all four cases.
INSTANTIATE_TEST_SUITE_P(
    Separators, QuoteTest,
    ::testing::Values(QuoteCase{"Comma", QLatin1Char(','), "a@example.org,,\"Get \"a\", b|c\",\r\n"},
                      QuoteCase{"Pipe", QLatin1Char('|'), "a@example.org||\"Get \"a\", b|c\"|\r\n"},
                      QuoteCase{"Semicolon", QLatin1Char(';'), "a@example.org;;Get \"a\", b|c;\r\n"},
                      QuoteCase{"Tab", QLatin1Char('\t'), "a@example.org\t\tGet \"a\", b|c\t\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ExportTest, CommaInLastCommandQuotedWithCommaNotWithPipe)
{
    auto m = listModel({{QStringLiteral("a@example.org"), true, 1, QVariant(), QVariant(),
                         QStringLiteral("Get news, now"), QStringLiteral("HTML")}});
    UserListView v;
    v.model = m.get();
    v.columns = {5};
    // The same view is written twice: the comma inside the text needs quotes when it is also the
    // separator, and none when the pipe is.
    EXPECT_EQ(csv(v, QLatin1Char(',')), QByteArray("\"Get news, now\",\r\n"));
    EXPECT_EQ(csv(v, QLatin1Char('|')), QByteArray("Get news, now|\r\n"));
}

// A member's confirming reply leaves its code in "Last Command"; the file shows
// it masked as the log does, in either format.
TEST_F(ExportTest, ConfirmationCodeInLastCommandIsMaskedInCsvAndXml)
{
    // After the command word, in any case and with or without a colon, each character of the code
    // becomes a star, while the hyphen or blank between its halves and the text after it stay.
    // "Confirmed" is a different word, so what follows it is kept.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("Re: Confirm 7K3Q-9F2M"), QStringLiteral("Re: Confirm ****-****")},
        {QStringLiteral("confirm 7k3q9f2m"), QStringLiteral("confirm ********")},
        {QStringLiteral("Re: CONFIRM: 7K3Q 9F2M thanks"), QStringLiteral("Re: CONFIRM: **** **** thanks")},
        {QStringLiteral("Get news"), QStringLiteral("Get news")},
        {QStringLiteral("Confirmed 7K3Q-9F2M"), QStringLiteral("Confirmed 7K3Q-9F2M")}, // no command word
    };
    QList<Member> members;
    for (const auto &c : cases)
        members << Member(QStringLiteral("a@example.org"), true, 1, QVariant(), QVariant(), c.first);
    auto m = listModel(members);
    UserListView v;
    v.model = m.get();
    v.columns = {5};
    QByteArray expected;
    // One line per member in the order of the table. No text contains a pipe, so none is quoted.
    for (const auto &c : cases)
        expected += c.second.toUtf8() + "|\r\n";
    EXPECT_EQ(csv(v, QLatin1Char('|')), expected);

    const QString path = m_dir.file(QStringLiteral("out.xml"));
    QString error;
    ASSERT_TRUE(qptest::ok(UserExport::writeXml(v, path), &error)) << error.toStdString();
    const QByteArray xml = m_dir.readFile(QStringLiteral("out.xml"));
    // The code occurs in two of the stored commands. One occurrence in the file means that the one
    // after "Confirm" was masked and the one after "Confirmed" kept.
    EXPECT_EQ(xml.count("7K3Q-9F2M"), 1) << xml.constData(); // only in "Confirmed ..."
    EXPECT_FALSE(xml.contains("7k3q9f2m")) << xml.constData();
    EXPECT_FALSE(xml.contains("7K3Q 9F2M")) << xml.constData();
    EXPECT_TRUE(xml.contains("Re: Confirm ****-****")) << xml.constData();
}

TEST_F(ExportTest, FollowsTheListsOrderAndVisibleColumns)
{
    auto m =
        listModel({{QStringLiteral("b@example.org"), true, 5}, {QStringLiteral("a@example.org"), false, 2}});
    // Sorting rearranges the model's own rows, and the export follows the rows as they stand.
    m->sort(0); // the administrator sorted the list by address
    UserListView v;
    v.model = m.get();
    v.columns = {2, 0}; // "Level" moved before "E-Mail", the rest hidden
    EXPECT_EQ(csv(v), QByteArray("2,a@example.org,\r\n5,b@example.org,\r\n"));
}

TEST_F(ExportTest, ExportReplacesAnEarlierFile)
{
    // Longer than the new content on purpose: if the file were overwritten without being cut off,
    // the tail of the old text would show up in the comparison.
    m_dir.writeFile(QStringLiteral("out.csv"), "old content that is longer\r\n");
    auto m = listModel({{QStringLiteral("a@example.org")}});
    UserListView v;
    v.model = m.get();
    v.columns = {0};
    EXPECT_EQ(csv(v), QByteArray("a@example.org,\r\n"));
}

// The same value can read differently depending on the field type, so each case names both.
struct TextCase {
    const char *name;
    QVariant value;
    qp::ExportFieldType type;
    QString text;
};

class FieldTextTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(FieldTextTest, AsTheListShowsIt)
{
    EXPECT_EQ(UserExport::fieldText(GetParam().value, GetParam().type), GetParam().text);
}

using T = qp::ExportFieldType;
// Booleans may come as bool or as a stored 1 or 0, and a null one gives an empty text, not
// "False". Dates may come as a QDateTime, as ISO text or as the text already shown; all three give
// the same result, with 23:00:01 written as 11:00:01 PM. A string is returned untouched, its
// blanks and quotes included, since quoting belongs to the CSV writer.
INSTANTIATE_TEST_SUITE_P(
    Values, FieldTextTest,
    ::testing::Values(
        TextCase{"BoolTrue", true, T::Boolean, "True"}, TextCase{"BoolFalse", false, T::Boolean, "False"},
        TextCase{"StoredOne", 1, T::Boolean, "True"}, TextCase{"StoredZero", 0, T::Boolean, "False"},
        TextCase{"BoolNull", QVariant(), T::Boolean, ""}, TextCase{"Level", 7, T::Smallint, "7"},
        TextCase{"DateTimeValue", QDateTime(QDate(2024, 12, 31), QTime(23, 0, 1)), T::DateTime,
                 "12/31/2024 11:00:01 PM"},
        TextCase{"StoredDateText", QStringLiteral("2024-12-31T23:00:01"), T::DateTime,
                 "12/31/2024 11:00:01 PM"},
        TextCase{"ShownDateText", QStringLiteral("12/31/2024 11:00:01 PM"), T::DateTime,
                 "12/31/2024 11:00:01 PM"},
        TextCase{"EmptyDate", QString(), T::DateTime, ""}, TextCase{"NullDate", QVariant(), T::DateTime, ""},
        TextCase{"StringAsItIs", QStringLiteral(" x,\"y\" "), T::String, " x,\"y\" "}),
    [](const auto &info) { return std::string(info.param.name); });

struct NameCase {
    const char *name;
    QString title;
    QString xmlName;
};

class XmlNameTest : public ::testing::TestWithParam<NameCase>
{
};

// Both directions are checked on each pair, so no two titles of the table may end up with the same
// encoded name.
TEST_P(XmlNameTest, EncodedAndDecodedBack)
{
    EXPECT_EQ(UserExport::encodeXmlName(GetParam().title), GetParam().xmlName);
    EXPECT_EQ(UserExport::decodeXmlName(GetParam().xmlName), GetParam().title);
}

// A character not allowed at its place becomes _xHHHH_ with its code in four hex digits: a blank
// is _x0020_, an apostrophe _x0027_. Digits and hyphens are encoded at the start only. An
// underscore is encoded when an "x" after it could make it look like such an escape, and is plain
// otherwise, as in "a_b". An empty title becomes "_x_", so a title that really is "_x_" has to be
// written as "_x005F_x_" to decode differently.
INSTANTIATE_TEST_SUITE_P(
    Titles, XmlNameTest,
    ::testing::Values(
        NameCase{"HyphenInside", "E-Mail", "E-Mail"},
        NameCase{"BlanksAndApostrophe", "First rec'd date", "First_x0020_rec_x0027_d_x0020_date"},
        NameCase{"DigitFirst", "1st", "_x0031_st"}, NameCase{"HyphenFirst", "-a", "_x002D_a"},
        NameCase{"Colon", "a:b", "a_x003A_b"}, NameCase{"UnderscoreBeforeX", "a_x0020_", "a_x005F_x0020_"},
        NameCase{"PlainUnderscore", "a_b", "a_b"}, NameCase{"Letters", "Stra\u00dfe", "Stra\u00dfe"},
        NameCase{"Empty", "", "_x_"}, NameCase{"LooksLikeEmpty", "_x_", "_x005F_x_"}),
    [](const auto &info) { return std::string(info.param.name); });

// The XML file read back: field metadata and rows as attribute maps.
struct Packet {
    // The two flags tell a section that is present but empty from one that is absent, which the
    // lists alone cannot show.
    QString version;
    QList<QXmlStreamAttributes> fields;
    QList<QXmlStreamAttributes> rows;
    bool hasMetadata = false;
    bool hasRowdata = false;
    QString error;
};

// Collects elements by name wherever they stand, so it does not check how they are nested. A file
// that cannot be opened or parsed is reported in error, which the tests check before they rely on
// the rest.
Packet readPacket(const QString &path)
{
    Packet p;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        p.error = QStringLiteral("cannot open");
        return p;
    }
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        // readNext is what moves the reader on, so it has to be called in every round, also for
        // the end tags and texts skipped here.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString n = xml.name().toString();
        if (n == QLatin1String("DATAPACKET"))
            p.version = xml.attributes().value(QLatin1String("Version")).toString();
        else if (n == QLatin1String("METADATA"))
            p.hasMetadata = true;
        else if (n == QLatin1String("ROWDATA"))
            p.hasRowdata = true;
        else if (n == QLatin1String("FIELD"))
            p.fields << xml.attributes();
        else if (n == QLatin1String("ROW"))
            p.rows << xml.attributes();
    }
    // atEnd is also true after a parse error, so the loop ends the same way for a broken file as
    // for a complete one and the difference is found here.
    if (xml.hasError())
        p.error = xml.errorString();
    return p;
}

TEST_F(ExportTest, EmptyListGivesMetadataAndEmptyRowdata)
{
    auto m = listModel({});
    const QString path = m_dir.file(QStringLiteral("out.xml"));
    QString error;
    ASSERT_TRUE(qptest::ok(UserExport::writeXml(allColumns(m.get()), path), &error)) << error.toStdString();
    const Packet p = readPacket(path);
    EXPECT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    EXPECT_EQ(p.version, QStringLiteral("1.0"));
    EXPECT_TRUE(p.hasMetadata);
    EXPECT_TRUE(p.hasRowdata);
    // The fields are described from the columns, so they are there even though no row is.
    EXPECT_EQ(p.fields.size(), 7);
    EXPECT_TRUE(p.rows.isEmpty());
}

TEST_F(ExportTest, XmlFieldsAndRowsCarryTheVisibleColumns)
{
    // The values contain &, quotes and angle brackets, so they come back intact only if the writer
    // escapes them.
    auto m = listModel({{QStringLiteral("a&b@example.org"), true, 4, First, QVariant(),
                         QStringLiteral("Say \"hi\" <x>"), QStringLiteral("HTML")}});
    UserListView v;
    v.model = m.get();
    // The first date is moved to the front, and the last date and the mode are hidden; fields and
    // rows must both follow this choice.
    v.columns = {3, 0, 1, 2, 5};
    // Widths are matched to columns by position in the view. Two are given for five columns, and
    // the third field is checked for the default of 64.
    v.widths = {120, 200};
    const QString path = m_dir.file(QStringLiteral("out.xml"));
    QString error;
    ASSERT_TRUE(qptest::ok(UserExport::writeXml(v, path), &error)) << error.toStdString();
    const Packet p = readPacket(path);
    ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    ASSERT_EQ(p.fields.size(), 5);
    const QStringList expectNames{"First_x0020_rec_x0027_d_x0020_date", "E-Mail", "Subscribed", "Level",
                                  "Last_x0020_Command"};
    const QStringList expectTypes{"DateTime", "String", "Boolean", "Smallint", "String"};
    // ATTRNAME holds the title as shown; the rows' attributes its encoded name.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p.fields[i].value(QLatin1String("ATTRNAME")).toString(),
                  UserExport::decodeXmlName(expectNames[i]));
        EXPECT_EQ(p.fields[i].value(QLatin1String("FIELDTYPE")).toString(), expectTypes[i]);
    }
    EXPECT_EQ(p.fields[0].value(QLatin1String("WIDTH")).toString(), QStringLiteral("120"));
    EXPECT_EQ(p.fields[1].value(QLatin1String("WIDTH")).toString(), QStringLiteral("200"));
    EXPECT_EQ(p.fields[2].value(QLatin1String("WIDTH")).toString(), QStringLiteral("64"));
    ASSERT_EQ(p.rows.size(), 1);
    const QXmlStreamAttributes &row = p.rows[0];
    // Five attributes for five visible columns: the hidden ones leave no trace in the row.
    EXPECT_EQ(row.size(), 5);
    EXPECT_EQ(row.value(QLatin1String("E-Mail")).toString(), QStringLiteral("a&b@example.org"));
    EXPECT_EQ(row.value(QLatin1String("Subscribed")).toString(), QStringLiteral("True"));
    EXPECT_EQ(row.value(QLatin1String("Level")).toString(), QStringLiteral("4"));
    EXPECT_EQ(row.value(QLatin1String("First_x0020_rec_x0027_d_x0020_date")).toString(),
              qp::dateTimeText(First));
    EXPECT_EQ(row.value(QLatin1String("Last_x0020_Command")).toString(), QStringLiteral("Say \"hi\" <x>"));
    // The loop above gets its expected titles from decodeXmlName, so one of them is also compared
    // with a literal; an error in the decoder could otherwise agree with itself.
    EXPECT_EQ(UserExport::decodeXmlName(expectNames[0]), QStringLiteral("First rec'd date"));
}

TEST_F(ExportTest, ControlCharactersAreLeftOutOfXmlValues)
{
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // the "c" of "char" would become part of it.
    auto m = listModel({{QStringLiteral("a@example.org"), true, 1, QVariant(), QVariant(),
                         QStringLiteral("bad\x01"
                                        "char\ttab"),
                         QStringLiteral("HTML")}});
    UserListView v;
    v.model = m.get();
    v.columns = {5};
    const QString path = m_dir.file(QStringLiteral("out.xml"));
    QString error;
    ASSERT_TRUE(qptest::ok(UserExport::writeXml(v, path), &error));
    const Packet p = readPacket(path);
    ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    ASSERT_EQ(p.rows.size(), 1);
    // XML 1.0 does not allow the character 1 at all, not even as a reference, so it is dropped,
    // and the text around it closes up. A tab is allowed, but a reader turns a bare one in an
    // attribute into a blank, so it survives only when written as a reference.
    EXPECT_EQ(p.rows[0].value(QLatin1String("Last_x0020_Command")).toString(),
              QStringLiteral("badchar\ttab"));
}

TEST_F(ExportTest, FileThatCannotBeCreatedIsAnErrorWithItsReason)
{
    auto m = listModel({{QStringLiteral("a@example.org")}});
    // The folder is missing and the export does not create it, so both writers have to fail.
    const QString path = m_dir.file(QStringLiteral("no such folder/out.csv"));
    QString error;
    EXPECT_FALSE(qptest::ok(UserExport::writeCsv(allColumns(m.get()), path, QLatin1Char(',')), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(qptest::ok(UserExport::writeXml(allColumns(m.get()), path), &error));

    qptest::ScopedScriptedDialogs dialogs;
    // The writers return their error, while exportUserList shows it in a box and returns just
    // false.
    EXPECT_FALSE(qp::exportUserList(allColumns(m.get()), QStringLiteral("csv"), QStringLiteral("comma"), path,
                                    nullptr));
    ASSERT_EQ(dialogs.shown.size(), 1) << "no success message after a failure";
    EXPECT_EQ(dialogs.shown[0].kind, qp::Dialogs::Kind::Error);
    // The heading and the reason follow each other without a blank. The comparison stops there
    // because the rest depends on the path and the system.
    EXPECT_TRUE(dialogs.lastText().startsWith(QStringLiteral("Userlist Export ErrorCannot write")))
        << dialogs.lastText().toStdString();
}

TEST_F(ExportTest, FailedExportLeavesTheEarlierFileWhole)
{
    QDir().mkpath(m_dir.file(QStringLiteral("sub")));
    m_dir.writeFile(QStringLiteral("sub/keep.csv"), "good,\r\n");
    // Without the write right on the folder no file can be created or renamed in it, but keep.csv
    // itself stays writable. An export that opened the old file in place would therefore succeed
    // here and destroy it, which is what this test would catch.
    QFile::setPermissions(m_dir.file(QStringLiteral("sub")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // An account such as root ignores the folder's rights, and the export would then succeed. The
    // probe finds that out by trying to create a file.
    QFile probe(m_dir.file(QStringLiteral("sub/probe")));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        // The rights have to be given back before the test is left, or the temporary directory
        // could not be emptied.
        QFile::setPermissions(m_dir.file(QStringLiteral("sub")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        GTEST_SKIP() << "running with rights that write anywhere";
    }
    auto m = listModel({{QStringLiteral("a@example.org")}});
    QString error;
    // An EXPECT rather than an ASSERT, so that the rights are restored below even if this fails.
    EXPECT_FALSE(
        qptest::ok(UserExport::writeCsv(allColumns(m.get()), m_dir.file(QStringLiteral("sub/keep.csv")),
                                        QLatin1Char(',')),
                   &error));
    QFile::setPermissions(m_dir.file(QStringLiteral("sub")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(m_dir.readFile(QStringLiteral("sub/keep.csv")), QByteArray("good,\r\n"));
}

// format and delimiter are passed as the window's texts; xml says which kind of file must result.
struct SuccessCase {
    const char *name;
    const char *format;
    const char *delimiter;
    const char *message;
    bool xml;
};

class ExportRunTest : public ExportTest, public ::testing::WithParamInterface<SuccessCase>
{
};

TEST_P(ExportRunTest, WritesTheChosenFormatAndSaysSo)
{
    const SuccessCase &c = GetParam();
    auto m = listModel({{QStringLiteral("a@example.org"), true, 2}});
    qptest::ScopedScriptedDialogs dialogs;
    // The name has no extension, so the format can come from nothing but the argument.
    const QString path = m_dir.file(QStringLiteral("out"));
    EXPECT_TRUE(qp::exportUserList(allColumns(m.get()), QString::fromLatin1(c.format),
                                   QString::fromLatin1(c.delimiter), path, nullptr));
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].kind, qp::Dialogs::Kind::Information);
    EXPECT_EQ(dialogs.lastText(), QString::fromLatin1(c.message));
    // An XML file is recognised by its declaration at the very start; a CSV file must not have
    // one.
    EXPECT_EQ(m_dir.readFile(QStringLiteral("out")).startsWith("<?xml"), c.xml);
}

// Format and delimiter names are taken without regard to case. For XML the delimiter is not even
// checked, so an unknown one does no harm.
INSTANTIATE_TEST_SUITE_P(
    Formats, ExportRunTest,
    ::testing::Values(SuccessCase{"Csv", "CSV", "Comma", "CSV Export Successful.", false},
                      SuccessCase{"CsvCaseIgnored", "csv", "tAB", "CSV Export Successful.", false},
                      SuccessCase{"XmlIgnoresTheDelimiter", "XML", "Tab", "XML Export Successful.", true},
                      SuccessCase{"XmlWithUnknownDelimiter", "xml", "nonsense", "XML Export Successful.",
                                  true}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Export and import together, on the real table -------------------------

TEST(ExportImportTest, ExportReadBackByTheImportGivesTheSameMembers)
{
    qptest::TestDir source(true);
    qp::Tdm dm(source.path());
    ASSERT_TRUE(dm.open());
    QSqlQuery q(dm.database());
    // Removes whatever rows the opened table may already hold, so that the first line and the line
    // numbers checked below belong to the four members added here.
    ASSERT_TRUE(q.exec(QStringLiteral("DELETE FROM users")));
    // Besides a plain address: one with a display name and a comma inside the brackets, one with
    // blanks around it, and one with a quoted local part. Together they test whether the writer
    // and the reader agree on where a field ends.
    const QStringList members{"ann@example.org", "Bob <b,ob>@example.org", "  c@example.org ",
                              "\"d\"@example.org"};
    for (const QString &e : members) {
        qp::Table &u = dm.users();
        u.append();
        u.setValue(QStringLiteral("email"), e);
        u.setValue(QStringLiteral("level"), 2);
        u.setValue(QStringLiteral("mode"), QStringLiteral("HTML"));
        u.setValue(QStringLiteral("subscribed"), true);
        u.setValue(QStringLiteral("firstrecddate"), First);
        u.post();
    }
    // A plain SQL model, as a grid over the table would hold it.
    QSqlQueryModel model;
    // The titles of this model are the field names, not the ones the window shows, and its values
    // come straight from the query. The first line checked below must still have "True" and the
    // date in its shown form. Ordering by rowid keeps the members in the order they were added.
    model.setQuery(
        QStringLiteral("SELECT email, subscribed, level, firstrecddate, lastrecddate, lastcommand, mode "
                       "FROM users ORDER BY rowid"),
        dm.database());
    ASSERT_FALSE(model.lastError().isValid()) << model.lastError().text().toStdString();
    const UserListView view = allColumns(&model);
    const QString file = source.file(QStringLiteral("members.txt"));
    QString error;
    // The pipe occurs in none of the addresses, so the comma in the second one needs no quotes.
    ASSERT_TRUE(qptest::ok(UserExport::writeCsv(view, file, QLatin1Char('|')), &error))
        << error.toStdString();
    EXPECT_TRUE(
        source.readFile(QStringLiteral("members.txt"))
            .startsWith("ann@example.org|True|2|" + qp::dateTimeText(First).toUtf8() + "|||HTML|\r\n"));

    qptest::TestDir target(true);
    // A second database in its own directory, so every address read back there must have come
    // through the file.
    qp::Tdm dm2(target.path());
    ASSERT_TRUE(dm2.open());
    QSqlQuery q2(dm2.database());
    ASSERT_TRUE(q2.exec(QStringLiteral("DELETE FROM users")));
    qp::UserImportFile in;
    ASSERT_TRUE(qptest::ok(in.load(file), &error)) << error.toStdString();
    qp::UserImportOptions o;
    // Has to be the separator the file was written with, or the lines would not be split into the
    // same fields.
    o.separator = QStringLiteral("|");
    const auto r = qp::UserImport::run(dm2, in.lines(), o, false, qp::SystemClock::instance());
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    QStringList back;
    ASSERT_TRUE(q2.exec(QStringLiteral("SELECT email FROM users ORDER BY rowid")));
    while (q2.next())
        back << q2.value(0).toString();
    // Every field is read back as written; the import takes only what is one
    // valid address (blanks around it dropped) and names the rest.
    EXPECT_EQ(back, (QStringList{"ann@example.org", "c@example.org", "\"d\"@example.org"}));
    ASSERT_EQ(r.refused.size(), 1);
    EXPECT_TRUE(r.refused[0].startsWith(QStringLiteral("Line 2: \"Bob <b,ob>@example.org\"")))
        << r.refused[0].toStdString();
}

// --- The window ------------------------------------------------------------

class ExportWindowTest : public ::testing::Test
{
protected:
    // Declared before the window, so the scripted boxes are in place when it is built and are
    // still there while it is destroyed.
    qptest::ScopedScriptedDialogs m_dialogs;
    qp::Texportuserunit m_window;
};

TEST_F(ExportWindowTest, OpensWithCsvAndComma)
{
    EXPECT_EQ(m_window.windowTitle(), QStringLiteral("User List Export"));
    EXPECT_EQ(m_window.format(), QStringLiteral("CSV"));
    EXPECT_EQ(m_window.delimiterName(), QStringLiteral("Comma"));
    EXPECT_TRUE(m_window.delimitercombo->isEnabled());
    EXPECT_EQ(m_window.formatcombo->count(), 2);
    EXPECT_EQ(m_window.formatcombo->itemText(0), QStringLiteral("XML"));
    // The order of the entries matters beyond this test: ExportsWhenTheWindowClosesWithOk picks
    // its delimiter by index.
    EXPECT_EQ(m_window.delimitercombo->itemText(3), QStringLiteral("Tab"));
}

TEST_F(ExportWindowTest, DelimiterEnabledExactlyForCsv)
{
    // The typed text is compared with CSV as a whole, ignoring case alone. A trailing blank makes
    // it another text, and an empty field disables the delimiter as XML does.
    const QList<QPair<QString, bool>> cases{
        {"XML", false}, {"csv", true}, {"CsV", true}, {"CSV ", false}, {"", false}};
    for (const auto &c : cases) {
        // No leave event is sent: the delimiter field has to react as soon as the text changes.
        m_window.formatcombo->setEditText(c.first);
        EXPECT_EQ(m_window.delimitercombo->isEnabled(), c.second) << c.first.toStdString();
    }
}

TEST_F(ExportWindowTest, UnknownFormatOrDelimiterIsRefusedOnLeaving)
{
    m_window.formatcombo->setEditText(QStringLiteral("xml"));
    // The exit methods return whether the typed text is a known one. They take small letters too,
    // and a false result comes with an error box.
    EXPECT_TRUE(m_window.formatcomboExit());
    m_window.formatcombo->setEditText(QStringLiteral("PDF"));
    EXPECT_FALSE(m_window.formatcomboExit());
    EXPECT_EQ(m_dialogs.lastText(), QStringLiteral("Error: Export format is an unknown type"));
    EXPECT_EQ(m_dialogs.shown.last().kind, qp::Dialogs::Kind::Error);

    m_window.delimitercombo->setEditText(QStringLiteral("semicolon"));
    EXPECT_TRUE(m_window.delimitercomboExit());
    m_window.delimitercombo->setEditText(QStringLiteral("Colon"));
    EXPECT_FALSE(m_window.delimitercomboExit());
    EXPECT_EQ(m_dialogs.lastText(), QStringLiteral("Error: CSV delimiter is an unknown type"));
}

TEST_F(ExportWindowTest, EmptyFileNameKeepsTheWindowOpen)
{
    m_window.exportbutton->click();
    EXPECT_EQ(m_dialogs.lastText(), QStringLiteral("Invalid file name."));
    // Clicking Export without a name shows the error and does not close the window with OK, so the
    // user can fill in the field.
    EXPECT_NE(m_window.result(), QDialog::Accepted);

    m_window.filenameedit->setText(QStringLiteral("/tmp/x.csv"));
    m_window.exportbutton->click();
    EXPECT_EQ(m_window.result(), QDialog::Accepted);
    // Still the one box from the empty name. exportUserList ends with a box on success and on
    // failure, so the unchanged count also shows that the button merely closes the window and the
    // export is left to the caller.
    EXPECT_EQ(m_dialogs.shown.size(), 1);
}

TEST_F(ExportWindowTest, SelectPutsTheSavePathIntoTheField)
{
    // Takes the place of the user's choice in the save dialog that the button opens.
    m_dialogs.fileNames = {QStringLiteral("/tmp/members.xml")};
    m_window.selectbutton->click();
    EXPECT_EQ(m_window.fileName(), QStringLiteral("/tmp/members.xml"));
}

TEST_F(ExportWindowTest, HelpLeavesTheWindowAndFieldsAsTheyWere)
{
    QStringList topics;
    // The function refers to a local of this test, while the window lives on until the fixture is
    // destroyed, so Help must not be pressed after the test body ends.
    m_window.openHelp = [&](const QString &t) { topics << t; };
    m_window.formatcombo->setEditText(QStringLiteral("XML"));
    m_window.filenameedit->setText(QStringLiteral("/tmp/a.xml"));
    m_window.helpbutton->click();
    EXPECT_EQ(topics, QStringList{"User Export.html"});
    EXPECT_EQ(m_window.format(), QStringLiteral("XML"));
    EXPECT_EQ(m_window.fileName(), QStringLiteral("/tmp/a.xml"));
    EXPECT_NE(m_window.result(), QDialog::Accepted);
}

} // namespace

namespace
{

// Runs once the modal window of the command under test is up.
void whenModalShown(std::function<void(QWidget *)> act)
{
    // A timer of 0 fires as soon as an event loop runs, which here is the loop of the modal
    // window. So this has to be called before the command that opens the window, since that
    // command does not return until the window is closed. For the same reason act must close it;
    // otherwise the test would hang.
    QTimer::singleShot(0, [act = std::move(act)] {
        QWidget *w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        act(w);
    });
}

TEST(ExportCommandTest, ExportsWhenTheWindowClosesWithOk)
{
    qptest::TestDir dir;
    qptest::ScopedScriptedDialogs dialogs;
    auto m = listModel({{QStringLiteral("a@example.org"), true, 2}});
    UserListView v;
    v.model = m.get();
    // Address and level only, to keep the expected line short.
    v.columns = {0, 2};
    const QString path = dir.file(QStringLiteral("list.csv"));
    whenModalShown([path](QWidget *w) {
        auto *window = qobject_cast<qp::Texportuserunit *>(w);
        ASSERT_NE(window, nullptr);
        // Index 2 is the semicolon, as the file's content confirms. Choosing by index also goes
        // through the list itself instead of a typed text.
        window->delimitercombo->setCurrentIndex(2);
        window->filenameedit->setText(path);
        window->exportbutton->click();
    });
    // Returns after the click above has closed the window and the file has been written, so the
    // box and the file can be checked straight away.
    EXPECT_TRUE(qp::showUserExport(v, nullptr, nullptr));
    EXPECT_EQ(dialogs.lastText(), QStringLiteral("CSV Export Successful."));
    EXPECT_EQ(dir.readFile(QStringLiteral("list.csv")), QByteArray("a@example.org;2;\r\n"));
}

TEST(ExportCommandTest, CancelWritesNothing)
{
    qptest::TestDir dir;
    qptest::ScopedScriptedDialogs dialogs;
    auto m = listModel({{QStringLiteral("a@example.org")}});
    const QString path = dir.file(QStringLiteral("list.csv"));
    whenModalShown([path](QWidget *w) {
        auto *window = qobject_cast<qp::Texportuserunit *>(w);
        ASSERT_NE(window, nullptr);
        // The name is filled in before Cancel, so the missing file below is due to the cancelling
        // and not to an empty field.
        window->filenameedit->setText(path);
        window->cancelbutton->click();
    });
    // Cancelling returns false like a failed export, but without a box; the empty list of boxes
    // tells the two apart.
    EXPECT_FALSE(qp::showUserExport(allColumns(m.get()), nullptr, nullptr));
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
