// Helpers for the activity log tests: a sink that records what the log shows,
// and direct access to zip archives.
#pragma once

#include "store/logsink.h"

#include <QMap>
#include <QStringList>

namespace logtest
{

struct RecordingSink : qp::LogSink {
    QStringList statusTexts;
    QList<QPair<QString, QString>> liveRows; // newest appended last
    QList<QPair<QString, QString>> loadedRows;
    QStringList trayHints;
    QStringList secondStatus;
    QList<QPair<int, int>> progress;
    int shown = -1;
    int hidden = 0;

    void setStatusText(const QString &text) override { statusTexts << text; }
    void insertLogRow(const QString &date, const QString &entry) override { liveRows.append({date, entry}); }
    void addLoadedRow(const QString &date, const QString &entry) override
    {
        loadedRows.append({date, entry});
    }
    void setTrayHint(const QString &hint) override { trayHints << hint; }
    void showSecondProgress(int max) override { shown = max; }
    void setSecondProgress(int max, int pos) override { progress.append({max, pos}); }
    void setSecondStatus(const QString &text) override { secondStatus << text; }
    void hideSecondProgress() override { ++hidden; }
};

// Entry name -> bytes; empty when the archive is missing or unreadable.
QMap<QString, QByteArray> readZip(const QString &fileName);
void writeZip(const QString &fileName, const QMap<QString, QByteArray> &entries);

} // namespace logtest
