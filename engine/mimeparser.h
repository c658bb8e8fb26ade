// Reads one message as downloaded from the mailbox into the few things the
// intake keeps of it. Never throws and never crashes on malformed mail: what
// could be read is returned, and `problem` says what was wrong with the rest.
//
// Decisions:
//  - messageId is GMime's decoded Message-ID: without the angle brackets.
//  - headerLines hold every top-level header unfolded as "Name: value" with the
//    value as received (encoded words are kept; 8-bit bytes become UTF-8, or
//    Latin-1 when they are not valid UTF-8).
//  - bodyLines: when the body is multipart, the lines of every text/* part in
//    order, each decoded from its transfer encoding and charset; parts with
//    disposition attachment (text or not) and attached messages are
//    attachments and give no lines. The message/delivery-status part of a
//    delivery report counts as text (its fields name the failed recipients).
//    In a delivery notice (looksLikeDeliveryNotice, bouncereader.h) the
//    report and text/rfc822-headers parts count even as attachments, and a
//    returned message/rfc822 gives its header lines (after a blank line), so
//    the bounce reader finds the returned Message-ID.
//    A single-part body gives its lines when it
//    is text (or has no Content-Type), none otherwise.
//
// Memory: at most MaxBodyTextBytes of text become lines. The stream reads the caller's buffer in place and
// the parser keeps references into it instead of copying part contents, so beside the caller's bytes only the
// decoded text of each text part and the resulting lines exist.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qp
{

struct ParsedMessage {
    QString senderAddress; // address part of the first From mailbox, case kept
    QString subject;       // RFC 2047 decoded
    QString messageId;     // without angle brackets; empty when missing
    QStringList headerLines;
    QStringList bodyLines;
    QString autoSubmitted; // raw values of these two headers, for loop detection
    QString precedence;
    bool parsedCleanly = true;
    QString problem; // empty when parsedCleanly
    // The text parts hold more than MaxBodyTextBytes: no body lines are
    // given at all (the mail check leaves such a message on the server).
    bool textTooLong = false;
};

// The most text (decoded, all text parts together) read from one message:
// its lines take several times that in memory.
constexpr qint64 MaxBodyTextBytes = 8 * 1000 * 1000;

ParsedMessage parseMessage(const QByteArray &raw);

} // namespace qp
