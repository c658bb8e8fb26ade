// The values of the message path: what processpopmsg is given (a pending
// message read from `incoming`, or a request the program makes itself) and
// what it returns (the outcome, every send it made, the day's statistics).
// The mail check reads a row into a PendingMessage, hands it over, and
// decides from the IntakeOutcome alone whether the row is done.
#pragma once

#include "engine/sendresult.h"
#include "store/dailystats.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qp
{

class Table;

// One row of `incoming` as processing reads it.
struct PendingMessage {
    qint64 row = 0;    // the row's id in `incoming` (0: not from the table)
    QString messageId; // the `UIDL` field: the Message-ID, empty without one
    QString sender;
    QString subject;
    QStringList bodyLines;
    QStringList headerLines;
    // The row has not been tried before (`sendattempt` 0).
    bool firstAttempt = true;

    // The current row of `incoming`. Throws StoreError when it cannot be read.
    static PendingMessage fromCurrentRow(Table &incoming);
};

// A request the program makes itself: answer `subject` to `address` with the
// given Cc and Bcc texts (comma-separated addresses). `memberRow` is the
// `users` row the request is for: the row the built-in commands (Subscribe,
// Unsubscribe, the format changes) change and whose `mode` shapes a GET
// reply. The caller names it; 0 means none: nothing is changed and the reply
// has the default format.
struct DirectRequest {
    DirectRequest(QString to, QString subjectText, QString bcc = QString(), QString cc = QString(),
                  qint64 member = 0)
        : address(std::move(to)), subject(std::move(subjectText)), bccText(std::move(bcc)),
          ccText(std::move(cc)), memberRow(member)
    {
    }
    QString address;
    QString subject;
    QString bccText;
    QString ccText;
    qint64 memberRow = 0;
};

struct IntakeOutcome {
    enum class Kind {
        Answered,         // processed; its answer (if it needed one) went out
        Ignored,          // not answered: a sender refused, unknown or ignored
        NoAutomaticReply, // automatic mail (or a delivery report), not answered
        RefusedForGood,   // a send was refused permanently; the message is done
        TemporaryFailure, // a send failed for a reason that may pass: keep it
        SkippedForAbort,  // an abort was asked for: not processed at all
    };
    Kind kind = Kind::Answered;
    // Every send the request made, in order (answers, forwards, notices).
    QList<SendResult> sends;
    // What it counts for the day's statistics (mail mode only).
    DailyStats::Tally tally;

    // Whether the message is finished with (its row may go).
    bool done() const { return kind != Kind::TemporaryFailure && kind != Kind::SkippedForAbort; }
    // The last send's result; a temporary failure without a reason when the
    // request sent nothing.
    SendResult lastSend() const { return sends.isEmpty() ? SendResult::temporary(QString()) : sends.last(); }
};

} // namespace qp
