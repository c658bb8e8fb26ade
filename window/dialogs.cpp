/*
 * Shows message boxes and file pickers through an object that can be swapped. Callers fetch it
 * with instance(), which returns the object last given to setInstance() or else a built-in Qt one.
 * The Qt one opens modal dialogs and waits for the user. The scripted one opens nothing: it
 * records each message and replies from queues filled beforehand, and since its file methods share
 * one queue, names must be queued in the order the calls will come.
 */
#include "window/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace qp {

namespace {
Dialogs *g_instance = nullptr;
}

Dialogs &Dialogs::instance()
{
    static QtDialogs real;
    return g_instance ? *g_instance : real;
}

void Dialogs::setInstance(Dialogs *dialogs)
{
    // Only the pointer is kept, so the object must outlive its use here; null brings the Qt
    // dialogs back.
    g_instance = dialogs;
}

Dialogs::Answer QtDialogs::message(QWidget *parent, Kind kind, const QString &text, Buttons buttons,
                                   const QString &caption)
{
    QMessageBox box(parent);
    box.setWindowTitle(caption.isEmpty() ? QStringLiteral("Quillpost") : caption);
    box.setText(text);
    switch (kind) {
    case Kind::Error: box.setIcon(QMessageBox::Critical); break;
    case Kind::Warning: box.setIcon(QMessageBox::Warning); break;
    case Kind::Information: box.setIcon(QMessageBox::Information); break;
    case Kind::Plain: box.setIcon(QMessageBox::NoIcon); break;
    case Kind::Confirmation: box.setIcon(QMessageBox::Question); break;
    }
    switch (buttons) {
    case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    // Ok arrives here, as does a box that ended without one of the three buttons above. For a
    // question that counts as Cancel, even with YesNo.
    default: return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    }
}

QString QtDialogs::openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList QtDialogs::openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                     const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString QtDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

Dialogs::Answer ScriptedDialogs::message(QWidget *, Kind kind, const QString &text, Buttons buttons, const QString &)
{
    shown.append(Shown{kind, text, buttons});
    if (!answers.isEmpty())
        return answers.takeFirst();
    // With no answer queued, a question is declined.
    return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
}

QString ScriptedDialogs::openFileName(QWidget *, const QString &, const QString &, const QString &)
{
    return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}

QStringList ScriptedDialogs::openFileNames(QWidget *, const QString &, const QString &, const QString &)
{
    if (fileNames.isEmpty())
        return {};
    const QString f = fileNames.takeFirst();
    // One entry stands for a whole selection, its names separated by line feeds. An empty entry
    // plays a cancelled dialog; splitting it would give a list with one empty name.
    return f.isEmpty() ? QStringList() : f.split(QLatin1Char('\n'));
}

QString ScriptedDialogs::saveFileName(QWidget *, const QString &, const QString &, const QString &)
{
    return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}

} // namespace qp
