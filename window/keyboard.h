// Keyboard use of the program's windows: access keys ("&") on menu entries
// and buttons that have none, and the first field focused when a dialog (or
// one page of a paged dialog) is shown.
//
// KeyboardHelper watches the application for the first showing of each of
// the program's own dialogs (class in namespace qp); the standard boxes and
// file dialogs keep Qt's own handling. On that first showing a dialog larger
// than the screen's free area (large scaling on a small screen) is also made
// as small as its layout allows and moved onto the screen. Access keys are picked per menu or
// per dialog: the first letter of a caption not yet taken, else any letter
// of it, else none. Failures: none; a caption without a free letter simply
// has no access key.
#pragma once

#include <QObject>
#include <QSet>

class QAbstractButton;
class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace qp
{

// Text with an access key added (unchanged when it has one or no letter is
// free); the key's letter is added to used.
QString withAccessKey(const QString &text, QSet<QChar> &used);

// Every entry of a menu bar, and of each menu and submenu, gets an access
// key unique within its own menu.
void assignAccessKeys(QMenuBar *bar);
void assignAccessKeys(QMenu *menu);
// The actions of a toolbar (or any list of actions shown together).
void assignAccessKeys(const QList<QAction *> &actions, QSet<QChar> &used);
// Push buttons, check boxes and radio buttons of a window, and the labels
// that name a field (their buddy gets the focus).
void assignAccessKeys(QWidget *window);

// The first enabled, editable field of a window or page in tab order
// (nullptr when there is none).
QWidget *firstField(QWidget *container);
void focusFirstField(QWidget *container);
// A window larger than its screen's free area is shrunk (never below its
// layout's minimum) and moved so that its frame lies on the screen.
void fitOnScreen(QWidget *window);

class KeyboardHelper : public QObject
{
    Q_OBJECT
public:
    // Installs one helper on the application (again: the same one).
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit KeyboardHelper(QObject *parent) : QObject(parent) {}
};

} // namespace qp
