// The record dialogs' frame; see editorframe.h.
#include "widgetbase/editorframe.h"

#include "widgetbase/help.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace qp
{

// Provides a scroll area sized by its content and a dialog base that routes its buttons, Escape
// and the close box to virtual methods. The derived dialog does the actual closing, since the
// handlers here only pass the event on or accept and ignore it.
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

// Only the pointer is kept, so the topic must outlive the dialog, as a string literal does.
EditorFrame::EditorFrame(const char *helpTopic, QWidget *parent) : QDialog(parent), m_helpTopic(helpTopic) {}

void EditorFrame::helpClicked()
{
    openHelpTopic(QCoreApplication::applicationDirPath(), helpTopic(), this);
}

QHBoxLayout *EditorFrame::buttonRow(EnterKey enter)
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
        // Clearing only Ok would leave Enter to Cancel or Help.
        for (QPushButton *b : {ok, cancel, help})
            b->setAutoDefault(false);
    }
    connect(ok, &QPushButton::clicked, this, [this] { okClicked(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
    connect(help, &QPushButton::clicked, this, [this] { helpClicked(); });
    // Has no parent yet; the caller must add it to the dialog's layout.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    return buttons;
}

void EditorFrame::closeEvent(QCloseEvent *event)
{
    if (closeBoxClicked())
        event->accept();
    else
        event->ignore();
}

void EditorFrame::reject()
{
    // QDialog::reject() is not called, so a cancelClicked() that calls the virtual reject() would
    // recurse without end.
    cancelClicked(); // Escape
}

} // namespace qp
