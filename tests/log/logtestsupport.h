// Helpers for the activity log tests: a recorder of what the log publishes
// (store/logevents.h), and direct access to zip archives.
#pragma once

#include "common/awkparser.h"
#include "common/textfile.h"
#include "store/logevents.h"

#include <QFile>
#include <QMap>
#include <QObject>
#include <QStringList>

namespace logtest
{

struct RecordingSink {
    QStringList statusTexts;                   // each entry as logged
    QList<QPair<QString, QString>> liveRows;   // stamp and entry, newest appended last
    QList<QPair<QString, QString>> loadedRows; // the loaded lines cut into date and entry
    QList<QPair<int, int>> counts;             // downloaded and sent, at each entry
    QStringList notWritten;
    QStringList secondStatus; // the examination's line, each time it changes
    QList<QPair<int, int>> progress;
    int shown = -1;
    int hidden = 0;

    explicit RecordingSink(qp::LogEvents &events)
    {
        QObject::connect(&events, &qp::LogEvents::entryLogged, &events,
                         [this](const QString &stamp, const QString &entry, int downloaded, int sent) {
                             statusTexts << entry;
                             liveRows.append({stamp, entry});
                             counts.append({downloaded, sent});
                         });
        QObject::connect(&events, &qp::LogEvents::entryNotWritten, &events,
                         [this](const QString &text) { notWritten << text; });
        QObject::connect(&events, &qp::LogEvents::linesLoaded, &events,
                         [this](const QString &fileName, const QStringList &newer) {
                             QStringList lines = newer;
                             QFile f(fileName);
                             if (f.open(QIODevice::ReadOnly)) {
                                 qp::LineReader reader(f);
                                 QByteArray bytes;
                                 while (reader.next(&bytes))
                                     lines << qp::decodeLogLine(bytes);
                             }
                             TAwkParser parser;
                             parser.setSeparator(QStringLiteral("|"));
                             for (const QString &line : std::as_const(lines)) {
                                 parser.split(line);
                                 loadedRows.append({parser.field(1), parser.field(2)});
                             }
                         });
        QObject::connect(&events, &qp::LogEvents::examinationStarted, &events,
                         [this](int max) { shown = max; });
        QObject::connect(&events, &qp::LogEvents::examinationProgress, &events,
                         [this](int max, int pos, const QString &line) {
                             if (!line.isEmpty() && (secondStatus.isEmpty() || secondStatus.last() != line))
                                 secondStatus << line;
                             progress.append({max, pos});
                         });
        QObject::connect(&events, &qp::LogEvents::examinationFinished, &events, [this] { ++hidden; });
    }
};

// Entry name -> bytes; empty when the archive is missing or unreadable.
QMap<QString, QByteArray> readZip(const QString &fileName);
void writeZip(const QString &fileName, const QMap<QString, QByteArray> &entries);

} // namespace logtest
