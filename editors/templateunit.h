// Ttemplateform: the template editor. An alias and four sections (HTML
// header and footer, text header and footer), each of which can be loaded
// from and saved to ".hdr"/".ftr" files. The dialog only returns Ok or
// Cancel; store() makes the `templates` write that follows an Ok.
//
// File failures go to EditorShell::reportError and leave the section and its
// flags as they were; a failed post of store() goes there too.
#pragma once

#include "editors/editorsupport.h"

#include <QStringList>
#include <array>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QToolButton;

namespace qp
{

class Tdm;

class Ttemplateform : public EditorDialog
{
    Q_OBJECT
public:
    enum Section { HtmlHeader = 0, HtmlFooter = 1, TextHeader = 2, TextFooter = 3 };
    static constexpr int SectionCount = 4;

    Ttemplateform(Tdm &dm, const QString &programDir, QWidget *parent = nullptr);

    // Add mode: alias and sections empty.
    void startAdd();
    // Edit mode on the current row of `templates`.
    void startEdit();
    // The write after Ok: a new row in add mode, the opened row in edit mode.
    // False (error reported) when the post fails.
    bool store();

    // What the main window calls; true when a record was stored.
    static bool addRecord(Tdm &dm, QWidget *parent);
    static bool editRecord(Tdm &dm, QWidget *parent);

    // The ways to close; each returns whether the dialog closed.
    bool okClicked() override;
    bool cancelClicked() override; // also Escape
    bool closeBoxClicked() override;

    // A section's toolbar.
    void newClicked(Section s);
    void openClicked(Section s);
    void saveClicked(Section s);
    void saveAsClicked(Section s);
    void defaultClicked(Section s); // HTML sections only
    void wordwrapClicked(Section s);
    void insertTag(Section s, const QString &caption);

    QLineEdit *aliasEdit() const { return m_alias; }
    QTabWidget *tabs() const { return m_tabs; }
    QPlainTextEdit *sectionText(Section s) const { return m_sections[s].text; }
    QLabel *statusLine(Section s) const { return m_sections[s].status; }
    QAction *saveAction(Section s) const { return m_sections[s].saveAction; }
    QAction *wordwrapAction(Section s) const { return m_sections[s].wordwrapAction; }
    QToolButton *insertTagButton(Section s) const { return m_sections[s].insertTagButton; }
    QStringList sectionLines(Section s) const;
    void setSectionLines(Section s, const QStringList &lines);

    bool isEditMode() const { return m_editMode; }
    bool isTemplateChanged() const { return m_templateChanged; }
    bool isSectionChanged(Section s) const { return m_sections[s].changed; }

    static const QStringList &defaultHtmlHeader();
    static const QStringList &defaultHtmlFooter();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct SectionUi {
        QPlainTextEdit *text = nullptr;
        QLabel *status = nullptr;
        QAction *saveAction = nullptr;
        QAction *wordwrapAction = nullptr;
        QToolButton *insertTagButton = nullptr;
        bool changed = false;
    };

    void resetState();
    bool closeAs(bool ok);
    // The section save question; false when the replacing operation stops.
    bool checksave(Section s);
    bool writeSection(Section s, const QString &fileName);
    bool isHeader(Section s) const { return s == HtmlHeader || s == TextHeader; }
    QString filter(Section s) const;
    void setStatus(Section s, const QString &fileName);

    Tdm &m_dm;
    QString m_programDir;
    bool m_editMode = false;
    bool m_templateChanged = false;
    qint64 m_rowId = 0;
    QLineEdit *m_alias;
    QTabWidget *m_tabs;
    std::array<SectionUi, SectionCount> m_sections;
};

} // namespace qp
