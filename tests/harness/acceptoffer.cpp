// An administrator who says "Yes": linked into a copy of the real program
// entry, it watches every window the application shows and presses "Yes" on
// the update offer as soon as it appears, so the whole start-up can run as a
// real process with nobody at the screen. It writes the offer's text to
// standard error so a test can see which offer was made. Nothing else of the
// program is changed.
#include "app/upcheck.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace
{

class AcceptOffer : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *form = qobject_cast<qp::Tupcheckform *>(watched)) {
                std::fprintf(stderr, "Offer shown: %s\n", qPrintable(form->Label1->text()));
                std::fflush(stderr);
                QTimer::singleShot(0, form->yesbutton, &QPushButton::click);
            }
        }
        return false;
    }
};

void installAcceptOffer()
{
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new AcceptOffer(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installAcceptOffer)
