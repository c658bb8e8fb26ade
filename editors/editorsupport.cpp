// Shared pieces of the record editors; see editorsupport.h.
#include "editors/editorsupport.h"

#include "common/atomicfile.h"
#include "common/datetimetext.h"
#include "common/templatetags.h"
#include "common/textfile.h"

#include "editors/dateunit.h"
#include "store/table.h"
#include "widgetbase/dialogs.h"
#include "widgetbase/help.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace qp
{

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
    static const QStringList captions = [] {
        QStringList l;
        for (const tag::TagDef &t : tag::editorTags())
            if (!t.listing)
                l << t.tag + QLatin1Char(' ') + QString::fromLatin1(t.help);
        return l;
    }();
    return captions;
}

QString tagOfCaption(const QString &caption)
{
    const qsizetype blank = caption.indexOf(QLatin1Char(' '));
    return blank < 0 ? caption : caption.left(blank);
}

void InsertText(const QString &text, QPlainTextEdit *area)
{
    QTextCursor caret = area->textCursor();
    const int column = caret.positionInBlock();
    QTextBlock block = caret.block();
    QString line = block.text();
    line.insert(column, text);
    // Put the line back in place as one edit, then stand after the tag.
    QTextCursor lineCursor(block);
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
    if (!lines)
        throw EditorFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, lines.error()));
    return *lines;
}

void writeTextFile(const QString &fileName, const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toLocal8Bit() + '\n';
    if (const Result<> written = writeFileAtomically(fileName, bytes); !written)
        throw EditorFileError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, written.error()));
}

PickerField::PickerField(const QString &objectName, const QStringList &values, bool editable, QWidget *parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_button(new QToolButton(this)), m_menu(new QMenu(this))
{
    m_edit->setObjectName(objectName);
    m_edit->setReadOnly(!editable);
    m_button->setObjectName(objectName + QLatin1String("button"));
    m_button->setArrowType(Qt::DownArrow);
    m_button->setFocusPolicy(Qt::NoFocus);
    for (const QString &v : values) {
        QAction *a = m_menu->addAction(v);
        connect(a, &QAction::triggered, this, [this, v] { choose(v); });
    }
    connect(m_button, &QToolButton::clicked, this,
            [this] { m_menu->popup(m_edit->mapToGlobal(QPoint(m_edit->width(), 0))); });
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_edit);
    row->addWidget(m_button);
}

QString PickerField::text() const
{
    return m_edit->text();
}

void PickerField::setText(const QString &text)
{
    m_edit->setText(text);
}

void PickerField::choose(const QString &value)
{
    m_edit->setText(value);
}

namespace
{
EditorShell *g_shell = nullptr;
}

EditorDialog::EditorDialog(const char *helpTopic, QWidget *parent) : QDialog(parent), m_helpTopic(helpTopic)
{
}

void EditorDialog::helpClicked()
{
    EditorShell::instance().showHelp(this, QString::fromLatin1(m_helpTopic));
}

QHBoxLayout *EditorDialog::buttonRow(EnterKey enter)
{
    auto *ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("okbutton"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelbutton"));
    auto *help = new QPushButton(QStringLiteral("Help"), this);
    help->setObjectName(QStringLiteral("helpbutton"));
    if (enter == EnterKey::Ok) {
        ok->setDefault(true);
    } else {
        for (QPushButton *b : {ok, cancel, help})
            b->setAutoDefault(false);
    }
    connect(ok, &QPushButton::clicked, this, [this] { okClicked(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
    connect(help, &QPushButton::clicked, this, [this] { helpClicked(); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    return buttons;
}

void EditorDialog::closeEvent(QCloseEvent *event)
{
    if (closeBoxClicked())
        event->accept();
    else
        event->ignore();
}

void EditorDialog::reject()
{
    cancelClicked(); // Escape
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

std::optional<QDateTime> EditorShell::pickDateTime(QWidget *parent, bool restricted)
{
    return Tdateform::pick(parent, restricted);
}

EditorShell &EditorShell::instance()
{
    static EditorShell real;
    return g_shell ? *g_shell : real;
}

void EditorShell::setInstance(EditorShell *shell)
{
    g_shell = shell;
}

QStringList levelValues()
{
    QStringList l;
    for (int i = 1; i <= 10; ++i)
        l << QString::number(i);
    return l;
}

QPushButton *plainButton(const QString &caption, const QString &objectName, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(objectName);
    b->setAutoDefault(false);
    return b;
}

void editOrAppend(Table &table, bool editMode, qint64 rowId, const QString &what)
{
    if (!editMode) {
        table.append();
        return;
    }
    if (!table.gotoRowId(rowId))
        throw StoreError(QStringLiteral("The %1 being edited no longer exists.").arg(what));
    table.edit();
}

QString programDirOf(const QString &databaseFileName)
{
    return QFileInfo(databaseFileName).absolutePath();
}

void fitDateTimeField(QLineEdit *field)
{
    // The widest day and month names and two-digit numbers everywhere.
    QString widest;
    const QFontMetrics fm(field->font());
    for (int month = 1; month <= 12; ++month) {
        const QString t = dateTimeText(QDateTime(QDate(2026, month, 28), QTime(23, 58, 58)));
        if (fm.horizontalAdvance(t) > fm.horizontalAdvance(widest))
            widest = t;
    }
    QStyleOptionFrame option;
    option.initFrom(field);
    const QSize text(fm.horizontalAdvance(widest + QLatin1String("  ")), fm.height());
    const int width = field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, field).width();
    field->setMinimumWidth(width);
}

FittingScrollArea::FittingScrollArea(QWidget *content, QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(content);
}

QSize FittingScrollArea::sizeHint() const
{
    return widget() ? widget()->sizeHint() : QScrollArea::sizeHint();
}

QSize FittingScrollArea::minimumSizeHint() const
{
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize content = widget() ? widget()->minimumSizeHint() : QSize();
    // As narrow as the content allows (plus a scroll bar), as short as a few lines.
    return QSize(content.width() + bar, std::min(content.height(), 6 * fontMetrics().height()));
}

} // namespace qp
