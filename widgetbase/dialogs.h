// Every message box and file dialog of Quillpost goes through Dialogs, so
// tests can script the answers and read what would have been shown. The
// program installs QtDialogs; tests install a scripted stand-in
// (tests/support/scripteddialogs.h).
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace qp
{

class Dialogs
{
public:
    // The kinds of box: error, warning, information and plain (no icon); the
    // questions before some deletes are confirmations (a question mark).
    enum class Kind { Error, Warning, Information, Plain, Confirmation };
    enum class Buttons { Ok, YesNo, YesNoCancel };
    enum class Answer { Ok, Yes, No, Cancel };

    virtual ~Dialogs() = default;
    virtual Answer message(QWidget *parent, Kind kind, const QString &text, Buttons buttons = Buttons::Ok,
                           const QString &caption = QString()) = 0;
    // Empty when cancelled.
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter) = 0;
    virtual QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                      const QString &filter) = 0;
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter) = 0;

    // Shorthands.
    void error(QWidget *p, const QString &t) { message(p, Kind::Error, t); }
    void warning(QWidget *p, const QString &t) { message(p, Kind::Warning, t); }
    void information(QWidget *p, const QString &t) { message(p, Kind::Information, t); }
    bool askYesNo(QWidget *p, Kind k, const QString &t)
    {
        return message(p, k, t, Buttons::YesNo) == Answer::Yes;
    }

    // The one instance in use (QtDialogs unless a test installed another).
    static Dialogs &instance();
    static void setInstance(Dialogs *dialogs);
};

class QtDialogs : public Dialogs
{
public:
    Answer message(QWidget *parent, Kind kind, const QString &text, Buttons buttons,
                   const QString &caption) override;
    QString openFileName(QWidget *parent, const QString &caption, const QString &dir,
                         const QString &filter) override;
    QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                              const QString &filter) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &dir,
                         const QString &filter) override;
};

} // namespace qp
