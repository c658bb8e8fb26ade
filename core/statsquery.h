// /STATS: the daily figures printed for cron mail, as aligned text or CSV.
// It only reads. It does not take the single-instance lock, so it runs beside
// a running copy; when that copy holds the database to itself (the running
// program's exclusive lock), the figures are asked of it over the local socket
// of the single-instance rule ("STATS <TEXT|CSV> <first day> <last day>"),
// and it answers from its own connection.
//
// What the running copy answers is printed only as far as a statistics table
// holds it: printable ASCII and line ends. Terminal escape and control
// sequences (ESC or 8-bit introducers, with everything up to their end) are
// dropped, so a process posing as the running copy cannot drive the terminal.
//
// Fails: a database that cannot be opened or read and no running copy that
// answers end the run with one line on standard error and exit status 1.
#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace qp
{

// The default number of days printed.
constexpr int StatsDefaultDays = 30;

// The arguments after "/STATS" ([CSV] [days]); runs the report, prints it on
// standard output and returns the exit status.
int runStats(const QString &programDir, const QStringList &args);

// The running copy's answer to one request line from the socket: "OK" LF and
// the report, or "ERROR " and one line.
QByteArray answerStatsRequest(const QSqlDatabase &db, const QByteArray &request);

// text without anything a statistics table cannot hold (see above).
QByteArray tableCharactersOnly(const QByteArray &text);

} // namespace qp
