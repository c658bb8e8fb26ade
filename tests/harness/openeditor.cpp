// An administrator who opens a record editor and walks away: linked into a
// copy of the real program entry, it opens the "add GET item" editor (empty,
// so its closing check would complain) as soon as the main window shows, and
// reports on standard error when the editor opens and closes, when the
// configuration wizard shows and every message box that appears, so a test
// can stop the program while a dialog is open and see what it did. Nothing
// else of the program is changed.
#include "core/appcore.h"
#include "editors/getedit.h"
#include "window/configwizard.h"
#include "window/mainwindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace
{

class OpenEditor : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (qobject_cast<qp::Tconfigform *>(watched)) {
            std::fprintf(stderr, "Wizard shown\n");
            std::fflush(stderr);
        } else if (auto *box = qobject_cast<QMessageBox *>(watched)) {
            std::fprintf(stderr, "Box shown: %s\n", qPrintable(box->text()));
            std::fflush(stderr);
        } else if (auto *form = qobject_cast<qp::TForm1 *>(watched); form && !m_opened && form->core()) {
            m_opened = true;
            QTimer::singleShot(100, form, [form] {
                std::fprintf(stderr, "Editor open\n");
                std::fflush(stderr);
                const bool stored = qp::Tgeteditform::addRecord(form->core()->dm(), form);
                std::fprintf(stderr, "Editor closed: %s\n", stored ? "stored" : "cancelled");
                std::fflush(stderr);
            });
        }
        return false;
    }

private:
    bool m_opened = false;
};

void installOpenEditor()
{
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new OpenEditor(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installOpenEditor)
