// Where the activity log shows itself: the main window's status line, the Log
// page, the tray hint and the splash window's second progress line during the
// start-up examination. The window implements it; engine-only programs and
// tests pass nothing (every hook does nothing by default).
#pragma once

#include "common/awkparser.h"

#include <QString>
#include <QStringList>

namespace qp
{

class LogSink
{
public:
    virtual ~LogSink() = default;

    // The status line along the bottom of the main window.
    virtual void setStatusText(const QString &text) {}
    // A new row at the top of the Log page while the program runs.
    virtual void insertLogRow(const QString &dateText, const QString &entry) {}
    // A row filled from "qpl.log" at start-up, called in file order.
    virtual void addLoadedRow(const QString &date, const QString &entry) {}
    // Every line of "qpl.log" at start-up, newest first. A sink that keeps
    // the lines as they are (the window's Log page) overrides it; by default
    // each line is cut into date and entry and given to addLoadedRow.
    virtual void addLoadedLines(const QStringList &lines)
    {
        TAwkParser parser;
        parser.setSeparator(QStringLiteral("|"));
        for (const QString &line : lines) {
            parser.split(line);
            addLoadedRow(parser.field(1), parser.field(2));
        }
    }
    // The tray icon's hint.
    virtual void setTrayHint(const QString &hint) {}
    // An entry reached neither "qpl.log" nor its journal: the window shows
    // the text in the status line and the tray (called after the entry's
    // own status text, so it stays visible).
    virtual void logWriteFailed(const QString &text) {}

    // The splash window's second status line and progress bar, used while
    // the start-up examination moves old months into the archive.
    virtual void showSecondProgress(int max) {}
    virtual void setSecondProgress(int max, int pos) {}
    virtual void setSecondStatus(const QString &text) {}
    virtual void hideSecondProgress() {}
};

} // namespace qp
