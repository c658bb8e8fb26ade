// The pieces of delivery that need no network, as tables: which text is one
// address, the EHLO name, the reasons not to answer, the fields read from a
// delivery report, and that a report is never answered, kept or forwarded.
#include "enginefixture.h"

#include "engine/addresscheck.h"
#include "engine/gmimeptr.h"
#include "store/bouncestore.h"

using namespace qptest;

namespace
{

// The function judges the text exactly as it stands. A leading space, a display name, angle
// brackets, a comma list or a group makes it false, so a caller cannot count on trimming or on an
// address being picked out of longer text.
TEST(AddressCheck, OnlyOneBareValidAddressPasses)
{
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"ann@example.org", true},
        {"Ann.Lee+list@mail.example.org", true},
        {"o'neil@example.org", true},
        {"ann@[127.0.0.1]", true},
        {"", false},
        {"ann", false},
        {"@example.org", false},
        {"ann@", false},
        {"ann@example", false},
        {"ann@exa_mple.org", false},
        {"ann@-example.org", false},
        {"John Doe <john@test", false},
        {"John Doe <john@example.org>", false},
        {"<john@example.org>", false},
        {"a@example.org, b@example.org", false},
        {"a@example.org,b@example.org", false},
        {"Jr.\"", false},
        {"\"Carol", false},
        {" ann@example.org", false},
        {"ann@example.org\r\nBcc: x@example.org", false},
        {"group: a@example.org;", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qp::isSingleAddress(QString::fromUtf8(c.text)), c.valid) << c.text;
    // "@example.org" is 12 characters, so MaxAddressLength - 12 letters before it give a text of
    // exactly the limit.
    const QString longest = QString(qp::MaxAddressLength - 12, u'a') + QStringLiteral("@example.org");
    EXPECT_TRUE(qp::isSingleAddress(longest));
    // One more letter gives MaxAddressLength + 1, the first length past the limit.
    EXPECT_FALSE(qp::isSingleAddress(QLatin1Char('a') + longest));
}

// International domains: checked in ACE form, kept in Unicode (one spelling
// for both, so one member), sent in ACE form; ASCII domains untouched.
TEST(AddressCheck, InternationalDomainsInEitherSpellingAreOneAddress)
{
    // A DNS label holds at most 63 characters, so 64 is one too many.
    const QString longLabel = QString(64, u'b');
    // Counted in Unicode these 60 letters would fit. In ACE form each ü needs at least one digit
    // after the four characters of "xn--", so the label has at least 64 and is refused: the limit
    // applies to the encoded form.
    const QString longUnicodeLabel = QString(60, u'\u00fc');
    const struct {
        QString text;
        bool valid;
        QString stored;   // storedAddress, when valid
        QString envelope; // envelopeAddress, when valid
    } cases[] = {
        {QStringLiteral("jörg@bücher.example"), true, QStringLiteral("jörg@bücher.example"),
         QStringLiteral("jörg@xn--bcher-kva.example")},
        {QStringLiteral("joerg@xn--bcher-kva.example"), true, QStringLiteral("joerg@bücher.example"),
         QStringLiteral("joerg@xn--bcher-kva.example")},
        {QStringLiteral("joerg@XN--BCHER-KVA.Example"), true, QStringLiteral("joerg@bücher.example"),
         QStringLiteral("joerg@xn--bcher-kva.example")},
        {QStringLiteral("Joerg@Bücher.EXAMPLE"), true, QStringLiteral("Joerg@bücher.example"),
         QStringLiteral("Joerg@xn--bcher-kva.example")},
        {QStringLiteral("ann@mail.xn--bcher-kva.example"), true, QStringLiteral("ann@mail.bücher.example"),
         QStringLiteral("ann@mail.xn--bcher-kva.example")},
        {QStringLiteral("Ann@Example.ORG"), true, QStringLiteral("Ann@Example.ORG"),
         QStringLiteral("Ann@Example.ORG")},
        {QStringLiteral("a@xn--.example"), false, {}, {}},
        {QStringLiteral("a@xn--zz.example"), false, {}, {}},
        {QStringLiteral("a@-bücher.example"), false, {}, {}},
        {QStringLiteral("a@bücher"), false, {}, {}},
        {QStringLiteral("a@") + longLabel + QStringLiteral(".example"), false, {}, {}},
        {QStringLiteral("a@") + longUnicodeLabel + QStringLiteral(".example"), false, {}, {}},
        {QStringLiteral("a@bü_cher.example"), false, {}, {}},
    };
    for (const auto &c : cases) {
        // The result is the reason for refusal, and an empty string means the address is accepted.
        const QString problem = qp::addressProblem(c.text);
        EXPECT_EQ(problem.isEmpty(), c.valid) << c.text.toStdString() << ": " << problem.toStdString();
        if (!c.valid) {
            EXPECT_FALSE(problem.isEmpty());
            // Refused rows have no stored or envelope form, so their last two fields are empty and
            // not compared.
            continue;
        }
        EXPECT_EQ(qp::storedAddress(c.text), c.stored) << c.text.toStdString();
        EXPECT_EQ(qp::envelopeAddress(c.text), c.envelope) << c.text.toStdString();
        // The stored form must pass the check too, or an address accepted once would be refused
        // when its stored spelling is checked.
        EXPECT_TRUE(qp::isSingleAddress(qp::storedAddress(c.text))) << c.text.toStdString();
    }
    // Just the part before the @ is looked at: the ü in the domain of the next line does not
    // count, since a domain has an ASCII spelling to be sent in.
    EXPECT_TRUE(qp::hasNonAsciiLocalPart(QStringLiteral("jörg@example.org")));
    EXPECT_FALSE(qp::hasNonAsciiLocalPart(QStringLiteral("joerg@bücher.example")));
}

// Plain addresses are passed without asking GMime: each one passed must be
// one GMime reads back as one bare mailbox, unchanged (case, dots), as the
// full check demands; an encoded international label, which GMime reads back
// in Unicode, only as the same domain.
TEST(AddressCheck, PlainAddressesPassOnlyWhereGMimeReadsThemUnchanged)
{
    // The list may hold texts that are refused, such as one with a 64-letter label; the loop below
    // skips them. What is tested is one direction: whatever is let through, GMime must read the
    // same way.
    QStringList texts{QStringLiteral("ann@example.org"),
                      QStringLiteral("Ann.Lee@Example.ORG"),
                      QStringLiteral("a_b-c+d@x-y.example.org"),
                      QStringLiteral("-x@example.org"),
                      QStringLiteral("1@2.3"),
                      QStringLiteral("ann@xn--bcher-kva.example"),
                      QStringLiteral("ann@XN--bcher-kva.example"),
                      QStringLiteral("a..b@example.org"),
                      QStringLiteral(".a@example.org"),
                      QStringLiteral("a.@example.org"),
                      QStringLiteral("a@example..org"),
                      QStringLiteral("a@example.org."),
                      QStringLiteral("a@b"),
                      QStringLiteral("a@") + QString(63, u'b') + QStringLiteral(".org"),
                      QStringLiteral("a@") + QString(64, u'b') + QStringLiteral(".org")};
    // And a few hundred made of the characters plain addresses are built of.
    const QString local = QStringLiteral("aZ09+-_.");
    const QString domain = QStringLiteral("aZ09-.");
    // A fixed seed makes the same 400 texts on each run, so a failure can be repeated.
    quint32 seed = 17;
    const auto pick = [&seed](const QString &from) {
        seed = seed * 1103515245u + 12345u;
        // The upper 16 bits are used because the low bits of such a generator repeat quickly; the
        // lowest three would cycle every 8 draws, the length of the local alphabet. The first draw
        // turns 17 into 1579902326, whose upper half is 24107; modulo 8 that is index 3, the
        // character 9.
        return from.at(int((seed >> 16) % quint32(from.size())));
    };
    // Local parts run from 1 to 7 characters and domains from 3 to 11. As 7 and 9 share no factor,
    // 63 rounds go through each pairing of lengths, and 400 rounds cover them several times.
    for (int i = 0; i < 400; ++i) {
        QString t;
        for (int k = 0, n = 1 + i % 7; k < n; ++k)
            t += pick(local);
        t += QLatin1Char('@');
        for (int k = 0, n = 3 + i % 9; k < n; ++k)
            t += pick(domain);
        texts << t;
    }
    // The loop calls GMime directly, so the library has to be initialised here first.
    qp::ensureGMimeInit();
    int passed = 0;
    for (const QString &text : std::as_const(texts)) {
        if (!qp::isSingleAddress(text))
            continue;
        ++passed;
        // The bytes get a name so that the pointer from constData stays valid during the parse.
        const QByteArray utf8 = text.toUtf8();
        // Null options mean GMime's defaults. The returned list belongs to this test and is
        // released at the end of the round.
        InternetAddressList *list = internet_address_list_parse(nullptr, utf8.constData());
        ASSERT_NE(list, nullptr) << text.toStdString();
        EXPECT_EQ(internet_address_list_length(list), 1) << text.toStdString();
        // The entry still belongs to the list, so there is nothing to release for it.
        InternetAddress *ia = internet_address_list_get_address(list, 0);
        // A group is an address entry too but has no single address to read, hence the type check
        // before the cast.
        ASSERT_TRUE(ia && INTERNET_ADDRESS_IS_MAILBOX(ia)) << text.toStdString();
        const char *name = internet_address_get_name(ia);
        EXPECT_TRUE(!name || !*name) << text.toStdString();
        // fromUtf8 copies the text, which is needed because the pointer belongs to the list
        // released below.
        const QString parsed =
            QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
        // The search ignores case since the table also has a label spelled XN--. Running both
        // sides through storedAddress brings them to one spelling before they are compared.
        if (text.contains(QLatin1String("xn--"), Qt::CaseInsensitive))
            EXPECT_EQ(qp::storedAddress(parsed), qp::storedAddress(text));
        else
            EXPECT_EQ(parsed, text);
        g_object_unref(list);
    }
    // Without this floor, a check that refused everything would skip each round and the test would
    // still succeed.
    EXPECT_GT(passed, 20) << "the table should hold addresses that pass";
}

// The list name wins when it is itself a host name with a dot, as lists.example.org is. Otherwise
// the domain of the From address is taken, and if that is not such a name either, as with
// localhost or a bracketed literal, the result is empty.
TEST(EhloName, ListNameThenFromDomainThenNothing)
{
    // "quillpost" lacks a dot and "a..b.org" has an empty label, so both fall through to the From
    // domain.
    const struct {
        const char *listName;
        const char *from;
        const char *expected; // empty: the client sends the address literal
    } cases[] = {
        {"Test List", "list@test.example", "test.example"},
        {"Liste d\xC3\xA9j\xC3\xA0 vue", "list@test.example", "test.example"},
        {"lists.example.org", "list@test.example", "lists.example.org"},
        {"quillpost", "list@test.example", "test.example"},
        {"a..b.org", "list@test.example", "test.example"},
        {"Test List", "list@localhost", ""},
        {"Test List", "", ""},
        {"", "list@[127.0.0.1]", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qp::MailEngine::ehloName(QString::fromUtf8(c.listName), QString::fromUtf8(c.from)),
                  QString::fromUtf8(c.expected))
            << c.listName << " / " << c.from;
}

// An empty reason means the message may be answered. Where a header is to blame, some reasons
// repeat the whole header line and others give just its name, so a change of wording in the engine
// shows up here.
TEST(LoopGuard, ReasonsNotToAnswer)
{
    const QString list = QStringLiteral("list@test.example");
    const struct {
        const char *sender;
        QStringList headers;
        const char *reason; // empty: answered
    } cases[] = {
        {"ann@example.org", {}, ""},
        {"list@test.example", {}, "the list's own address"},
        {"LIST@Test.Example", {}, "the list's own address"},
        {"ann@example.org", {"Return-Path: <>"}, "empty Return-Path"},
        {"ann@example.org", {"Return-Path: < >"}, "empty Return-Path"},
        {"ann@example.org", {"Return-Path: <ann@example.org>"}, ""},
        {"ann@example.org", {"X-Autoreply: yes"}, "X-Autoreply"},
        {"ann@example.org", {"X-Autorespond: Out of office"}, "X-Autorespond"},
        {"ann@example.org",
         {"List-Id: Other <other.lists.example.org>"},
         "List-Id: Other <other.lists.example.org>"},
        {"ann@example.org", {"List-Id: Test List <list.test.example>"}, ""},
        {"ann@example.org", {"Auto-Submitted: auto-replied"}, "Auto-Submitted: auto-replied"},
        {"ann@example.org", {"Auto-Submitted: no"}, ""},
        {"MAILER-DAEMON@example.org", {}, "mailer daemon"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qp::MailEngine::noAutoReplyReason(QString::fromUtf8(c.sender), c.headers, list),
                  QString::fromUtf8(c.reason))
            << c.sender << " " << c.headers.join(QLatin1Char('|')).toStdString();
}

TEST(DeliveryReport, HeaderAndFieldsAreRead)
{
    EXPECT_TRUE(qp::MailEngine::isDeliveryReport(
        {QStringLiteral("Content-Type: multipart/report; report-type=delivery-status; boundary=\"x\"")}));
    // Header name, type and parameters are matched without regard to case, the value may be
    // quoted, and the parameters may come in either order.
    EXPECT_TRUE(qp::MailEngine::isDeliveryReport(
        {QStringLiteral("content-type: Multipart/Report; boundary=\"x\"; report-type=\"delivery-status\"")}));
    // multipart/report alone is not enough: a read receipt uses it as well, with another
    // report-type.
    EXPECT_FALSE(qp::MailEngine::isDeliveryReport(
        {QStringLiteral("Content-Type: multipart/report; report-type=disposition-notification")}));
    EXPECT_FALSE(qp::MailEngine::isDeliveryReport({QStringLiteral("Content-Type: text/plain")}));

    // Empty lines separate the groups. The first group, with Reporting-MTA, names no recipient and
    // yields no entry, so three groups give two results. From the others the rfc822 prefix, the
    // angle brackets and the remark after the status code are removed, and the action is
    // lower-cased.
    const auto s = qp::MailEngine::deliveryStatuses(
        {QStringLiteral("Your message could not be delivered."),
         QStringLiteral("Reporting-MTA: dns; mx.example.org"), QString(),
         QStringLiteral("Final-Recipient: rfc822; a@example.org"), QStringLiteral("Action: failed"),
         QStringLiteral("Status: 5.1.1 (user unknown)"), QString(),
         QStringLiteral("Final-Recipient: RFC822;<b@example.org>"), QStringLiteral("Action: Delayed"),
         QStringLiteral("Status: 4.4.1")});
    // This has to be an ASSERT because the next lines index both entries.
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s[0].address, QStringLiteral("a@example.org"));
    EXPECT_EQ(s[0].action, QStringLiteral("failed"));
    EXPECT_EQ(s[0].status, QStringLiteral("5.1.1"));
    EXPECT_EQ(s[1].address, QStringLiteral("b@example.org"));
    EXPECT_EQ(s[1].action, QStringLiteral("delayed"));
    EXPECT_EQ(s[1].status, QStringLiteral("4.4.1"));
}

// With every unknown-mail setting on, a report is still neither answered,
// kept nor forwarded, and its sender is not recorded. The bounce limit 0
// counts but never unsubscribes.
TEST_F(EngineTest, DeliveryReportIsNeverAnsweredKeptOrForwarded)
{
    settings->setChecked(QStringLiteral("keepunknowns.Checked"), true);
    settings->setChecked(QStringLiteral("sendhelp.Checked"), true);
    settings->setChecked(QStringLiteral("forwardunknowns.Checked"), true);
    // With a limit of 0 the score may grow without ending the membership, which the last two
    // checks verify together.
    settings->extra().setNumber(qp::ExtraSettings::BounceLimit, 0);
    addUser(QStringLiteral("gone@example.org"), 1, QStringLiteral("HTML"), true);
    const QStringList headers{
        QStringLiteral("From: MAILER-DAEMON@mx.example.org"),
        QStringLiteral("Content-Type: multipart/report; report-type=delivery-status; boundary=b")};
    const QStringList body{QStringLiteral("Final-Recipient: rfc822; gone@example.org"),
                           QStringLiteral("Action: failed"), QStringLiteral("Status: 5.1.1")};
    // Four reports, each a day after the one before, must add up to a score of 4.
    for (int day = 0; day < 4; ++day) {
        addIncoming(QStringLiteral("MAILER-DAEMON@mx.example.org"), QStringLiteral("Undelivered Mail"), body,
                    headers);
        // The message is read from the row the cursor stands on, so addIncoming has to come
        // directly before.
        engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
        clock.advanceMs(24 * 3600 * 1000);
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(dm->email().recordCount(), 0);
    EXPECT_FALSE(dm->users().findKey(QStringLiteral("MAILER-DAEMON@mx.example.org")));
    // findKey also moves the cursor to the member, and the next line reads that row.
    ASSERT_TRUE(dm->users().findKey(QStringLiteral("gone@example.org")));
    EXPECT_TRUE(dm->users().asBool(QStringLiteral("subscribed")));
    EXPECT_EQ(qp::BounceStore(*dm).lookup(QStringLiteral("gone@example.org"), clock.now())->score, 4);
}

// A sender that is no address is refused with a log line and never recorded
// or answered. (One too long for the field is refused at download: see the
// delivery tests.)
TEST_F(EngineTest, SenderThatIsNoAddressIsRefused)
{
    receive(QStringLiteral("john@test"), QStringLiteral("Help"));
    EXPECT_TRUE(logHas(QStringLiteral(
        "POP: Sender address \"john@test\" refused: the domain \"test\" is not a host name.")));
    // Help is normally answered and its sender recorded, so both being absent shows that the
    // address check comes first.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(dm->users().recordCount(), 0);
}

} // namespace
