// Every log line of the engine (the mail check, the intake, the commands,
// replies, confirmations, bounces and sending), in one place, with the
// source names they are logged under. The texts are the program's own and
// are matched byte for byte by administrators' log filters and by the tests;
// change them only together with the tests. Nothing here fails.
#pragma once

#include <QString>

namespace qp::enginetext
{

// Sources.
inline const QString SourceQp = QStringLiteral("QP");
// As inline variables these are one shared object each for the whole program, however many source
// files include the header.
inline const QString SourcePop = QStringLiteral("POP");
inline const QString SourceSmtp = QStringLiteral("SMTP");

// Prefix of a failure line ("ERROR: " + reason).
inline const QString ErrorPrefix = QStringLiteral("ERROR: ");

// The mail check.
inline const QString NoInternet = QStringLiteral("Internet connection not detected.");
inline const QString Aborting = QStringLiteral("Aborting...");
inline const QString NoMessagesOnServer = QStringLiteral("No messages on server");
inline QString retrieving(int i, int n)
{
    // asprintf works as printf does: both numbers must stay int to match %d, and a wider type
    // would need another conversion. retrieving(2, 5) ends in "2 of 5".
    return QString::asprintf("Retrieving messsage %d of %d", i, n);
}
inline QString notRetrieved(int i)
{
    // The text carries its own "ERROR: ", so putting ErrorPrefix in front of it as well would
    // print the word twice.
    return QStringLiteral("ERROR: Message %1 could not be retrieved; it stays on the server.").arg(i);
}
inline QString arrivedShort(int i, qint64 got, qint64 announced)
{
    // Each arg() call fills the lowest-numbered marker still left, so the calls must stay in the
    // order number, received, announced. arrivedShort(3, 1200, 5000) reads "Message 3 arrived
    // incomplete (1200 of the 5000 bytes announced)".
    return QStringLiteral("ERROR: Message %1 arrived incomplete (%2 of the %3 bytes announced); "
                          "it stays on the server.")
        .arg(i)
        .arg(got)
        .arg(announced);
}
inline QString arrivedWithoutHeaderEnd(int i, qint64 got)
{
    return QStringLiteral("ERROR: Message %1 arrived incomplete (%2 bytes, no end of its "
                          "header); it stays on the server.")
        .arg(i)
        .arg(got);
}
inline QString malformed(int i, const QString &problem)
{
    // The number goes in first and the free text last: no further arg() runs once problem is in
    // place, so a "%1" inside it stays as written.
    return QStringLiteral("Message %1 is malformed (%2); stored as far as it could be read.")
        .arg(i)
        .arg(problem);
}
inline QString receivedBefore(int i, const QString &seenAs)
{
    return QStringLiteral("Message %1 was received before (%2); it is deleted from the server.")
        .arg(i)
        .arg(seenAs);
}
inline QString tooLarge(int i, const QString &why)
{
    // why is a clause in lower case without a full stop, because "; it stays on the server."
    // follows it. textTooLong returns text of that shape: tooLarge(4, textTooLong(8000)) reads
    // "Message 4 was not taken: its text is longer than 8000 bytes; it stays on the server."
    return QStringLiteral("Message %1 was not taken: %2; it stays on the server.").arg(i).arg(why);
}
inline QString largerThanMaximum(qint64 size, qint64 maximum)
{
    // A clause that fits the why of tooLarge. Both parameters are qint64, so swapping them
    // compiles without complaint and turns the meaning round.
    return QStringLiteral("its announced size of %1 bytes is above the largest message taken (%2 bytes)")
        .arg(size)
        .arg(maximum);
}
inline QString textTooLong(qint64 maximum)
{
    return QStringLiteral("its text is longer than %1 bytes").arg(maximum);
}
inline QString moreThanTakenPerCheck(int n, int taken)
{
    // The remainder is neither passed nor computed: for n = 250 and taken = 100 the line names
    // those two numbers and leaves the other 150 as "the rest".
    return QStringLiteral("%1 messages on the server: %2 are taken at this check, the rest at the next.")
        .arg(n)
        .arg(taken);
}
inline QString repeatedUidls(int messages)
{
    return QStringLiteral("The server gives the same UIDL to more than one message (%1 messages); "
                          "each is downloaded and told apart by its content.")
        .arg(messages);
}
inline QString keptWithoutSender(int i, const QString &why)
{
    return QStringLiteral("Message %1 cannot be answered (%2); kept as unknown mail.").arg(i).arg(why);
}
inline QString reconnecting(int i)
{
    return QStringLiteral("The connection was cut to stop message %1; connecting again for the rest.").arg(i);
}
// The path of the upgrade script is part of this text and of NoAnsweredTable; if the script moves,
// both must follow.
inline const QString NoPendingSinceTable = QStringLiteral(
    "ERROR: The database has no \"pendingsince\" table (it was made before \"Give up after\"). "
    "Apply store/sql/upgrade.sql to it; until then unsendable messages are kept for good.");
inline const QString NoAnsweredTable =
    QStringLiteral("ERROR: The database has no \"answered\" table. Apply store/sql/upgrade.sql to "
                   "it; until then a message whose answer was sent just before the program "
                   "stopped may be answered again.");
inline QString cannotRecordAnswer(const QString &reason)
{
    // The reason is appended with + and not through arg(), so percent signs in it pass through
    // unchanged. No full stop is added after it.
    return QStringLiteral("ERROR: Cannot record a sent answer: ") + reason;
}
inline QString processingStopped(const QString &reason)
{
    return QStringLiteral("ERROR: Processing stopped, the message stays pending: ") + reason;
}
inline QString gaveUp(const QString &from, const QString &subject, qint64 days)
{
    return QStringLiteral("Gave up on the message from %1 (subject \"%2\"): its answer "
                          "could not be sent for %3 days.")
        .arg(from, subject)
        .arg(days);
}
inline QString answerRefused(const QString &from, const QString &subject)
{
    // The two-string arg() replaces both markers in one pass, so a "%2" that happens to stand in
    // the sender is not filled with the subject, as it would be by two chained calls.
    return QStringLiteral("The answer to %1 (subject \"%2\") was refused by the mail "
                          "server; the message is done.")
        .arg(from, subject);
}

// The intake.
inline const QString InvalidMessage = QStringLiteral("Invalid message received. Ignoring");
inline QString senderTooLong(int maximum, const QString &start)
{
    // start is printed as given, with "..." after it. The cutting is left to the caller: a whole
    // oversized address passed here would land in the log at full length.
    return QStringLiteral("Sender address longer than %1 characters refused: %2...").arg(maximum).arg(start);
}
inline QString senderRefused(const QString &sender, const QString &problem)
{
    // problem needs no full stop of its own, since one follows the marker.
    return QStringLiteral("Sender address \"%1\" refused: %2.").arg(sender, problem);
}
inline QString noReplyToOwnAddress(const QString &sender)
{
    return QStringLiteral("No automatic reply to %1 (the list's own address).").arg(sender);
}
inline QString noAutomaticReply(const QString &sender, const QString &reason)
{
    return QStringLiteral("No automatic reply to %1 (%2).").arg(sender, reason);
}

// Commands and replies.
inline QString errorResponseMissing(const QString &alias)
{
    return QStringLiteral("Error: The error response \"%1\" is missing; nothing is sent.").arg(alias);
}
inline QString commandMissing(const QString &alias)
{
    return QStringLiteral("Error: The command \"%1\" is missing.").arg(alias);
}
inline QString fileNotFound(const QString &file)
{
    // Nothing follows the file name, so a filter can take everything behind the fixed prefix as
    // the name.
    return QStringLiteral("Error: File not found: ") + file;
}
inline QString getBodyNotFound(const QString &subject)
{
    // Begins with the same words as getFileEmpty. What comes after the subject tells the two
    // failures apart, so a filter on the beginning catches both.
    return QStringLiteral("Error: Unable to process subject: ") + subject +
           QStringLiteral(" | GET message body not found");
}
inline const QString SendingNotAvailable = QStringLiteral("Error: Sending user Command not available error.");
inline QString getFileEmpty(const QString &subject)
{
    return QStringLiteral("Error: Unable to process subject: ") + subject +
           QStringLiteral(" ***GET file contains no message body.***");
}

// Confirmations.
inline QString confirmationThrottled(const QString &sender, const QString &when)
{
    // when arrives as finished text; no date is formatted and no time zone applied here.
    return QStringLiteral("No new confirmation request to %1: one was sent on %2 (one a day at most).")
        .arg(sender, when);
}
inline QString askedToConfirm(const QString &sender, const QString &action)
{
    return QStringLiteral("Asked %1 to confirm \"%2\" by reply.").arg(sender, action);
}
inline QString confirmationRefused(const QString &sender, const QString &problem)
{
    // The line says that help went out, which this function does not do: it is true only where the
    // caller sends the help too.
    return QStringLiteral("Confirmation from %1 refused: %2. Help sent.").arg(sender, problem);
}
inline QString confirmed(const QString &sender, const QString &action)
{
    return QStringLiteral("%1 confirmed \"%2\" by reply.").arg(sender, action);
}

// Bounces.
inline QString reportNamesNoRecipient(const QString &sender)
{
    return QStringLiteral("Delivery report from %1 names no recipient; dropped.").arg(sender);
}
inline QString softBounce(const QString &address, const QString &status)
{
    return QStringLiteral("Soft bounce for %1 (status %2); not counted.").arg(address, status);
}
inline QString bounceNotMember(const QString &address, const QString &status)
{
    return QStringLiteral("Bounce for %1 (status %2): not a member; not counted.").arg(address, status);
}
inline QString bounceScore(const QString &address, const QString &status, int score)
{
    return QStringLiteral("Bounce for %1 (status %2): score %3.").arg(address, status).arg(score);
}
inline QString unsubscribedForBounces(const QString &address, int score, qint64 limit, const QString &status)
{
    // The score is worded as a number of days, so the value passed must count days and not single
    // reports. With score 5, limit 5 and status 5.1.1 the line ends "bounced on 5 days (bounce
    // limit 5, last status 5.1.1)."
    return QStringLiteral("Unsubscribed %1: mail to it bounced on %2 days (bounce limit %3, last status %4).")
        .arg(address)
        .arg(score)
        .arg(limit)
        .arg(status);
}
inline QString bounceNotRecipient(const QString &address, const QString &messageId)
{
    // The angle brackets are added here, so messageId must come without them or the log shows them
    // doubled. The same holds for the other two lines that name a returned message.
    return QStringLiteral("Bounce for %1: not a recipient of the returned message <%2>; not counted.")
        .arg(address, messageId);
}
inline QString bounceNamesNobody(const QString &sender, const QString &messageId, qsizetype recipients)
{
    return QStringLiteral("Delivery report from %1 names no recipient of the returned message <%2> (%3 "
                          "recipients); not counted.")
        .arg(sender, messageId)
        .arg(recipients);
}
inline QString bounceForUnknownMessage(const QString &sender, const QString &messageId)
{
    return QStringLiteral("Delivery report from %1 returns <%2>, which the list did not send; not counted.")
        .arg(sender, messageId);
}
inline QString noticeWithoutFailure(const QString &sender, const QString &format)
{
    return QStringLiteral("Delivery notice from %1 (%2) reports no failure; dropped.").arg(sender, format);
}
inline QString sentNotRemembered(const QString &why)
{
    return QStringLiteral("ERROR: Cannot remember a sent message for matching bounces: ") + why;
}

// Sending.
inline const QString ClientConnected = QStringLiteral("Client connected");
inline QString sending(const QString &subject, const QString &to)
{
    // Joined with +, so percent sequences in a subject are not mistaken for markers.
    return QStringLiteral("Sending: ") + subject + QStringLiteral(" To: ") + to;
}
inline const QString AcceptedBeforeStop =
    QStringLiteral("Not sent again: the mail server accepted it before the program stopped.");
inline const QString MessageSent = QStringLiteral("Message Sent");

} // namespace qp::enginetext
