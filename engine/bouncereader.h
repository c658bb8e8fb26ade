// The bounce reader: tells from a received message whether it is a delivery
// failure notice, of which kind, for which addresses and why. It reads what
// the mail check keeps of a message (its header lines and the decoded lines
// of its text parts, the delivery-status part and, for delivery notices, the
// headers of the returned message: see engine/mimeparser.h), never raw MIME.
//
// The formats are data: bounceFormats() is one table of recognisers, tried in
// order, the tolerant RFC 3464 report reader first, then the plain-text
// notices of the servers that still send them, then the simple notices that
// name the failed address after a fixed phrase. A row says which kind of
// notice it found (permanent failure, temporary, not a bounce), which
// addresses failed and the diagnostic text. Adding a format is adding a row
// (and a sample to the tests' table).
//
// Warnings never count as failures: a notice that says it is delayed or will
// be retried, an "Action: delayed" or a 4.x.x status (or a 4xx reply) is
// temporary, whatever else it says.
//
// Pure functions of their input; nothing here fails or throws: a message no
// row recognises reads as Kind::None.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qp
{

struct BounceInput {
    QString sender;  // the From address
    QString subject; // as received (empty when there was none)
    QStringList headerLines;
    QStringList bodyLines;
};

struct BounceReading {
    enum class Kind {
        None,      // no row recognised it: not known as a delivery notice
        NotBounce, // a delivery notice that reports no failure (delivered, relayed)
        Temporary, // a warning: delayed, will be retried, 4.x.x
        Permanent  // failed for good
    };
    Kind kind = Kind::None;
    QString format;        // the name of the row that recognised it
    QStringList addresses; // the addresses the notice names as failed (or delayed), stored form
    QString status;        // the status code given ("5.1.1", "550"), empty when none
    QString diagnostic;    // the reason as the notice gives it, on one line
    QStringList quotedIds; // Message-IDs of returned mail it quotes, without angle brackets
};

// Whether a message should be read for a bounce at all: an empty envelope
// sender (Return-Path: <>), a mailer daemon or postmaster as sender, a
// multipart/report, or a subject delivery notices typically carry.
bool looksLikeDeliveryNotice(const QString &sender, const QString &subject, const QStringList &headerLines);

BounceReading readBounce(const BounceInput &input);

// The text recognisers' table, for the tests and the help: each row's name.
QStringList bounceFormatNames();

// The Message-IDs quoted in the lines ("Message-ID: <...>", also after "> "
// quote marks), in order, without duplicates.
QStringList quotedMessageIds(const QStringList &lines);

// "5.1.1" or "550" from a status or diagnostic text, the first found; empty
// when it holds none.
QString statusCodeIn(const QString &text);

} // namespace qp
