// Access keys and first-field focus (see keyboard.h).
#include "window/keyboard.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

namespace qp
{

namespace
{

// Puts access keys into captions and moves the keyboard focus to the first usable field of a
// dialog. The event filter drives the dialog part: the first Show event fits the dialog on the
// screen, assigns its keys and connects its page stacks, and each Show event queues a focus check.
// The assigning overloads end in withAccessKey and pass along a set of taken lower-case letters;
// keys already present must be in that set before new ones are chosen. Menus are not reached by
// the filter, so their overloads need a call of their own.
const char *const HandledProperty = "qpKeyboardDone";

// A doubled "&&" stands for a literal ampersand, so the scan jumps over both characters: "R&&D"
// has no key, "R&&D &List" has L. A single "&" as the last character does not count.
bool hasAccessKey(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] != QLatin1Char('&'))
                return true;
            ++i;
        }
    }
    return false;
}

// Uses the same scan as hasAccessKey. The result is lower case to match the set; without a key it
// is a null QChar, so callers ask hasAccessKey first.
QChar accessKeyOf(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] != QLatin1Char('&'))
                return text[i + 1].toLower();
            ++i;
        }
    }
    return QChar();
}

} // namespace

QString withAccessKey(const QString &text, QSet<QChar> &used)
{
    if (text.isEmpty())
        return text;
    if (hasAccessKey(text)) {
        used.insert(accessKeyOf(text));
        return text;
    }
    // Word starts first, then any letter or digit.
    auto pick = [&](bool wordStartsOnly) -> qsizetype {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            // Only ASCII letters and digits become keys. An accented letter is passed over here
            // but still counts as part of a word in the next test.
            if (!c.isLetterOrNumber() || c.unicode() > 127)
                continue;
            if (wordStartsOnly && i > 0 && text[i - 1].isLetterOrNumber())
                continue;
            if (!used.contains(c.toLower()))
                return i;
        }
        return -1;
    };
    // With c taken, "Copy" has no free word start, so the second round picks the o and gives
    // "C&opy". With s taken, "Save As" gets "Save &As" in the first round.
    qsizetype at = pick(true);
    if (at < 0)
        at = pick(false);
    if (at < 0)
        return text;
    used.insert(text[at].toLower());
    QString out = text;
    out.replace(QLatin1String("&"), QLatin1String("&&"));
    // Each "&" before the pick was doubled.
    const qsizetype shift = text.left(at).count(QLatin1Char('&'));
    out.insert(at + shift, QLatin1Char('&'));
    return out;
}

// Two captions that already share a letter both keep it; only newly chosen letters avoid the set.
void assignAccessKeys(const QList<QAction *> &actions, QSet<QChar> &used)
{
    // Captions that already carry a key keep it; the rest choose around them.
    for (QAction *a : actions) {
        if (!a->isSeparator() && hasAccessKey(a->text()))
            used.insert(accessKeyOf(a->text()));
    }
    for (QAction *a : actions) {
        if (a->isSeparator() || a->text().isEmpty())
            continue;
        a->setText(withAccessKey(a->text(), used));
    }
}

void assignAccessKeys(QMenu *menu)
{
    // Each menu starts with an empty set, so a letter may recur in another menu or submenu.
    QSet<QChar> used;
    assignAccessKeys(menu->actions(), used);
    for (QAction *a : menu->actions()) {
        if (a->menu())
            assignAccessKeys(a->menu());
    }
}

void assignAccessKeys(QMenuBar *bar)
{
    QSet<QChar> used;
    assignAccessKeys(bar->actions(), used);
    for (QAction *a : bar->actions()) {
        if (a->menu())
            assignAccessKeys(a->menu());
    }
}

void assignAccessKeys(QWidget *window)
{
    // Buttons and labels share one set because their keys work in the same window. Both collecting
    // loops run before any choosing; otherwise a new key could take a letter that a later caption
    // already has.
    QSet<QChar> used;
    const QList<QAbstractButton *> buttons = window->findChildren<QAbstractButton *>();
    const QList<QLabel *> labels = window->findChildren<QLabel *>();
    for (QAbstractButton *b : buttons)
        if (hasAccessKey(b->text()))
            used.insert(accessKeyOf(b->text()));
    for (QLabel *l : labels)
        if (l->buddy() && hasAccessKey(l->text()))
            used.insert(accessKeyOf(l->text()));
    // Buttons that carry a default action take their caption from it.
    for (QAbstractButton *b : buttons) {
        // An "&" inserted into markup could break it, so text starting with "<" is left alone.
        if (b->text().isEmpty() || b->text().startsWith(QLatin1Char('<')) || b->inherits("QToolButton"))
            continue;
        b->setText(withAccessKey(b->text(), used));
    }
    for (QLabel *l : labels) {
        // A label's key moves the focus to its buddy, so a label without one takes no letter from
        // the others.
        if (l->buddy() && l->textFormat() != Qt::RichText && !l->text().startsWith(QLatin1Char('<')))
            l->setText(withAccessKey(l->text(), used));
    }
}

// Walks the focus chain, a ring through the whole window, until it returns to container or the
// step limit is reached. An editable text field, spin box, combo box or list ends the search; a
// check box or similar button is only remembered as a fallback. Push buttons are not offered.
QWidget *firstField(QWidget *container)
{
    if (!container)
        return nullptr;
    QWidget *w = container->nextInFocusChain();
    QWidget *first = nullptr;
    for (int guard = 0; w && guard < 1000; ++guard, w = w->nextInFocusChain()) {
        if (w == container)
            break;
        // isVisibleTo ignores whether container itself is shown yet, but still rules out fields on
        // hidden pages.
        if (!container->isAncestorOf(w) || !w->isEnabled() || !w->isVisibleTo(container) ||
            !(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (auto *e = qobject_cast<QLineEdit *>(w); e && !e->isReadOnly())
            return w;
        if (auto *e = qobject_cast<QPlainTextEdit *>(w); e && !e->isReadOnly())
            return w;
        if (auto *e = qobject_cast<QTextEdit *>(w); e && !e->isReadOnly())
            return w;
        if (auto *e = qobject_cast<QAbstractSpinBox *>(w); e && !e->isReadOnly())
            return w;
        if (qobject_cast<QComboBox *>(w) || qobject_cast<QListWidget *>(w))
            return w;
        if (!first && qobject_cast<QAbstractButton *>(w) && !w->inherits("QPushButton"))
            first = w; // a page of boxes only: its first box
    }
    return first;
}

void focusFirstField(QWidget *container)
{
    if (QWidget *w = firstField(container)) {
        w->setFocus(Qt::TabFocusReason);
        if (auto *e = qobject_cast<QLineEdit *>(w))
            e->selectAll();
    }
}

// The helper is a child of the application, which lets a second call find it and deletes it
// together with the application.
void KeyboardHelper::install()
{
    if (!qApp || qApp->findChild<KeyboardHelper *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    qApp->installEventFilter(new KeyboardHelper(qApp));
}

void fitOnScreen(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    // The frame's share is taken off the free area: with 1280x720 free and a frame adding 16x39, a
    // 900x800 window shrinks to 900x681 unless its minimum size hint is larger.
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    const QSize most = room.size() - frame;
    if (window->width() > most.width() || window->height() > most.height())
        window->resize(window->size().boundedTo(most).expandedTo(window->minimumSizeHint()));
    const QRect f = window->frameGeometry();
    // right() is the last pixel inside, hence the + 1: on a screen area from 0 to 1279, a frame
    // 916 wide at 600 moves to 364. The outer max wins for an oversized frame, which keeps its top
    // left corner in view.
    const int x = std::max(room.left(), std::min(f.left(), room.right() + 1 - f.width()));
    const int y = std::max(room.top(), std::min(f.top(), room.bottom() + 1 - f.height()));
    if (x != f.left() || y != f.top())
        window->move(x, y);
}

// Sees the events of every object in the application, so the type test comes first. Each path
// returns false, and the event still reaches its receiver.
bool KeyboardHelper::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto *dialog = qobject_cast<QDialog *>(watched);
    // Only the program's own dialogs: Qt's boxes handle their keys themselves.
    if (!dialog || !QByteArray(dialog->metaObject()->className()).startsWith("qp::"))
        return false;
    // The mark sits on the dialog object, so showing it again does not connect its stacks twice.
    const bool first = !dialog->property(HandledProperty).toBool();
    if (first) {
        dialog->setProperty(HandledProperty, true);
        fitOnScreen(dialog);
        assignAccessKeys(dialog);
        // Each page of a paged dialog starts in its own first field.
        for (QStackedWidget *stack : dialog->findChildren<QStackedWidget *>()) {
            // A tab widget holds its pages in an inner stack; reacting to that one would pull the
            // focus off the tab bar while the user steps through the tabs.
            if (stack->parent() && stack->parent()->inherits("QTabWidget"))
                continue;
            connect(stack, &QStackedWidget::currentChanged, dialog, [stack](int) {
                QPointer<QWidget> page = stack->currentWidget();
                // Runs once the page switch is over. The page may be deleted before then, hence
                // the QPointer.
                QTimer::singleShot(0, stack, [page] {
                    if (page)
                        focusFirstField(page);
                });
            });
        }
    }
    // After the dialog's own show handling has run.
    QPointer<QDialog> d = dialog;
    QTimer::singleShot(0, dialog, [d] {
        if (!d)
            return;
        QWidget *focus = d->focusWidget();
        // A dialog that has already put the focus into an input field keeps it there; focus on a
        // button does not count.
        const bool onField = focus && focus != d && firstField(d) &&
                             (qobject_cast<QLineEdit *>(focus) || qobject_cast<QPlainTextEdit *>(focus) ||
                              qobject_cast<QTextEdit *>(focus) || qobject_cast<QAbstractSpinBox *>(focus) ||
                              qobject_cast<QComboBox *>(focus));
        if (!onField) {
            QStackedWidget *stack = d->findChild<QStackedWidget *>();
            focusFirstField(stack && stack->currentWidget() ? stack->currentWidget() : d.data());
        }
    });
    return false;
}

} // namespace qp
