// The bounce reader over the project's own sample notices (tests/bounces/
// samples, one file per server family and variant, written for these tests
// in the shapes those servers send): each sample goes through the real
// parser (GMime) and the reader, and the table says what it must read: the
// kind, the failed addresses, part of the diagnostic, and whether it returns
// the list's message. Prints the share recognised.
#include "engine/bouncereader.h"
#include "engine/mimeparser.h"
#include "support/qtprint.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace
{

using Kind = qp::BounceReading::Kind;

// Written without angle brackets, because the reader gives quoted IDs without them.
const QString OurId = QStringLiteral("20261214100211.4711.1@quill.example");

// The addresses are compared as a whole list, so their order and spelling count, and an empty list
// demands that the reader finds none.
struct Sample {
    const char *file;
    Kind kind;
    QStringList addresses;
    const char *diagnostic; // a part of it; empty: not checked
    bool returnsOurs;       // quotes OurId
};

QString samplePath(const char *file)
{
    return QStringLiteral(QP_SOURCE_DIR "/tests/bounces/samples/") + QString::fromLatin1(file);
}

// Passes on the four parts of the parsed message that the reader works from. A file that cannot be
// opened gives a default reading, which is why the table test first asserts that the sample
// exists.
qp::BounceReading readSample(const char *file)
{
    QFile f(samplePath(file));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const qp::ParsedMessage m = qp::parseMessage(f.readAll());
    return qp::readBounce(qp::BounceInput{m.senderAddress, m.subject, m.headerLines, m.bodyLines});
}

QStringList A(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *a : list)
        out << QString::fromUtf8(a);
    return out;
}

// A new sample needs both its file and a row here, as the test compares the two counts. NotBounce
// is for a notice that reports no failure, such as a delivered or relayed message, and still
// carries the address; None is for ordinary mail. Permanent with an empty address list is a valid
// result too: the notice is recognised although it yields no usable address. In
// rfc3464-failed-4xx.eml a failed delivery still counts as Temporary.
const Sample Samples[] = {
    // RFC 3464 reports, well-formed and bent.
    {"rfc3464-postfix.eml", Kind::Permanent, A({"ann@example.org"}), "User unknown in local recipient table",
     true},
    {"rfc3464-no-report-type.eml", Kind::Permanent, A({"ann@example.org"}), "Mailbox does not exist", true},
    {"rfc3464-nested-mixed.eml", Kind::Permanent, A({"bob@example.com"}),
     "account that you tried to reach is disabled", true},
    {"rfc3464-x400-original.eml", Kind::Permanent, A({"carol@example.com"}), "5.1.1", false},
    {"rfc3464-local-actual.eml", Kind::Permanent, A({"dave@example.net"}), "67", false},
    {"rfc3464-action-failure-smtp-status.eml", Kind::Permanent, A({"erin@example.org"}), "553 sorry", false},
    {"rfc3464-global.eml", Kind::Permanent, A({"jörg@bücher.example"}), "no such mailbox", true},
    {"rfc3464-exchange-modern.eml", Kind::Permanent, A({"gina@example.com"}), "RecipientNotFound", true},
    {"rfc3464-mixed-recipients.eml", Kind::Permanent, A({"fred@example.org"}), "unknown user", false},
    {"rfc3464-delayed.eml", Kind::Temporary, A({"ann@example.org"}), "Connection timed out", false},
    {"rfc3464-failed-4xx.eml", Kind::Temporary, A({"ann@example.org"}), "Mailbox full", false},
    {"rfc3464-delivered.eml", Kind::NotBounce, A({"ann@example.org"}), "", false},
    // Plain-text notices.
    {"postfix-old.eml", Kind::Permanent, A({"ann@example.org"}), "User unknown in local", true},
    {"postfix-old-delayed.eml", Kind::Temporary, A({"ann@example.org"}), "Connection refused", false},
    {"exim-old.eml", Kind::Permanent, A({"harry@example.co.uk"}), "No such user here", true},
    {"exim-delayed.eml", Kind::Temporary, A({"harry@example.co.uk"}), "Connection timed out", false},
    {"qmail.eml", Kind::Permanent, A({"ivy@example.net"}), "no mailbox here by that name", true},
    {"qmail-remote.eml", Kind::Permanent, A({"ann@example.org"}), "does not like recipient", true},
    {"sendmail.eml", Kind::Permanent, A({"jack@example.edu"}), "User unknown", true},
    {"sendmail-warning.eml", Kind::Temporary, A({"jack@example.edu"}), "", false},
    {"sendmail-site-notifications.eml", Kind::Permanent, A({"kate@campus.example.edu"}),
     "unrecoverable error", false},
    {"sendmail-local-only.eml", Kind::Permanent, A({}), "", true},
    {"exchange-old.eml", Kind::Permanent, A({"mia@corp.example.com"}), "account does not exist", true},
    {"exchange-msexch.eml", Kind::Permanent, A({"nick@corp.example.com"}), "Unknown Recipient", false},
    {"exchange-smtp-failure.eml", Kind::Permanent, A({"olga@example.com"}), "", false},
    {"exchange-smtp-delay.eml", Kind::Temporary, A({"olga@example.com"}), "", false},
    {"exchange-smtp-relay.eml", Kind::NotBounce, A({"olga@example.com"}), "", false},
    {"groupwise.eml", Kind::Permanent, A({"paul@gw.example.org"}), "user not found", true},
    {"groupwise-local.eml", Kind::Permanent, A({}), "", true},
    {"lotus-notes.eml", Kind::Permanent, A({"quinn@notes.example.com"}), "not listed in Domino Directory",
     true},
    {"netscape.eml", Kind::Permanent, A({"rita@ns.example.com"}), "User unknown", false},
    {"iplanet-quota.eml", Kind::Temporary, A({"rita@ims.example.com"}), "over quota", false},
    {"smtp32.eml", Kind::Permanent, A({"sam@smtp32.example.com"}), "Delivery failed 3 attempts", true},
    {"imail.eml", Kind::Permanent, A({"sam@imail.example.com"}), "unknown user", false},
    {"yahoo.eml", Kind::Permanent, A({"tina@yahoo.example"}), "doesn't have a yahoo.example account", true},
    {"yahoo-deferred.eml", Kind::Temporary, A({"tina@yahoo.example"}), "temporarily deferred", false},
    {"aol-sendmail.eml", Kind::Permanent, A({"uma@aol.example"}), "", false},
    {"provider-earthlink.eml", Kind::Permanent, A({"vic@isp.example.net"}), "552 Quota violation", false},
    {"provider-rejected.eml", Kind::Permanent, A({"wendy@provider.example"}), "", false},
    // Simple notices: a phrase, then the address.
    {"simple-permanent-fatal.eml", Kind::Permanent, A({"xena@small.example.org"}), "", false},
    {"simple-could-not-be-delivered.eml", Kind::Permanent, A({"yuri@tiny.example.org"}),
     "mailbox unavailable", false},
    {"simple-user-unknown.eml", Kind::Permanent, A({"zoe@lone.example.org"}), "User unknown", false},
    {"simple-delivery-failed-to.eml", Kind::Temporary, A({"amy@plain.example.org"}), "mailbox is full",
     false},
    // Odd ones that are no failure notice: they stay ordinary mail.
    {"odd-read-receipt.eml", Kind::None, A({}), "", false},
    {"odd-human-postmaster.eml", Kind::None, A({}), "", false},
    {"odd-member-subject.eml", Kind::None, A({}), "", false},
};

// Lets a failed comparison print words instead of enum numbers. The switch has no default, so a
// compiler that warns about unhandled enumerators can point here when a Kind is added.
const char *kindName(Kind k)
{
    switch (k) {
    case Kind::None:
        return "none";
    case Kind::NotBounce:
        return "not a bounce";
    case Kind::Temporary:
        return "temporary";
    case Kind::Permanent:
        return "permanent";
    }
    return "?";
}

// Apart from the check that the file exists, the loop uses EXPECT, so one misread sample does not
// hide the results of those after it.
TEST(BounceReader, EverySampleReadsAsItsTableSays)
{
    int notices = 0, recognised = 0;
    for (const Sample &s : Samples) {
        // Adds the sample's file name to every failure reported in this pass of the loop; the
        // checks themselves do not name it.
        SCOPED_TRACE(s.file);
        // Stops the test outright, since a missing file would otherwise show up as a wrong
        // reading.
        ASSERT_TRUE(QFile::exists(samplePath(s.file)));
        const qp::BounceReading r = readSample(s.file);
        EXPECT_STREQ(kindName(r.kind), kindName(s.kind)) << "format " << r.format.toStdString();
        EXPECT_EQ(r.addresses, s.addresses);
        // The table holds only a part of the text, so this looks for it without regard to case and
        // prints the whole diagnostic when it is not there.
        if (*s.diagnostic) {
            EXPECT_TRUE(r.diagnostic.contains(QString::fromUtf8(s.diagnostic), Qt::CaseInsensitive))
                << r.diagnostic.toStdString();
        }
        // Checks both directions: a row with false demands that our ID is absent from the quoted
        // ones, not merely that it goes unchecked.
        EXPECT_EQ(r.quotedIds.contains(OurId), s.returnsOurs)
            << r.quotedIds.join(QLatin1Char(' ')).toStdString();
        // Only rows that expect a notice enter the share. Of the 46 rows three expect None, which
        // leaves 43 notices.
        if (s.kind != Kind::None) {
            ++notices;
            // The condition covers both comparisons before the 1 or 0 is added. Kind and addresses
            // decide here; a wrong diagnostic or quoted ID fails the test but does not lower the
            // share.
            recognised += r.kind == s.kind && r.addresses == s.addresses ? 1 : 0;
        }
    }
    // Every sample of the folder is in the table.
    const QStringList files =
        QDir(QStringLiteral(QP_SOURCE_DIR "/tests/bounces/samples")).entryList({QStringLiteral("*.eml")});
    // The counterpart of the existence check in the loop: that one finds rows without a file, this
    // one files without a row.
    EXPECT_EQ(files.size(), qsizetype(std::size(Samples)));
    // With one notice missed the line would read 42 of 43, or 98%. The condition avoids dividing
    // by zero if the table has no notices.
    std::printf("Bounce samples recognised as their table says: %d of %d notices (%.0f%%)\n", recognised,
                notices, notices ? 100.0 * recognised / notices : 0.0);
}

// Which messages are read for a bounce at all.
TEST(BounceReader, OnlyDeliveryNoticesAreRead)
{
    // The first two rows and the last share one ordinary sender and show the effect of the return
    // path: an empty one makes the message a notice, a real address does not. The rows between
    // show that a sender name, a subject or a report content type is enough on its own.
    const struct {
        const char *sender;
        const char *subject;
        QStringList headers;
        bool notice;
    } cases[] = {
        {"ann@example.org", "Subscribe", {}, false},
        {"ann@example.org", "Subscribe", {QStringLiteral("Return-Path: <>")}, true},
        {"MAILER-DAEMON@mx.example.org", "anything", {}, true},
        {"postmaster@example.org", "anything", {}, true},
        {"ann@example.org", "Undeliverable: Weekly notes", {}, true},
        {"ann@example.org", "Delivery Status Notification (Failure)", {}, true},
        {"ann@example.org", "Help", {QStringLiteral("Content-Type: multipart/report; boundary=x")}, true},
        {"ann@example.org", "Help", {QStringLiteral("Return-Path: <ann@example.org>")}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            qp::looksLikeDeliveryNotice(QString::fromUtf8(c.sender), QString::fromUtf8(c.subject), c.headers),
            c.notice)
            << c.sender << " / " << c.subject;
}

TEST(BounceReader, StatusCodesAndQuotedIds)
{
    const struct {
        const char *text;
        const char *code;
    } codes[] = {{"550 5.1.1 <a@b.example>... User unknown", "5.1.1"},
                 {"host [192.0.2.25]: 550 mailbox unavailable", "550"},
                 {"Sorry, no mailbox here by that name. (#5.1.1)", "5.1.1"},
                 {"452 4.2.2 Mailbox full", "4.2.2"},
                 {"connect to 192.0.2.25:25: timed out", ""}};
    for (const auto &c : codes)
        EXPECT_EQ(qp::statusCodeIn(QString::fromUtf8(c.text)), QString::fromUtf8(c.code)) << c.text;
    EXPECT_EQ(qp::quotedMessageIds(
                  {QStringLiteral("Message-Id: <a@x.example>"), QStringLiteral("> message-id:<b@y>"),
                   QStringLiteral("Message-ID: <a@x.example>"), QStringLiteral("In text Message-ID: <c@z>")}),
              QStringList({QStringLiteral("a@x.example"), QStringLiteral("b@y")}));
}

} // namespace
