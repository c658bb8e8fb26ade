// What members and the administrator see of the mail: text made from HTML,
// text for text members in a broadcast, answers threaded under the request,
// forwards that the administrator can answer, notices marked as generated.
#include "engine/htmltext.h"
#include "engine/mimebuilder.h"
#include "enginefixture.h"

using namespace qptest;

namespace
{

// Checks outgoing mail by comparing literal text first with the HTML-to-text converter alone and
// then with messages the engine sends. The fixture stores an HTML item and a frame template. Its
// tests hand the engine a DirectRequest or a row of the incoming table, or ask for a notice, and
// then read the captured mail in `sent`. `sent` grows from call to call, so a test either clears
// it first or relies on the order of its entries. `recipients` is the envelope and `data` the
// message as sent, and several tests depend on the two differing.
TEST(HtmlToText, ParagraphsListsLinksAndEntities)
{
    // Input and result are both lists of lines without line ends. Blocks are parted by one empty
    // string, while a <br> only ends the line: "Second<br>line two" gives two neighbouring
    // entries. A nested list item is indented by two blanks, and no empty line comes between it
    // and its parent.
    const struct {
        const char *name;
        QStringList html;
        QStringList text;
    } cases[] = {
        {"paragraphs and breaks",
         {"<p>First  para,", "  on two lines.</p><p>Second<br>line two</p>"},
         {"First para, on two lines.", "", "Second", "line two"}},
        {"links: text then address; an address as text stays once",
         {"<p>Read <a href=\"https://ex.org/a?b=1&amp;c=2\">the post</a> or <a "
          "href='mailto:x@ex.org'>x@ex.org</a>"
          " <a href=\"#top\">top</a></p><p><a href=\"https://ex.org/img\"><img src=\"i.png\"></a></p>"},
         {"Read the post <https://ex.org/a?b=1&c=2> or x@ex.org top", "", "<https://ex.org/img>"}},
        {"bulleted and numbered lists, nested",
         {"<h1>News</h1><ul><li>One<ul><li>Sub</li></ul></li><li>Two</li></ul><ol><li>A</li><li>B</li></ol>"},
         {"News", "", "* One", "  * Sub", "* Two", "", "1. A", "2. B"}},
        {"hidden content, comments, entities, value tags kept",
         {"<html><head><title>T</title><style>p{color:red}</style></head><body>",
          "<!-- note --><p>Caf&eacute;? &frac12; &copy; &#8364;5 &#x41; &lt;b&gt; <%%BLOGNAME%%> 1 < 2</p>",
          "<script>alert(1)</script></body></html>"},
         {"Caf\u00E9? &frac12; \u00A9 \u20AC5 A <b> <%%BLOGNAME%%> 1 < 2"}},
        {"preformatted text keeps its lines",
         {"<pre>a   b", "  c</pre><p>after</p>"},
         {"a   b", "  c", "", "after"}},
        {"malformed markup ends as text or nothing", {"<p>open <b unclosed", ""}, {"open"}},
        {"empty", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qp::htmlToText(c.html), c.text);
    }
}

TEST(HtmlToText, LongParagraphsWrapWithHangingListIndent)
{
    // Thirty words make 149 characters after trimming, too long for one line of 76. Fifteen words
    // take 74 and a sixteenth would make 79, so paragraph and list item both break after the
    // fifteenth word.
    const QString words = QStringLiteral("word ").repeated(30).trimmed();
    // The address in the last paragraph has 15 + 90 = 105 characters and no blank to break at.
    const QStringList out =
        qp::htmlToText({"<p>" + words + "</p><ul><li>" + words + "</li></ul><p>https://ex.org/" +
                        QString(90, QLatin1Char('x')) + "</p>"});
    // The address line is left out of the length check because it can't meet the limit without
    // being cut.
    for (const QString &l : out) {
        if (!l.startsWith(QLatin1String("https://"))) {
            EXPECT_LE(l.size(), 76) << l.toStdString();
        }
    }
    // "word" fifteen times is 74 characters: with the marker or the hang, 76.
    EXPECT_TRUE(out.contains(QStringLiteral("* ") + QStringLiteral("word ").repeated(15).trimmed()));
    // The second line of the item starts with two blanks in place of "* ", so its words stand
    // under those of the first line.
    EXPECT_TRUE(out.contains(QStringLiteral("  ") + QStringLiteral("word ").repeated(15).trimmed()));
    // An overlong address must stay in one piece, since a line break inside it would spoil the
    // link.
    EXPECT_EQ(out.last(), QStringLiteral("https://ex.org/") + QString(90, QLatin1Char('x')));
}

class MailShapeTest : public EngineTest
{
protected:
    // The base SetUp() runs first because the rest needs the data module behind `dm`.
    void SetUp() override
    {
        EngineTest::SetUp();
        // The item carries a value tag on purpose. The converter test above expects such a tag to
        // come through unchanged, yet the mails below show "Test List" in its place, so filling it
        // in is not the converter's work.
        html = writeFile(QStringLiteral("item.html"), "<p>Hello from <%%BLOGNAME%%>.</p>\r\n<ul><li>See <a "
                                                      "href=\"https://ex.org/x\">this</a></li></ul>\r\n");
        qp::Table &t = dm->templates();
        t.append();
        t.setValue(QStringLiteral("alias"), QStringLiteral("frame"));
        // The HTML frame and the text frame differ, so the lines around a message tell which of
        // them was used. "== head ==" and "== foot ==" can only come from the text fields.
        t.setLines(QStringLiteral("hhead"), {QStringLiteral("<html><body>")});
        t.setLines(QStringLiteral("hfoot"), {QStringLiteral("</body></html>")});
        t.setLines(QStringLiteral("thead"), {QStringLiteral("== head ==")});
        t.setLines(QStringLiteral("tfoot"), {QStringLiteral("== foot ==")});
        t.post();
        // The last argument must match the alias of the template row posted above.
        addGetItem(QStringLiteral("htmlonly"), html, QString(), QStringLiteral("frame"));
    }
    QString html;
};

TEST_F(MailShapeTest, BroadcastGivesTextMembersTextMadeFromHtmlButAMailedGetGetsNoText)
{
    addUser(QStringLiteral("t@test.example"), 1, QStringLiteral("Text only"), true);
    // The text frame encloses the made text directly, with no empty line after the head or before
    // the foot. The empty line in the middle parts the paragraph from the list.
    const QStringList made{"== head ==", "Hello from Test List.", "", "* See this <https://ex.org/x>",
                           "== foot =="};

    // As a broadcast run asks for it.
    engine->setBroadcastSends(true);
    // findKey() moves the users table to the member, and the rowId() call in the request below
    // reads from that row, so the lookup has to come first.
    ASSERT_TRUE(dm->users().findKey(QStringLiteral("t@test.example")));
    engine->processpopmsg(qp::DirectRequest{QStringLiteral("t@test.example"), QStringLiteral("Get htmlonly"),
                                            QString(), QString(), dm->users().rowId()});
    ASSERT_EQ(sent.size(), 1u);
    // With no parts the message is plain text only, which is why the lines are looked for in
    // `body`.
    EXPECT_TRUE(sent[0].message.parts.isEmpty());
    EXPECT_EQ(sent[0].message.body, made);
    EXPECT_EQ(sent[0].message.subject, QStringLiteral("Item htmlonly from Test List"));
    // The mode stays on until it is switched off. Left on, it would also cover the mailed request
    // below and hide the difference this test is about.
    engine->setBroadcastSends(false);

    // The member's own request by mail.
    sent.clear();
    // Member and item are the same as before; only the way in differs. This time the answer is the
    // stored "No Text" response and not text made from the HTML.
    receive(QStringLiteral("t@test.example"), QStringLiteral("Get htmlonly"));
    ASSERT_EQ(sent.size(), 1u);
    // This lookup puts the table on the response whose subject is read in the next check.
    ASSERT_TRUE(dm->errorresponse().findKey(QStringLiteral("No Text")));
    EXPECT_EQ(sent[0].message.subject, dm->errorresponse().asString(QStringLiteral("subject")));
}

TEST_F(MailShapeTest, BroadcastCopiesShowTheGivenToAndKeepMembersInTheEnvelope)
{
    addUser(QStringLiteral("h@test.example"), 1, QStringLiteral("HTML"), true);
    ASSERT_TRUE(dm->users().findKey(QStringLiteral("h@test.example")));
    // The id is taken once, right after the lookup, and used for both requests, so neither depends
    // on where the users table stands later.
    const qint64 member = dm->users().rowId();
    engine->setBroadcastSends(
        true, {qp::MailAddress{QStringLiteral("Test List"), QStringLiteral("list@test.example")}});
    // The third field names two more recipients, parted by a comma. The envelope is expected to
    // list the member first and then these two, in the given order.
    engine->processpopmsg(qp::DirectRequest{QStringLiteral("h@test.example"), QStringLiteral("Get htmlonly"),
                                            QStringLiteral("b1@test.example, b2@test.example"), QString(),
                                            member});
    engine->setBroadcastSends(false);
    // The same member asks again with the mode off and no further recipients, to show that the
    // given To does not outlast the run.
    engine->processpopmsg(qp::DirectRequest{QStringLiteral("h@test.example"), QStringLiteral("Get htmlonly"),
                                            QString(), QString(), member});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].recipients, (QStringList{"h@test.example", "b1@test.example", "b2@test.example"}));
    EXPECT_TRUE(sent[0].data.contains("To: Test List <list@test.example>\r\n")) << sent[0].data.toStdString();
    // All recipients get this one copy, so a member address anywhere in its data would be shown to
    // the others.
    EXPECT_FALSE(sent[0].data.contains("h@test.example"));
    EXPECT_FALSE(sent[0].data.contains("b1@test.example"));
    // The HTML member's text part: the line, then the made text.
    EXPECT_EQ(sent[0].message.parts.value(0).lines,
              (QStringList{"Text not available, please view in HTML mode.", "", "Hello from Test List.", "",
                           "* See this <https://ex.org/x>", "== foot =="}));
    // After the run: the member again.
    EXPECT_TRUE(sent[1].data.contains("To: h@test.example\r\n"));
}

TEST_F(MailShapeTest, AnswersThreadUnderTheRequestsMessageId)
{
    const struct {
        const char *name;
        QStringList headers;
        const char *expected; // nullptr: no threading headers
    } cases[] = {
        {"angle brackets", {"Message-ID: <req-1@member.example>"}, "<req-1@member.example>"},
        {"any case, comment after",
         {"message-id:   <req-2@member.example> (sent by me)"},
         "<req-2@member.example>"},
        {"bare id", {"Message-Id: req-3@member.example"}, "<req-3@member.example>"},
        {"none", {"Subject: Help"}, nullptr},
        {"blank inside", {"Message-ID: <a b@member.example>"}, nullptr},
        {"header smuggled in", {"Message-ID: <x@y>\rBcc: victim@else.example"}, "<x@y>"},
        {"empty", {"Message-ID: <>"}, nullptr},
        {"references only", {"References: <a@b>"}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        // The hash of the case name gives each case its own sender, so nothing kept for one sender
        // can affect the next case.
        addIncoming(QStringLiteral("m%1@test.example").arg(qHash(QString::fromLatin1(c.name))),
                    QStringLiteral("Help"), {}, c.headers);
        // The request is read from the row the incoming table stands on, so this follows
        // addIncoming() directly.
        engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
        ASSERT_EQ(sent.size(), 1u);
        const QByteArray &d = sent[0].data;
        // These requests have no References to carry on, so both headers hold just the one id.
        if (c.expected) {
            EXPECT_TRUE(d.contains("In-Reply-To: " + QByteArray(c.expected) + "\r\n")) << d.toStdString();
            EXPECT_TRUE(d.contains("References: " + QByteArray(c.expected) + "\r\n"));
        } else {
            // Without a usable Message-ID neither header is written, even if the request has
            // References of its own.
            EXPECT_FALSE(d.contains("In-Reply-To:"));
            EXPECT_FALSE(d.contains("References:"));
        }
        // Run for every case, though it matters for the one with a bare carriage return: the id
        // before it is used, and the rest must not become a header of the answer.
        EXPECT_FALSE(d.contains("victim"));
    }
    // An answer within a thread: the request's References, bad tokens left
    // out, then its Message-ID.
    sent.clear();
    // The middle token has a blank inside, like the "blank inside" case above. It is dropped
    // alone, and its neighbours keep their order.
    addIncoming(
        QStringLiteral("thread@test.example"), QStringLiteral("Help"), {},
        {QStringLiteral("References: <r1@x> <bad token@x> <r2@x>"), QStringLiteral("Message-ID: <r3@x>")});
    engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].data.contains("In-Reply-To: <r3@x>\r\n"));
    EXPECT_TRUE(sent[0].data.contains("References: <r1@x> <r2@x> <r3@x>\r\n")) << sent[0].data.toStdString();

    // A request the program makes itself answers nothing.
    sent.clear();
    engine->processpopmsg(qp::DirectRequest{QStringLiteral("d@test.example"), QStringLiteral("Help")});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].data.contains("In-Reply-To:"));
}

TEST_F(MailShapeTest, ForwardsNameTheSenderAndAreMarkedAutoForwarded)
{
    // With both settings on, one unknown mail gives two messages: first the forward to the
    // administrator, then the Help answer to the sender.
    settings->setChecked(QStringLiteral("forwardunknowns.Checked"), true);
    settings->setChecked(QStringLiteral("sendhelp.Checked"), true);
    addIncoming(QStringLiteral("u@test.example"), QStringLiteral("random words"),
                {QStringLiteral("the body")}, {QStringLiteral("Message-ID: <q@test.example>")});
    engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
    addIncoming(QStringLiteral("r@test.example"), QStringLiteral("Reply"), {QStringLiteral("my answer")});
    engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
    // Two messages for each incoming mail: 0 and 1 belong to the unknown one, 2 and 3 to the
    // Reply.
    ASSERT_EQ(sent.size(), 4u);
    // The forward of unknown mail: subject and body as before, Reply-To the sender.
    EXPECT_EQ(sent[0].message.subject, QStringLiteral("[Unknown Fwd from Test List: random words]"));
    EXPECT_EQ(sent[0].message.body, QStringList{QStringLiteral("the body")});
    EXPECT_EQ(sent[0].recipients, QStringList{QStringLiteral("admin@test.example")});
    // The administrator's answer goes to the writer through Reply-To, while From stays the list's
    // own address.
    EXPECT_TRUE(sent[0].data.contains("Reply-To: u@test.example\r\n")) << sent[0].data.toStdString();
    EXPECT_TRUE(sent[0].data.contains("From: Test List <list@test.example>\r\n"));
    EXPECT_TRUE(sent[0].data.contains("Auto-Submitted: auto-forwarded\r\n"));
    // The Help answer after it is the list's own again.
    EXPECT_TRUE(sent[1].data.contains("Reply-To: list@test.example\r\n"));
    EXPECT_TRUE(sent[1].data.contains("Auto-Submitted: auto-replied\r\n"));
    // The Help answer is threaded under the unknown mail, although the forward of that mail went
    // out before it.
    EXPECT_TRUE(sent[1].data.contains("In-Reply-To: <q@test.example>\r\n"));
    // A member's Reply forwarded the same way.
    EXPECT_EQ(sent[2].message.subject, QStringLiteral("[REPLY from r@test.example]"));
    EXPECT_TRUE(sent[2].data.contains("Reply-To: r@test.example\r\n"));
    EXPECT_TRUE(sent[2].data.contains("Auto-Submitted: auto-forwarded\r\n"));
    // Checked after the second forward too: the sender's Reply-To holds for that one message and
    // must not stay for the next.
    EXPECT_TRUE(sent[3].data.contains("Reply-To: list@test.example\r\n"));
}

TEST_F(MailShapeTest, NoticesToTheAdministratorAreMarkedAutoGenerated)
{
    // No request stands behind a notice, so it is marked differently from the replies and forwards
    // above.
    const qp::SendResult result = engine->noticetoadministrator(QStringLiteral("Quillpost notice"),
                                                                {QStringLiteral("Something happened.")});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].recipients, QStringList{QStringLiteral("admin@test.example")});
    EXPECT_TRUE(sent[0].data.contains("Auto-Submitted: auto-generated\r\n"));
    EXPECT_TRUE(sent[0].data.contains("Something happened."));
    // The caller is told of the success as well, apart from the message being captured.
    EXPECT_TRUE(result.sent());
}

} // namespace
