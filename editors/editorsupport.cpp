// Shared pieces of the record editors; see editorsupport.h.
#include "editors/editorsupport.h"

#include "common/atomicfile.h"
#include "common/templatetags.h"
#include "common/textfile.h"

#include "editors/dateunit.h"
#include "store/table.h"
#include "widgetbase/dialogs.h"
#include "widgetbase/help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

namespace qp
{

// Gives the record editors their tag captions, their text and file helpers, and the one
// replaceable object through which dialogs reach help, the desktop, error boxes and the date
// picker. Text areas and files both travel as lists of lines, so what is read from a file can be
// shown, edited and written back in the same type. EditorShell::instance decides at each call
// whether an installed shell or the built-in one answers. editOrAppend only opens a row; the
// caller then sets the values and posts or cancels.
const QStringList &commandTagCaptions()
{
    static const QStringList captions = [] {
        QStringList l;
        for (const tag::TagDef &t : tag::editorTags())
            l << t.tag + QLatin1Char(' ') + QString::fromLatin1(t.help);
        return l;
    }();
    return captions;
}

const QStringList &templateTagCaptions()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const QStringList captions = [] {
        QStringList l;
        for (const tag::TagDef &t : tag::editorTags())
            if (!t.listing)
                l << t.tag + QLatin1Char(' ') + QString::fromLatin1(t.help);
        return l;
    }();
    return captions;
}

// Relies on the tag having no blank of its own, since the captions above join tag and help with
// one. A caption without a blank is returned whole.
QString tagOfCaption(const QString &caption)
{
    const qsizetype blank = caption.indexOf(QLatin1Char(' '));
    return blank < 0 ? caption : caption.left(blank);
}

// With the caret at column 3 of "abcdef", inserting "XY" gives "abcXYdef" and leaves the caret at
// column 5. A selection is not replaced; only the caret's position counts.
void InsertText(const QString &text, QPlainTextEdit *area)
{
    QTextCursor caret = area->textCursor();
    const int column = caret.positionInBlock();
    QTextBlock block = caret.block();
    QString line = block.text();
    line.insert(column, text);
    // Put the line back in place as one edit, then stand after the tag.
    QTextCursor lineCursor(block);
    // The cursor starts at the beginning of the block, so keeping the anchor selects the whole
    // line and insertText replaces it.
    lineCursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    lineCursor.insertText(line);
    QTextCursor after(area->document()->findBlockByNumber(block.blockNumber()));
    after.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, int(column + text.size()));
    area->setTextCursor(after);
}

void setWordWrap(QPlainTextEdit *area, bool wrap)
{
    area->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
}

QStringList textLines(const QPlainTextEdit *area)
{
    const QString text = area->toPlainText();
    // Splitting an empty string would yield one empty line instead of none.
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

void setTextLines(QPlainTextEdit *area, const QStringList &lines)
{
    area->setPlainText(lines.join(QLatin1Char('\n')));
}

QStringList readTextFile(const QString &fileName)
{
    // The files an editor opens were written in the system code page.
    Result<QStringList> lines = readTextLines(fileName, TextEncoding::Local8Bit);
    // Both values go into one arg call, so a "%2" inside the file name is not taken for a
    // placeholder.
    if (!lines)
        throw EditorFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, lines.error()));
    return *lines;
}

void writeTextFile(const QString &fileName, const QStringList &lines)
{
    // The whole content is built before the file is touched. Each line gets a break, the last one
    // too; an empty list writes an empty file.
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toLocal8Bit() + '\n';
    if (const Result<> written = writeFileAtomically(fileName, bytes); !written)
        throw EditorFileError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, written.error()));
}

namespace
{
// Null means the built-in shell serves.
EditorShell *g_shell = nullptr;
}

void EditorDialog::helpClicked()
{
    EditorShell::instance().showHelp(this, helpTopic());
}

void EditorShell::showHelp(QWidget *parent, const QString &topic)
{
    openHelpTopic(QCoreApplication::applicationDirPath(), topic, parent);
}

void EditorShell::openDocument(const QString &fileName, OpenVerb)
{
    // The desktop has no separate "edit" verb: both go to the file's own program.
    QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
}

void EditorShell::reportError(QWidget *parent, const QString &text)
{
    Dialogs::instance().error(parent, text);
}

// The picker runs on its default system clock, not on a clock the calling dialog was given.
std::optional<QDateTime> EditorShell::pickDateTime(QWidget *parent, bool restricted)
{
    return Tdateform::pick(parent, restricted);
}

EditorShell &EditorShell::instance()
{
    static EditorShell real;
    return g_shell ? *g_shell : real;
}

// The shell is not owned: it must outlive its use here, and null brings the built-in one back.
void EditorShell::setInstance(EditorShell *shell)
{
    g_shell = shell;
}

void editOrAppend(Table &table, bool editMode, qint64 rowId, const QString &what)
{
    if (!editMode) {
        table.append();
        return;
    }
    // The row is found again by its id, because the table may have moved or lost it since the
    // editor opened. The throw comes before edit, so no other row is opened by mistake.
    if (!table.gotoRowId(rowId))
        throw StoreError(QStringLiteral("The %1 being edited no longer exists.").arg(what));
    table.edit();
}

QString programDirOf(const QString &databaseFileName)
{
    return QFileInfo(databaseFileName).absolutePath();
}

} // namespace qp
