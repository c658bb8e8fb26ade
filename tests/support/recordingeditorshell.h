// RecordingEditorShell: the tests' stand-in for the record editors' door to
// the world outside a dialog (editors/editorsupport.h). It records every
// help topic, opened file and reported error, and answers the date picker
// from a queue (cancelled when it runs dry), so no editor ever opens a
// browser, a modal picker or a box of its own. ScopedRecordingEditorShell
// installs one for the lifetime of a test.
#pragma once

#include "editors/editorsupport.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace qptest
{

class RecordingEditorShell : public qp::EditorShell
{
public:
    QStringList helpTopics;
    QList<QPair<QString, OpenVerb>> opened;
    QStringList errors;
    QList<bool> pickerModes; // restricted flag of every picker shown
    QList<std::optional<QDateTime>> pickedDates;

    void showHelp(QWidget *, const QString &topic) override { helpTopics << topic; }
    void openDocument(const QString &fileName, OpenVerb verb) override { opened.append({fileName, verb}); }
    void reportError(QWidget *, const QString &text) override { errors << text; }
    std::optional<QDateTime> pickDateTime(QWidget *, bool restricted) override
    {
        pickerModes << restricted;
        return pickedDates.isEmpty() ? std::nullopt : pickedDates.takeFirst();
    }
};

class ScopedRecordingEditorShell : public RecordingEditorShell
{
public:
    ScopedRecordingEditorShell() { qp::EditorShell::setInstance(this); }
    ~ScopedRecordingEditorShell() override { qp::EditorShell::setInstance(nullptr); }
    ScopedRecordingEditorShell(const ScopedRecordingEditorShell &) = delete;
    ScopedRecordingEditorShell &operator=(const ScopedRecordingEditorShell &) = delete;
};

} // namespace qptest
