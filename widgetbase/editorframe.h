// The frame of a record dialog: the "Ok", "Cancel" and "Help" row, the Help
// button's topic, the close box and Escape, and the scroll area that lets a
// tall dialog fit a short screen. Each dialog decides what closing means.
// Nothing here fails: a missing help topic is told by openHelpTopic().
#pragma once

#include <QDialog>
#include <QScrollArea>
#include <QString>

class QCloseEvent;
class QHBoxLayout;

namespace qp
{

// A frameless scroll area that asks for its content's full size, so a dialog
// opens as designed, yet may be made as small as a short screen (large
// scaling) needs: the content then scrolls instead of being cut off.
class FittingScrollArea : public QScrollArea
{
public:
    explicit FittingScrollArea(QWidget *content, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// The close box closes only when closeBoxClicked() agrees, and Escape cancels
// unless the dialog says otherwise. Help opens the dialog's topic beside the
// program; a dialog family with its own way to show help overrides
// helpClicked().
class EditorFrame : public QDialog
{
    Q_OBJECT
public:
    EditorFrame(const char *helpTopic, QWidget *parent);

    virtual bool okClicked() = 0;
    virtual bool cancelClicked() = 0;
    virtual bool closeBoxClicked() = 0;
    virtual void helpClicked();

    QString helpTopic() const { return QString::fromLatin1(m_helpTopic); }

protected:
    // Ok, whether Enter presses "Ok"; Manual, no button takes Enter (dialogs
    // whose text boxes need it).
    enum class EnterKey { Ok, Manual };
    // "Ok", "Cancel" and "Help" at the right (okbutton, cancelbutton, helpbutton).
    QHBoxLayout *buttonRow(EnterKey enter);
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    const char *m_helpTopic;
};

} // namespace qp
