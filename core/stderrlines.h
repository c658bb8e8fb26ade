// Lines for standard error, as the window-free modes write them. Under
// systemd (standard error is the journal's stream: JOURNAL_STREAM names its
// device and inode) each line starts with the sd-daemon severity prefix the
// journal reads ("<3>" error, "<4>" warning, "<6>" information), so that
// `journalctl -p err` finds the errors; in a terminal, a pipe or a file the
// lines stay exactly as they are.
//
// Cannot fail: a line that cannot be written is lost, as any write to a
// closed standard error is.
#pragma once

#include <QByteArray>
#include <QString>

namespace qp
{

enum class Severity { Error = 3, Warning = 4, Info = 6 };

// The severity of a log entry by its text: "ERROR" anywhere is an error,
// "WARNING" a warning, anything else information.
Severity severityOf(const QString &entry);

// Whether standard error is the journal's stream (decided once).
bool stderrIsJournal();

// text as written: every line with the prefix when journal is true.
QByteArray stderrText(const QString &text, Severity severity, bool journal);

// Writes text (one or more lines, a line end added) to standard error and flushes.
void printError(const QString &text, Severity severity);
// A log entry, with the severity its text says.
void printLogEntry(const QString &entry);

} // namespace qp
