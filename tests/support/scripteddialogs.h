// ScriptedDialogs: the tests' stand-in for every message box and file dialog
// (widgetbase/dialogs.h). Answers come from a queue (Ok, or No for
// questions, when it runs dry) and every box shown is recorded; nothing is
// ever shown. ScopedScriptedDialogs installs one for the lifetime of a test.
#pragma once

#include "widgetbase/dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qptest
{

class ScriptedDialogs : public qp::Dialogs
{
public:
    struct Shown {
        Kind kind;
        QString text;
        Buttons buttons;
    };
    QList<Answer> answers;
    QStringList fileNames; // answers to the file dialogs, in order ("" = cancelled)
    QList<Shown> shown;

    Answer message(QWidget *, Kind kind, const QString &text, Buttons buttons, const QString &) override
    {
        shown.append(Shown{kind, text, buttons});
        if (!answers.isEmpty())
            return answers.takeFirst();
        return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override
    {
        return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
    }
    // One answer holds the names separated by line breaks.
    QStringList openFileNames(QWidget *, const QString &, const QString &, const QString &) override
    {
        if (fileNames.isEmpty())
            return {};
        const QString f = fileNames.takeFirst();
        return f.isEmpty() ? QStringList() : f.split(QLatin1Char('\n'));
    }
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override
    {
        return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
    }
    QString lastText() const { return shown.isEmpty() ? QString() : shown.last().text; }
};

class ScopedScriptedDialogs : public ScriptedDialogs
{
public:
    ScopedScriptedDialogs() { qp::Dialogs::setInstance(this); }
    ~ScopedScriptedDialogs() override { qp::Dialogs::setInstance(nullptr); }
    ScopedScriptedDialogs(const ScopedScriptedDialogs &) = delete;
    ScopedScriptedDialogs &operator=(const ScopedScriptedDialogs &) = delete;
};

} // namespace qptest
