// Tags, listings and the GET reply in each member format.
#include "common/datetimetext.h"
#include "enginefixture.h"

using namespace qptest;

namespace
{

// The expected widths fit one rule: the description column C is the longest first part W1, indent
// included, plus 5, and the rule line is C plus the longest description. In the second case W1 = 3
// + 4 = 7, C = 12 and the line is 12 + 11 = 23. With no rows C is 5, less than the 10 characters
// of "   Command", so the header gets no padding.
TEST(FormatListing, WidthsAndRuleLine)
{
    // No rows: header with no padding and a rule of five underscores.
    EXPECT_EQ(qp::MailEngine::formatlisting({}), (QStringList{"   CommandDescription", "   _____"}));
    // Aliases of 1 and 4 characters, descriptions of 1 and 11: W1 = 7, C = 12.
    EXPECT_EQ(qp::MailEngine::formatlisting({"   a|x", "   abcd|hello world"}),
              (QStringList{"   Command  Description", "   " + QString(23, QLatin1Char('_')), "   a        x",
                           "   abcd     hello world"}));
    // A description holding "|" is cut there.
    EXPECT_EQ(qp::MailEngine::formatlisting({"   a|one|two"}).value(2), QStringLiteral("   a     one"));
    // Past 80 columns the rule is 40 underscores.
    const QStringList wide = qp::MailEngine::formatlisting({"   a|" + QString(90, QLatin1Char('d'))});
    // Here W1 = 4 and C = 9, so the full line would be 9 + 90 = 99 characters.
    EXPECT_EQ(wide.value(1), "   " + QString(40, QLatin1Char('_')));
}

// The replacement holds the searched tag itself, so a loop that searched its own output again
// would never end.
TEST(Sreplace, ReplacesEveryOccurrenceOnce)
{
    EXPECT_EQ(qp::MailEngine::sreplace(QStringLiteral("<%%X%%> and <%%X%%>"), QStringLiteral("<%%X%%>"),
                                       QStringLiteral("<%%X%%>!")),
              QStringLiteral("<%%X%%>! and <%%X%%>!"));
}

TEST_F(EngineTest, SubjectAndBodyTagPasses)
{
    // The value holds two tags to show the order of the passes: BLOGNAME is already done when its
    // own tag comes back, while DATE runs later and is replaced inside the value.
    settings->setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Blog <%%BLOGNAME%%> <%%DATE%%>"));
    const QString date = qp::dateText(clock.now().date());
    // A value holding its own tag stays literal; later passes still see it.
    EXPECT_EQ(engine->subjectText(QStringLiteral("News from <%%BLOGNAME%%> on <%%TODAY%%> <%%SUBJECT%%>")),
              "News from Blog <%%BLOGNAME%%> " + date + " on Tuesday <%%SUBJECT%%>");
    EXPECT_EQ(engine->subjectText(QStringLiteral("Only <%% open")), QStringLiteral("Only <%% open"));

    const QString subject = engine->subjectText(QStringLiteral("Subj"));
    // Each line is expanded by itself, so a tag split over two lines is not joined and stays as it
    // is, like the unknown OTHER. SUBJECT is replaced here from the second argument, while
    // subjectText leaves it alone.
    EXPECT_EQ(engine->bodyLines({QStringLiteral("On <%%DATE%%> by <%%AUTHOR%%>: <%%SUBJECT%%> <%%OTHER%%>"),
                                 QStringLiteral("split <%%DA"), QStringLiteral("TE%%> tag"),
                                 QStringLiteral("<%%TIME%%>")},
                                subject),
              (QStringList{"On " + date + " by Ann Author: Subj <%%OTHER%%>", "split <%%DA", "TE%%> tag",
                           qp::timeText(clock.now().time())}));
}

TEST_F(EngineTest, DateTimeTagAtMidnightIsTheDateAlone)
{
    clock.set(QDateTime(QDate(2026, 12, 16), QTime(0, 0, 0)));
    EXPECT_EQ(engine->subjectText(QStringLiteral("<%%DATETIME%%>")), qp::dateText(QDate(2026, 12, 16)));
    // One second past midnight brings the time back, so an early hour alone does not drop it.
    clock.set(QDateTime(QDate(2026, 12, 16), QTime(0, 0, 1)));
    EXPECT_EQ(engine->subjectText(QStringLiteral("<%%DATETIME%%>")), qp::dateTimeText(clock.now()));
}

TEST_F(EngineTest, ListingTagsFollowLevelAvailabilityAndEnabled)
{
    // With a user level of 1 only alpha qualifies: beta needs level 5 and gamma is not available.
    // The listing shows alias and description, so the path "/x" need not exist.
    addGetItem(QStringLiteral("alpha"), QString(), QStringLiteral("/x"), QString(), 1, true);
    addGetItem(QStringLiteral("beta"), QString(), QStringLiteral("/x"), QString(), 5, true);
    addGetItem(QStringLiteral("gamma"), QString(), QStringLiteral("/x"), QString(), 1, false);
    qp::IntakeRequest req;
    req.userLevel = 1;
    req.responseText = {QStringLiteral("Items:"), QStringLiteral("x <%%GETLIST%%> y"),
                        QStringLiteral("again"), QStringLiteral("<%%GETLIST%%>")};
    engine->expandgetlist(req);
    const QStringList listing = qp::MailEngine::formatlisting({QStringLiteral("   alpha|About alpha")});
    // A line holding the tag is replaced whole, so the "x" and "y" around it are gone, and each of
    // the two tag lines gets its own copy of the listing.
    EXPECT_EQ(req.responseText, QStringList{"Items:"} + listing + QStringList{"again"} + listing);

    req.responseText = {QStringLiteral("<%%COMMANDLIST%%>")};
    engine->expandcommandlist(req);
    EXPECT_TRUE(req.responseText.join(QLatin1Char('\n')).contains(QStringLiteral("   Subscribe")));
}

// Adds an HTML file, a text file and the template "frame", from which the tests build GET items.
// The files hold tags, and the template has a different head and foot for each format, so the
// lines of a reply show which pieces were joined, in which order, and which tags were expanded.
class GetReplyTest : public EngineTest
{
protected:
    void SetUp() override
    {
        // Must come first: it creates dm, which is null until then and is used below.
        EngineTest::SetUp();
        html = writeFile(QStringLiteral("item.html"), "<p>Hello <%%BLOGNAME%%></p>\r\n");
        text = writeFile(QStringLiteral("item.txt"), "Hello text\r\n<%%COMMANDLIST%%>\r\n");
        qp::Table &t = dm->templates();
        t.append();
        t.setValue(QStringLiteral("alias"), QStringLiteral("frame"));
        t.setLines(QStringLiteral("hhead"), {QStringLiteral("<html>")});
        t.setLines(QStringLiteral("hfoot"), {QStringLiteral("</html>")});
        t.setLines(QStringLiteral("thead"), {QStringLiteral("== head ==")});
        t.setLines(QStringLiteral("tfoot"), {QStringLiteral("== foot ==")});
        t.post();
    }
    // Appends the member on every call, so it is used once per test; further messages from the
    // same member go through receive.
    void request(const QString &mode, const QString &alias)
    {
        addUser(QStringLiteral("g@test.example"), 1, mode, true);
        receive(QStringLiteral("g@test.example"), QStringLiteral("Get ") + alias);
    }
    QString errorSubject(const QString &alias)
    {
        // An EXPECT, since the ASSERT macros return without a value and so cannot stand in a
        // function returning QString. It also moves the cursor to the row read on the next line.
        EXPECT_TRUE(dm->errorresponse().findKey(alias));
        return dm->errorresponse().asString(QStringLiteral("subject"));
    }
    QString html, text;
};

TEST_F(GetReplyTest, HtmlMemberGetsAlternativePartsAndAttachments)
{
    const QString att = writeFile(QStringLiteral("a.bin"), "x");
    addGetItem(QStringLiteral("both"), html, text, QStringLiteral("frame"), 1, true, {att});
    request(QStringLiteral("HTML"), QStringLiteral("both"));
    ASSERT_EQ(sent.size(), 1u);
    const qp::MailMessage &m = sent[0].message;
    EXPECT_EQ(m.subject, QStringLiteral("Item both from Test List"));
    EXPECT_TRUE(m.body.isEmpty());
    ASSERT_EQ(m.parts.size(), 3);
    EXPECT_EQ(m.parts[0].contentType, QStringLiteral("text/plain"));
    EXPECT_EQ(m.parts[0].lines, (QStringList{"== head ==", "Hello text", "<%%COMMANDLIST%%>",
                                             "== foot =="})); // stays literal in parts
    // The order matters: in a multipart/alternative mail the last part a reader can show is the
    // preferred one, so HTML follows the plain text.
    EXPECT_EQ(m.parts[1].contentType, QStringLiteral("text/html"));
    EXPECT_EQ(m.parts[1].lines, (QStringList{"<html>", "<p>Hello Test List</p>", "</html>"}));
    EXPECT_EQ(m.parts[2].kind, qp::MailPart::Kind::Attachment);
    // The attachment calls for the mixed container, the two versions of the text for the
    // alternative one.
    EXPECT_TRUE(sent[0].data.contains("multipart/mixed"));
    EXPECT_TRUE(sent[0].data.contains("multipart/alternative"));
}

TEST_F(GetReplyTest, TextMemberGetsPlainBodyWithCommandListExpanded)
{
    addGetItem(QStringLiteral("both"), html, text, QStringLiteral("frame"));
    request(QStringLiteral("Text only"), QStringLiteral("both"));
    ASSERT_EQ(sent.size(), 1u);
    const qp::MailMessage &m = sent[0].message;
    EXPECT_TRUE(m.parts.isEmpty());
    // value() gives an empty string past the end, so a body that is too short fails the comparison
    // and does not crash the test.
    EXPECT_EQ(m.body.value(0), QStringLiteral("== head =="));
    EXPECT_EQ(m.body.value(1), QStringLiteral("Hello text"));
    EXPECT_TRUE(m.body.value(2).startsWith(QStringLiteral("   Command"))); // the listing, expanded
    EXPECT_EQ(m.body.last(), QStringLiteral("== foot =="));
}

// In direct mode the reply's format is the named member row's, whichever
// row the users cursor stands on.
TEST_F(GetReplyTest, DirectModeFormatFollowsTheNamedMemberRow)
{
    addGetItem(QStringLiteral("both"), html, text, QStringLiteral("frame"));
    addUser(QStringLiteral("h@test.example"), 1, QStringLiteral("HTML"), true);
    // addUser leaves its new row current, so this is the id of the member just added.
    const qint64 htmlRow = dm->users().rowId();
    addUser(QStringLiteral("t@test.example"), 1, QStringLiteral("Text only"), true);
    const qint64 textRow = dm->users().rowId();

    // Before each request the cursor is put on the other member's row, so a format taken from the
    // cursor would be wrong both times.
    ASSERT_TRUE(dm->users().gotoRowId(textRow));
    engine->processpopmsg(qp::DirectRequest{QStringLiteral("h@test.example"), QStringLiteral("Get both"),
                                            QString(), QString(), htmlRow});
    ASSERT_TRUE(dm->users().gotoRowId(htmlRow));
    engine->processpopmsg(qp::DirectRequest{QStringLiteral("t@test.example"), QStringLiteral("Get both"),
                                            QString(), QString(), textRow});
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].message.parts.size(), 2); // text and HTML
    EXPECT_EQ(sent[0].message.parts[1].contentType, QStringLiteral("text/html"));
    EXPECT_TRUE(sent[1].message.parts.isEmpty()); // one plain body
    EXPECT_EQ(sent[1].message.body.value(1), QStringLiteral("Hello text"));
    // The cursor was put on htmlRow before the second request, which concerned textRow, so the
    // engine must leave it where the caller had it.
    EXPECT_EQ(dm->users().rowId(), htmlRow);
}

TEST_F(GetReplyTest, FormatRulesForMissingBodies)
{
    addGetItem(QStringLiteral("htmlonly"), html, QString(), QStringLiteral("frame"));
    addGetItem(QStringLiteral("textonly"), QString(), text, QString());
    addGetItem(QStringLiteral("none"), QString(), QString(), QString());

    request(QStringLiteral("HTML"), QStringLiteral("htmlonly"));
    // In the lines expected below, the notice stands where the template's text head would be,
    // while the foot is still added.
    ASSERT_EQ(sent.size(), 1u);
    // The line stays and the text made from the HTML follows it, tags replaced.
    EXPECT_EQ(
        sent[0].message.parts.value(0).lines,
        (QStringList{"Text not available, please view in HTML mode.", "", "Hello Test List", "== foot =="}));

    // Emptied before each request so that sent[0] is the reply to that request alone.
    sent.clear();
    receive(QStringLiteral("g@test.example"), QStringLiteral("Get textonly"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].message.parts.value(1).lines.isEmpty()); // html part: no template, no file

    sent.clear();
    // edit() works on the current row, so the member has to be found first. The two requests after
    // this come from a text member.
    ASSERT_TRUE(dm->users().findKey(QStringLiteral("g@test.example")));
    dm->users().edit();
    dm->users().setValue(QStringLiteral("mode"), QStringLiteral("Text only"));
    dm->users().post();
    receive(QStringLiteral("g@test.example"), QStringLiteral("Get htmlonly"));
    ASSERT_EQ(sent.size(), 1u);
    // A text member gets the "No Text" response for an item that has only HTML; the made-up text
    // is not used as a substitute in this mode.
    EXPECT_EQ(sent[0].message.subject, errorSubject(QStringLiteral("No Text")));

    sent.clear();
    receive(QStringLiteral("g@test.example"), QStringLiteral("Get none"));
    ASSERT_EQ(sent.size(), 1u);
    // With neither body the item counts as not available, a different response from the one for a
    // missing text version.
    EXPECT_EQ(sent[0].message.subject, errorSubject(QStringLiteral("Command not available")));
    EXPECT_TRUE(logHas(QStringLiteral("QP: Error: Sending user Command not available error.")));
    EXPECT_TRUE(logHas(QStringLiteral(
        "QP: Error: Unable to process subject: Get none ***GET file contains no message body.***")));
}

TEST_F(GetReplyTest, MissingHtmlFileIsLoggedAndUnknownAliasGetsTheList)
{
    // The path names a file that is never written, while the text file exists.
    addGetItem(QStringLiteral("lost"), dir.file(QStringLiteral("gone.html")), text);
    request(QStringLiteral("HTML"), QStringLiteral("lost"));
    EXPECT_TRUE(logHas("QP: Error: File not found: " + dir.file(QStringLiteral("gone.html"))));
    EXPECT_TRUE(logHas(
        QStringLiteral("QP: Error: Unable to process subject: Get lost | GET message body not found")));
    // One mail still goes out although the HTML file could not be read.
    ASSERT_EQ(sent.size(), 1u);

    sent.clear();
    receive(QStringLiteral("g@test.example"), QStringLiteral("Get nosuchthing"));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(dm->commands().findKey(QStringLiteral("List")));
    // The stored subject line may hold tags, so it is expanded with the engine's own function
    // before the comparison.
    EXPECT_EQ(sent[0].message.subject,
              engine->subjectText(dm->commands().asString(QStringLiteral("subject line"))));
}

TEST_F(GetReplyTest, RefusedItemSendsNothingInMailMode)
{
    // Level 9 is above the member's level 1, and the next item is within the level but not
    // available; the one check at the end covers both refusals.
    addGetItem(QStringLiteral("secret"), html, text, QString(), 9, true);
    addGetItem(QStringLiteral("off"), html, text, QString(), 1, false);
    request(QStringLiteral("HTML"), QStringLiteral("secret"));
    receive(QStringLiteral("g@test.example"), QStringLiteral("Get off"));
    EXPECT_TRUE(sent.empty());
}

TEST_F(GetReplyTest, OtherModeGetsTextVersionAsPlainBody)
{
    addGetItem(QStringLiteral("htmlonly"), html, QString(), QStringLiteral("frame"));
    // A mode that is neither "HTML" nor "Text only". Unlike a "Text only" member, who gets an
    // error for such an item, this one gets the text made from the HTML.
    request(QStringLiteral("Something"), QStringLiteral("htmlonly"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].message.parts.isEmpty());
    // The template's text head is present here and the "Text not available" notice is not, the
    // reverse of the text part an HTML member gets for the same kind of item.
    EXPECT_EQ(sent[0].message.body, (QStringList{"== head ==", "Hello Test List", "== foot =="}));
}

} // namespace
