// Sender tracking, repeat counting, automatic ignoring and the built-in
// commands, driven through processpopmsg with a recording SMTP connection.
#include "enginefixture.h"

#include "engine/addresscheck.h"

using namespace qptest;

namespace
{

// Returns the subject as stored, before subjectText has filled in any tags, and leaves the table's
// cursor on the row found. The field is a parameter because the column is "subject" in
// errorresponse but "subject line" in commands. A missing alias is reported with EXPECT, since
// ASSERT cannot be used in a function that returns a value.
QString responseSubjectOf(qp::Tdm &dm, const char *table, const QString &alias, const char *field)
{
    qp::Table &t = dm.table(QString::fromLatin1(table));
    EXPECT_TRUE(t.findKey(alias)) << alias.toStdString();
    return t.asString(QString::fromLatin1(field));
}

TEST_F(EngineTest, RepeatedSubjectIsCountedThenIgnoredThenDropped)
{
    settings->setValue(QStringLiteral("maxrepeats.Value"), 3);
    const QString who = QStringLiteral("rep@test.example");
    // The first message has nothing to repeat and leaves 0. The second and third count 1 and 2,
    // and the fourth reaches the limit of 3, which brings the one reply and puts the sender on the
    // ignore list.
    const int expected[] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        receive(who, QStringLiteral("hello there"));
        // The lookup is repeated in each round so that the cursor is on this sender when the count
        // is read.
        ASSERT_TRUE(dm->users().findKey(who));
        EXPECT_EQ(dm->users().asInt(QStringLiteral("repeats")), expected[i]) << "message " << i + 1;
    }
    ASSERT_EQ(sent.size(), 1u); // only the "Ignored" reply; the subject is unknown mail otherwise
    EXPECT_EQ(sent[0].message.subject,
              responseSubjectOf(*dm, "errorresponse", QStringLiteral("Ignored"), "subject"));
    EXPECT_TRUE(ignore->isIgnored(who));

    // The fifth is dropped before any row is touched.
    const QDateTime before = dm->users().asDateTime(QStringLiteral("lastrecddate"));
    // The clock has to move, or a rewritten lastrecddate would equal the old one and the
    // comparison would prove nothing.
    clock.advanceMs(60000);
    // The upper-case address shows that the ignore list is searched without regard to case.
    receive(who.toUpper(), QStringLiteral("hello there"));
    ASSERT_TRUE(dm->users().findKey(who));
    EXPECT_EQ(dm->users().asDateTime(QStringLiteral("lastrecddate")), before);
    EXPECT_EQ(sent.size(), 1u);
}

// Two kinds of message are exempt from counting: the Reply and Get subjects, which a member may
// well send many times, and a message that is not on its first attempt, which would otherwise
// count against the sender for a failure on this side.
TEST_F(EngineTest, GetReplyAndRetriedMessagesNeverCountAsRepeats)
{
    settings->setValue(QStringLiteral("maxrepeats.Value"), 3);
    const struct {
        const char *subject;
        bool firstAttempt;
    } cases[] = {{"Reply", true}, {"Get nothing", true}, {"same again", false}};
    for (const auto &c : cases) {
        const QString who =
            QStringLiteral("%1@test.example").arg(QString::fromLatin1(c.subject).left(3).toLower());
        // Six rounds go well past the limit of 3; any counting would have led to ignoring by then.
        for (int i = 0; i < 6; ++i) {
            addIncoming(who, QString::fromLatin1(c.subject), {QStringLiteral("body line")});
            qp::PendingMessage message = qp::PendingMessage::fromCurrentRow(dm->incoming());
            // The flag is set by hand, as the row just added has not been tried before.
            message.firstAttempt = c.firstAttempt;
            engine->processpopmsg(message);
            ASSERT_TRUE(dm->users().findKey(who));
            EXPECT_EQ(dm->users().asInt(QStringLiteral("repeats")), 0) << c.subject << " #" << i;
        }
        EXPECT_FALSE(ignore->isIgnored(who)) << c.subject;
    }
}

// Only 100 characters are kept in lastcommand, so a subject of 150 cannot equal what was stored
// for the message before it. Five identical long subjects therefore leave the count at 0. Anyone
// who changes the comparison to use the cut text changes this behaviour too.
TEST_F(EngineTest, LongSubjectIsCutInLastCommandAndNeverRepeats)
{
    const QString longSubject(150, QLatin1Char('x'));
    for (int i = 0; i < 5; ++i)
        receive(QStringLiteral("long@test.example"), longSubject);
    ASSERT_TRUE(dm->users().findKey(QStringLiteral("long@test.example")));
    EXPECT_EQ(dm->users().asString(QStringLiteral("lastcommand")).size(), 100);
    EXPECT_EQ(dm->users().asInt(QStringLiteral("repeats")), 0);
}

TEST_F(EngineTest, NewSenderGetsVisitorRowEvenForUnknownMail)
{
    // Level 2 and "Text only" are set explicitly so that the checks below show the row was filled
    // from these settings.
    settings->setText(QStringLiteral("defaultvisitorleveledit.Text"), QStringLiteral("2"));
    settings->setText(QStringLiteral("defaultmodeedit.Text"), QStringLiteral("Text only"));
    receive(QStringLiteral("new@test.example"), QStringLiteral("what is this"));
    qp::Table &u = dm->users();
    ASSERT_TRUE(u.findKey(QStringLiteral("new@test.example")));
    EXPECT_FALSE(u.asBool(QStringLiteral("subscribed")));
    EXPECT_EQ(u.asInt(QStringLiteral("level")), 2);
    EXPECT_EQ(u.asString(QStringLiteral("mode")), QStringLiteral("Text only"));
    // This relies on the test clock, which is not advanced between the arrival and the check.
    EXPECT_EQ(u.asDateTime(QStringLiteral("firstrecddate")), clock.now());
    EXPECT_EQ(u.asString(QStringLiteral("lastcommand")), QStringLiteral("what is this"));
    // Kept as unknown mail with the defaults; nothing sent.
    EXPECT_EQ(dm->email().recordCount(), 1);
    EXPECT_TRUE(sent.empty());
}

// A sender with an international domain is answered in either spelling,
// and both spellings are the one member, kept with the domain in Unicode.
TEST_F(EngineTest, InternationalDomainSenderIsAnsweredInEitherSpelling)
{
    const QString ace = QStringLiteral("joerg@xn--bcher-kva.example");
    const QString unicode = QStringLiteral("joerg@bücher.example");
    // The third sender differs in the local part, not just in the spelling of the domain, so it
    // counts as another person.
    for (const QString &sender : {ace, unicode, QStringLiteral("jörg@bücher.example")}) {
        // The count is taken before each arrival so that the reply belonging to this sender is the
        // one examined.
        const size_t before = sent.size();
        receive(sender, QStringLiteral("Help"));
        ASSERT_EQ(sent.size(), before + 1) << sender.toStdString();
        // The reply is addressed in the stored spelling, with the domain in Unicode even if the
        // message came from the ACE form. value(0) gives an empty entry instead of failing when
        // there is no recipient.
        EXPECT_EQ(sent.back().message.to.value(0).address, qp::storedAddress(sender));
    }
    // Three messages leave two rows: both spellings of joerg share one, and jörg has the other.
    EXPECT_EQ(dm->users().recordCount(), 2);
    EXPECT_TRUE(dm->users().findKey(unicode));
    EXPECT_EQ(dm->users().asString(QStringLiteral("email")), unicode);

    // A domain that is no valid international name is refused with the reason.
    receive(QStringLiteral("a@xn--.example"), QStringLiteral("Help"));
    // The count still stands at the three replies from the loop, so the refused sender got none.
    EXPECT_EQ(sent.size(), 3u);
    bool logged = false;
    // Both words must be in the same log line, which ties the reason to this address.
    for (const QString &l : log->lines())
        logged = logged ||
                 (l.contains(QLatin1String("a@xn--.example")) && l.contains(QLatin1String("international")));
    EXPECT_TRUE(logged);
}

TEST_F(EngineTest, EmptySubjectIsHelp)
{
    receive(QStringLiteral("h@test.example"), QString());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message.to.value(0).address, QStringLiteral("h@test.example"));
    ASSERT_TRUE(dm->users().findKey(QStringLiteral("h@test.example")));
    // An empty subject is recorded as the command it stands for, not as an empty text.
    EXPECT_EQ(dm->users().asString(QStringLiteral("lastcommand")), QStringLiteral("HELP"));

    // The reply is Help's response: its subject, and the same text a "Help"
    // from the same sender gets.
    EXPECT_EQ(sent[0].message.subject, engine->subjectText(responseSubjectOf(
                                           *dm, "commands", QStringLiteral("Help"), "subject line")));
    // The same sender asks again by name, so that any text depending on the recipient is equal in
    // both replies.
    receive(QStringLiteral("h@test.example"), QStringLiteral("Help"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].message.subject, sent[1].message.subject);
    EXPECT_EQ(sent[0].message.body, sent[1].message.body);
    // The sizes are asserted first because the loop indexes both lists by the length of the first.
    ASSERT_EQ(sent[0].message.parts.size(), sent[1].message.parts.size());
    for (qsizetype i = 0; i < sent[0].message.parts.size(); ++i)
        EXPECT_EQ(sent[0].message.parts[i].lines, sent[1].message.parts[i].lines) << "part " << i;
    // Two empty replies would also compare equal, so at least one of them must be shown to have a
    // body or parts.
    EXPECT_FALSE(sent[0].message.body.isEmpty() && sent[0].message.parts.isEmpty());
}

// Without a From address there is nobody to record or answer, so even a valid Subscribe leaves no
// row and sends nothing.
TEST_F(EngineTest, MissingFromIsLoggedAndNotProcessed)
{
    receive(QString(), QStringLiteral("Subscribe"));
    EXPECT_TRUE(logHas(QStringLiteral("POP: Invalid message received. Ignoring")));
    EXPECT_EQ(dm->users().recordCount(), 0);
    EXPECT_TRUE(sent.empty());
}

// One row of the table below: the member's state before the message, the subject sent, the
// response expected and the state afterwards.
struct SubscribeCase {
    // The name becomes part of the test's name, so it has to be unique and made of letters and
    // digits, without spaces.
    const char *name;
    int level; // -1: no row yet
    const char *mode;
    bool subscribed;
    const char *subject;
    const char *response; // table.alias of the expected response
    bool subscribedAfter;
    int levelAfter;
    const char *modeAfter;
};

// Combines the engine fixture with the table parameter. GoogleTest builds a new fixture object for
// each case, so no case sees the rows or messages of another.
class SubscriptionRules : public EngineTest, public ::testing::WithParamInterface<SubscribeCase>
{
};

TEST_P(SubscriptionRules, ChangeTheRowAndAnswer)
{
    const SubscribeCase c = GetParam();
    // Visitor level and new-user level differ on purpose: a result of 1 or 3 tells which setting
    // was applied.
    settings->setText(QStringLiteral("defaultvisitorleveledit.Text"), QStringLiteral("1"));
    settings->setText(QStringLiteral("newuserleveledit.Text"), QStringLiteral("3"));
    settings->setText(QStringLiteral("defaultmodeedit.Text"), QStringLiteral("HTML"));
    const QString who = QStringLiteral("member@test.example");
    // A level of -1 adds no row, so the engine has to create the sender's row itself before it can
    // subscribe it.
    if (c.level >= 0)
        addUser(who, c.level, QString::fromLatin1(c.mode), c.subscribed);
    receive(who, QString::fromLatin1(c.subject));
    ASSERT_EQ(sent.size(), 1u);
    const QString resp = QString::fromLatin1(c.response);
    const bool isError = resp.startsWith(QLatin1String("errorresponse."));
    // Takes what follows the first dot: "errorresponse.Already Subscribed" gives "Already
    // Subscribed". Aliases may contain spaces.
    const QString alias = resp.section(QLatin1Char('.'), 1);
    // The two tables name their subject column differently, so the table decides which field is
    // read.
    const QString expectedSubject = isError ? responseSubjectOf(*dm, "errorresponse", alias, "subject")
                                            : responseSubjectOf(*dm, "commands", alias, "subject line");
    EXPECT_EQ(sent[0].message.subject, engine->subjectText(expectedSubject)); // tags in the stored subject
    qp::Table &u = dm->users();
    ASSERT_TRUE(u.findKey(who));
    EXPECT_EQ(u.asBool(QStringLiteral("subscribed")), c.subscribedAfter);
    EXPECT_EQ(u.asInt(QStringLiteral("level")), c.levelAfter);
    EXPECT_EQ(u.asString(QStringLiteral("mode")), QString::fromLatin1(c.modeAfter));
}

// Subscribing raises a level of 1 to the new-user level 3 but leaves 7 as it is, and it resets
// "Text only" to the default mode. Unsubscribing drops 7 to the visitor level 1. When the request
// does not fit the state, as with a second Subscribe, an error response is sent and level and mode
// stay. Change to HTML replaces "Text only" but leaves a mode it does not know, here "Weird",
// untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubscriptionRules,
    ::testing::Values(SubscribeCase{"NewSenderAnyCase", -1, "", false, "sUbScRiBe", "commands.Subscribe",
                                    true, 3, "HTML"},
                      SubscribeCase{"AlreadySubscribed", 5, "Text only", true, "Subscribe",
                                    "errorresponse.Already Subscribed", true, 5, "Text only"},
                      SubscribeCase{"HighLevelKeepsLevel", 7, "HTML", false, "Subscribe",
                                    "commands.Subscribe", true, 7, "HTML"},
                      SubscribeCase{"TextOnlyBackToDefaultMode", 1, "Text only", false, "Subscribe",
                                    "commands.Subscribe", true, 3, "HTML"},
                      SubscribeCase{"UnsubscribeDropsLevel", 7, "HTML", true, "Unsubscribe",
                                    "commands.Unsubscribe", false, 1, "HTML"},
                      SubscribeCase{"UnsubscribeNotMember", 4, "HTML", false, "Unsubscribe",
                                    "errorresponse.Not Subscribed", false, 4, "HTML"},
                      SubscribeCase{"ChangeToText", 1, "HTML", false, "Change to text",
                                    "commands.Change to text", false, 1, "Text only"},
                      SubscribeCase{"ChangeToTextAlreadyText", 1, "Text only", false, "Change to text",
                                    "commands.Change to text", false, 1, "Text only"},
                      SubscribeCase{"ChangeToHtml", 1, "Text only", false, "Change to HTML",
                                    "commands.Change to HTML", false, 1, "HTML"},
                      SubscribeCase{"ChangeToHtmlOtherModeUnchanged", 1, "Weird", false, "Change to HTML",
                                    "commands.Change to HTML", false, 1, "Weird"}),
    [](const auto &info) { return std::string(info.param.name); });

// "Please unsubscribe me" contains "subscribe", so once Subscribe no longer asks for an exact
// match, both commands could claim the subject. Subscribe comes first and wins, and the sender
// ends up subscribed. Reordering the commands would change this result.
TEST_F(EngineTest, AliasOrderDecidesWhenSubscribeIsNotExact)
{
    qp::Table &c = dm->commands();
    ASSERT_TRUE(c.findKey(QStringLiteral("Subscribe")));
    // A field can be changed between edit and post; post writes the row.
    c.edit();
    c.setValue(QStringLiteral("exactmatch"), false);
    c.post();
    receive(QStringLiteral("p@test.example"), QStringLiteral("Please unsubscribe me"));
    ASSERT_TRUE(dm->users().findKey(QStringLiteral("p@test.example")));
    EXPECT_TRUE(dm->users().asBool(QStringLiteral("subscribed")));
}

// The subject contains "Get news" but does not begin with it, so a reply to an earlier mail does
// not trigger the command and is treated as unknown mail.
TEST_F(EngineTest, ExactGetDoesNotMatchInsideSubject)
{
    receive(QStringLiteral("re@test.example"), QStringLiteral("Re: Get news"));
    EXPECT_EQ(dm->email().recordCount(), 1); // unknown mail, kept
    EXPECT_TRUE(sent.empty());
}

TEST_F(EngineTest, DisabledOrTooHighCommandGetsCommandNotAvailable)
{
    qp::Table &c = dm->commands();
    ASSERT_TRUE(c.findKey(QStringLiteral("List")));
    c.edit();
    // Disabling the command must not turn the subject into unknown mail: it is still recognised,
    // and the sender is told that it is not available.
    c.setValue(QStringLiteral("enabled"), false);
    c.post();
    receive(QStringLiteral("d@test.example"), QStringLiteral("List"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message.subject,
              responseSubjectOf(*dm, "errorresponse", QStringLiteral("Command not available"), "subject"));
}

// A level that is no number cannot be compared with the sender's, so the request ends in an
// exception that reaches the caller of processpopmsg, before anything is sent.
TEST_F(EngineTest, NonNumericCommandLevelEndsTheRequestWithAnError)
{
    qp::Table &c = dm->commands();
    ASSERT_TRUE(c.findKey(QStringLiteral("List")));
    c.edit();
    c.setValue(QStringLiteral("user level"), QStringLiteral("high"));
    c.post();
    // The message is added outside the EXPECT, so that an exception from this step would not be
    // mistaken for the expected one.
    addIncoming(QStringLiteral("x@test.example"), QStringLiteral("List"));
    EXPECT_ANY_THROW(engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming())));
    EXPECT_TRUE(sent.empty());
}

// The order of the two sends is part of the rule: first the member's text goes to the
// administrator, then the acknowledgement goes to the member.
TEST_F(EngineTest, ReplyIsForwardedToAdministratorAndAcknowledged)
{
    addIncoming(QStringLiteral("m@test.example"), QStringLiteral("Reply"), {QStringLiteral("my answer")});
    engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].recipients, QStringList{QStringLiteral("admin@test.example")});
    EXPECT_EQ(sent[0].message.subject, QStringLiteral("[REPLY from m@test.example]"));
    EXPECT_EQ(sent[0].message.body, QStringList{QStringLiteral("my answer")});
    EXPECT_TRUE(logHas(QStringLiteral("QP: Sent [REPLY to m@test.example]")));
    EXPECT_EQ(sent[1].recipients, QStringList{QStringLiteral("m@test.example")});
    // The acknowledgement has no parts, so nothing of the forwarded message travels back with it.
    EXPECT_TRUE(sent[1].message.parts.isEmpty());
}

TEST_F(EngineTest, FailedReplyForwardStillSendsAcknowledgement)
{
    // The first send is the forward to the administrator, so that is the one that fails.
    failNextSends = 1;
    addIncoming(QStringLiteral("m@test.example"), QStringLiteral("Reply"), {QStringLiteral("my answer")});
    const qp::IntakeOutcome outcome =
        engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
    // The fixture's list holds one message, the one that went out, whereas outcome.sends below has
    // an entry for each attempt, the failed one included.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].recipients, QStringList{QStringLiteral("m@test.example")});
    EXPECT_TRUE(logHas(QStringLiteral("SMTP: ERROR: Connection refused")));
    // The forward failed, the acknowledgement went: the message is done.
    EXPECT_EQ(outcome.kind, qp::IntakeOutcome::Kind::Answered);
    // Both entries are indexed next, in the order of sending.
    ASSERT_EQ(outcome.sends.size(), 2);
    EXPECT_TRUE(outcome.sends[0].temporaryFailure());
    EXPECT_TRUE(outcome.sends[1].sent());
}

// A DirectRequest is carried out without the checks made for incoming mail: the same List command
// that a sender would be refused is answered here, and no sender is tracked, so the users table
// stays empty.
TEST_F(EngineTest, DirectModeIgnoresLevelAndEnabledAndTouchesNoUserRow)
{
    qp::Table &c = dm->commands();
    ASSERT_TRUE(c.findKey(QStringLiteral("List")));
    c.edit();
    // Both obstacles are set at once, disabled and a level of 10, so the answer shows that neither
    // is consulted.
    c.setValue(QStringLiteral("enabled"), false);
    c.setValue(QStringLiteral("user level"), 10);
    c.post();
    engine->processpopmsg(qp::DirectRequest{QStringLiteral("d@test.example"), QStringLiteral("List")});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message.subject.isEmpty(), false);
    // A non-empty subject alone would also fit the refusal, so the refusal's subject is ruled out
    // separately.
    EXPECT_NE(sent[0].message.subject,
              responseSubjectOf(*dm, "errorresponse", QStringLiteral("Command not available"), "subject"));
    EXPECT_EQ(dm->users().recordCount(), 0);

    // A subject matching nothing gets "Command not available"; nothing of the
    // earlier response is carried over.
    engine->processpopmsg(qp::DirectRequest{QStringLiteral("e@test.example"), QStringLiteral("zzz nothing"),
                                            QStringLiteral("b1@test.example, b2@test.example"),
                                            QStringLiteral("c@test.example")});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].message.subject,
              responseSubjectOf(*dm, "errorresponse", QStringLiteral("Command not available"), "subject"));
    // The envelope starts with the addressee, followed by the address from the last field and then
    // by the two from the comma list before it, which are the blind copies.
    EXPECT_EQ(sent[1].recipients,
              (QStringList{"e@test.example", "c@test.example", "b1@test.example", "b2@test.example"}));
    EXPECT_FALSE(sent[1].data.contains("b1@test.example")); // BCC never in the headers
    // The List response sent just before could have left parts behind; this checks that the second
    // message starts without them.
    EXPECT_TRUE(sent[1].message.parts.isEmpty());
}

// Direct mode changes the member row the request names, wherever the users
// cursor stands: the other member's row, current all along and in the same
// state, stays as it was; without a named row nothing changes.
TEST_F(EngineTest, DirectModeBuiltInsChangeTheNamedMemberRowOnly)
{
    // The first row depends on this: subscribing a "Text only" member has to give the default
    // mode, HTML.
    settings->setText(qp::setting::DefaultMode, QStringLiteral("HTML"));
    // Each command appears with a state it changes. Subscribe and Unsubscribe also appear with one
    // they must refuse, where the notice is expected and the mode stays: an already subscribed
    // "Text only" member is not reset to HTML.
    const struct {
        const char *subject;
        bool subscribed;
        const char *mode;
        bool subscribedAfter;
        const char *modeAfter;
        const char *notice; // the errorresponse row answered instead, if any
    } cases[] = {
        {"Subscribe", false, "Text only", true, "HTML", nullptr},
        {"Subscribe", true, "Text only", true, "Text only", "Already Subscribed"},
        {"Unsubscribe", true, "HTML", false, "HTML", nullptr},
        {"Unsubscribe", false, "HTML", false, "HTML", "Not Subscribed"},
        {"Change to HTML", true, "Text only", true, "HTML", nullptr},
        {"Change to text", true, "HTML", true, "Text only", nullptr},
    };
    qp::Table &u = dm->users();
    // Puts a row's state into one text, such as "0 Text only 1" for not subscribed, text mode,
    // level 1, so that one comparison covers the three fields. The row is read by its id, which
    // leaves the cursor where it is, as a later check requires. A row that is gone gives "none".
    const auto state = [&u](qint64 row) {
        const std::optional<qp::Table::Row> r = u.row(row);
        return r ? QStringLiteral("%1 %2 %3")
                       .arg(r->asBool(QStringLiteral("subscribed")))
                       .arg(r->asString(QStringLiteral("mode")))
                       .arg(r->asInt(QStringLiteral("level")))
                 : QStringLiteral("none");
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subject);
        const QString member = QStringLiteral("m%1@test.example").arg(n);
        // The number goes up after its second use, so member and other share it: m0 and o0, then
        // m1 and o1. New addresses in each round keep earlier rows out of the way.
        const QString other = QStringLiteral("o%1@test.example").arg(n++);
        addUser(member, 1, QString::fromLatin1(c.mode), c.subscribed);
        // The id is read right after adding, while the cursor is still on the new row.
        const qint64 memberRow = u.rowId();
        // Added second, so the cursor stands on this row during the request. It starts in the same
        // state as the member, so a command applied to the wrong row would have the same effect
        // there and be noticed.
        addUser(other, 1, QString::fromLatin1(c.mode), c.subscribed);
        const qint64 otherRow = u.rowId();
        const QString otherBefore = state(otherRow);
        sent.clear();

        // The last field names the member's row, and the two empty ones before it are the copy
        // fields.
        engine->processpopmsg(
            qp::DirectRequest{member, QString::fromLatin1(c.subject), QString(), QString(), memberRow});
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].recipients, QStringList{member});
        // A null notice means the command's own response is expected, whose subject is not
        // compared here.
        if (c.notice) {
            EXPECT_EQ(sent[0].message.subject,
                      responseSubjectOf(*dm, "errorresponse", QString::fromLatin1(c.notice), "subject"));
        }
        EXPECT_EQ(u.rowId(), otherRow); // the cursor did not move
        EXPECT_EQ(state(otherRow), otherBefore);
        const std::optional<qp::Table::Row> after = u.row(memberRow);
        // The optional must hold a row before it is read in the next two lines.
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->asBool(QStringLiteral("subscribed")), c.subscribedAfter);
        EXPECT_EQ(after->asString(QStringLiteral("mode")), QString::fromLatin1(c.modeAfter));

        // Named no row: nothing changes, not even the current one.
        const QString memberNow = state(memberRow);
        // The cursor is moved to the member so that the request finds a current row, yet names
        // none.
        ASSERT_TRUE(u.gotoRowId(memberRow));
        engine->processpopmsg(qp::DirectRequest{member, QString::fromLatin1(c.subject)});
        EXPECT_EQ(state(memberRow), memberNow);
        EXPECT_EQ(state(otherRow), otherBefore);
    }
}

TEST_F(EngineTest, NoAutomaticReplyToAutoRespondersBulkMailOrDaemons)
{
    // The last two senders have no telling header; their local parts alone are the reason.
    const struct {
        const char *from;
        const char *header;
    } cases[] = {{"bot@test.example", "Auto-Submitted: auto-replied"},
                 {"list2@test.example", "Precedence: bulk"},
                 {"list3@test.example", "Precedence: list"},
                 {"MAILER-DAEMON@test.example", ""},
                 {"postmaster@test.example", ""}};
    for (const auto &c : cases) {
        // An empty table entry becomes an empty list, not a list with one empty header line.
        const QStringList headers = QString::fromLatin1(c.header).isEmpty()
                                        ? QStringList()
                                        : QStringList{QString::fromLatin1(c.header)};
        addIncoming(QString::fromLatin1(c.from), QStringLiteral("Help"), {}, headers);
        engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
        EXPECT_TRUE(dm->users().findKey(QString::fromLatin1(c.from))) << c.from; // still tracked
    }
    EXPECT_TRUE(sent.empty());
    // "Auto-Submitted: no" is an ordinary message.
    addIncoming(QStringLiteral("human@test.example"), QStringLiteral("Help"), {},
                {QStringLiteral("Auto-Submitted: no")});
    engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
    ASSERT_EQ(sent.size(), 1u);
    // The engine's own replies carry the same header that silenced the first sender above, so
    // another program that honours it will not answer them, and no loop starts.
    EXPECT_TRUE(sent[0].data.contains("Auto-Submitted: auto-replied"));
}

// The three settings work independently of each other. With all of them on, the copy for the
// administrator goes out before the help text for the sender.
TEST_F(EngineTest, UnknownMailSettingsDecideKeepHelpAndForward)
{
    const struct {
        bool keep, help, forward;
        int kept;
        QStringList recipients; // in send order
    } cases[] = {
        {true, false, false, 1, {}},
        {false, false, false, 0, {}},
        {false, true, false, 0, {"u@test.example"}},
        {true, true, true, 1, {"admin@test.example", "u@test.example"}},
    };
    for (const auto &c : cases) {
        // The cursor is put on a row first, since deleteCurrent removes the one it stands on.
        dm->users().first();
        while (!dm->users().isEmpty())
            dm->users().deleteCurrent(); // a fresh sender each time: no repeat counting
        sent.clear();
        while (!dm->email().isEmpty()) {
            dm->email().first();
            dm->email().deleteCurrent();
        }
        settings->setChecked(QStringLiteral("keepunknowns.Checked"), c.keep);
        settings->setChecked(QStringLiteral("sendhelp.Checked"), c.help);
        settings->setChecked(QStringLiteral("forwardunknowns.Checked"), c.forward);
        addIncoming(QStringLiteral("u@test.example"), QStringLiteral("random words"),
                    {QStringLiteral("the body")});
        engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
        EXPECT_EQ(dm->email().recordCount(), c.kept);
        // The first recipient of each send is collected, so one comparison checks the number of
        // messages, their order and where they went.
        QStringList got;
        for (const auto &s : sent)
            got << s.recipients.value(0);
        EXPECT_EQ(got, c.recipients);
        if (c.forward) {
            // The subject is built from the list's name, "Test List", and the original subject,
            // and the body goes along unchanged.
            EXPECT_EQ(sent[0].message.subject, QStringLiteral("[Unknown Fwd from Test List: random words]"));
            EXPECT_EQ(sent[0].message.body, QStringList{QStringLiteral("the body")});
            EXPECT_TRUE(logHas(QStringLiteral("QP: Forwarding: [Unknown Fwd from Test List: random words]")));
        }
    }
    // The kept row carries what the message had.
    qp::Table &e = dm->email();
    // The last case keeps its message, so the table now holds that one row.
    e.first();
    EXPECT_EQ(e.asString(QStringLiteral("from")), QStringLiteral("u@test.example"));
    EXPECT_EQ(e.lines(QStringLiteral("body")), QStringList{QStringLiteral("the body")});
    EXPECT_FALSE(e.asBool(QStringLiteral("read")));
    EXPECT_EQ(e.asString(QStringLiteral("UIDL")), QString());
}

// Help sent because a subject was not understood does not look at the enabled flag, but a subject
// that asks for Help is an ordinary command and is refused while it is disabled. Two senders are
// used so that each starts without a history.
TEST_F(EngineTest, HelpForUnknownMailIgnoresDisabledHelpButHelpSubjectDoesNot)
{
    qp::Table &c = dm->commands();
    ASSERT_TRUE(c.findKey(QStringLiteral("Help")));
    c.edit();
    c.setValue(QStringLiteral("enabled"), false);
    c.post();
    const QString helpSubject = responseSubjectOf(*dm, "commands", QStringLiteral("Help"), "subject line");
    settings->setChecked(QStringLiteral("sendhelp.Checked"), true);
    receive(QStringLiteral("a@test.example"), QStringLiteral("random words"));
    receive(QStringLiteral("b@test.example"), QStringLiteral("Help"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].message.subject, engine->subjectText(helpSubject));
    EXPECT_EQ(sent[1].message.subject,
              responseSubjectOf(*dm, "errorresponse", QStringLiteral("Command not available"), "subject"));
}

TEST_F(EngineTest, PortThatIsNotANumberEndsLikeAFailedSend)
{
    // The text starts with a digit but is no number as a whole, so it must not be read as port 2.
    settings->setText(QStringLiteral("smtpportedit.Text"), QStringLiteral("2x5"));
    const qp::IntakeOutcome outcome =
        engine->processpopmsg(qp::DirectRequest{QStringLiteral("a@test.example"), QStringLiteral("Help")});
    // The bad setting is reported through the outcome, not by an exception, and counts as
    // temporary like a refused connection.
    EXPECT_EQ(outcome.kind, qp::IntakeOutcome::Kind::TemporaryFailure);
    // The state kept during a send has to be undone on this path too: the flag is cleared, and the
    // window is enabled as often as it was disabled, or it would stay locked.
    EXPECT_FALSE(engine->sendInProgress());
    EXPECT_EQ(window.disabled, window.enabled);
    // The text after the first bar is compared, so what the log puts before the message does not
    // matter.
    EXPECT_TRUE(
        log->lines().value(0).section(QLatin1Char('|'), 1).startsWith(QStringLiteral("SMTP: ERROR: ")));
    EXPECT_TRUE(sent.empty());
}

TEST_F(EngineTest, SendFlagsFollowTheOutcome)
{
    // One failure is arranged, so the first request uses it up and the identical second one goes
    // through.
    failNextSends = 1;
    const qp::IntakeOutcome failed =
        engine->processpopmsg(qp::DirectRequest{QStringLiteral("a@test.example"), QStringLiteral("Help")});
    EXPECT_EQ(failed.kind, qp::IntakeOutcome::Kind::TemporaryFailure);
    EXPECT_TRUE(failed.lastSend().temporaryFailure());
    // The log counts messages that went out, not attempts, so it stays at 0 here and reaches 1
    // after the second request.
    EXPECT_EQ(log->sentCount(), 0);
    const qp::IntakeOutcome sentOk =
        engine->processpopmsg(qp::DirectRequest{QStringLiteral("a@test.example"), QStringLiteral("Help")});
    EXPECT_EQ(sentOk.kind, qp::IntakeOutcome::Kind::Answered);
    EXPECT_TRUE(sentOk.lastSend().sent());
    EXPECT_EQ(log->sentCount(), 1);
    EXPECT_EQ(window.disabled, window.enabled);
    // The window, in contrast, is told of each attempt: two sends, although one of them failed.
    EXPECT_EQ(window.sends, 2); // the window says "Sending Mail." (test_windowmodel)
}

} // namespace
