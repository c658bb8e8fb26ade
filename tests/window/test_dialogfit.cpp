// Every window of the program at the screen's scaling: the main window, each
// page of the configuration wizard, the record editors and every other
// dialog is shown at the size it opens with and checked for clipping: the
// window inside the screen's free area, every child inside its window, and
// no one-line label or button narrower than its text. Each window is also
// saved as a picture for a look by eye.
//
// Disabled: it means something only on a real display at a chosen scaling,
// e.g. for 200 % on a 1600x1000 screen (the last two lines are one command):
//   Xvfb :18 -screen 0 1600x1000x24 &
//   DISPLAY=:18 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 QP_SHOT_DIR=/tmp/shots-200
//     build/bin/test_window --gtest_also_run_disabled_tests --gtest_filter='*EveryWindowFits*'
// (one command line: the environment settings, then the program).
#include "app/exceptionunit.h"
#include "app/upcheck.h"
#include "core/appcore.h"
#include "editors/commandedit.h"
#include "editors/dateunit.h"
#include "editors/errorresponseunit.h"
#include "editors/getedit.h"
#include "editors/templateunit.h"
#include "editors/useredit.h"
#include "importexport/exportuserunit.h"
#include "importexport/importtest.h"
#include "importexport/uimport.h"
#include "store/dmunit.h"
#include "store/settings.h"
#include "support/qtapp.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"
#include "window/aboutunit.h"
#include "window/configwizard.h"
#include "window/ignoreedit.h"
#include "window/mailform.h"
#include "window/mainwindow.h"
#include "window/messageviewer.h"
#include "window/testemailunit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// The program's one QApplication comes from test_mainwindow.cpp.

bool insideScrollArea(const QWidget *w, const QWidget *top)
{
    for (const QWidget *p = w->parentWidget(); p && p != top; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea *>(p))
            return true;
    }
    return false;
}

QString describe(const QWidget *w)
{
    QString text;
    if (auto *l = qobject_cast<const QLabel *>(w))
        text = l->text();
    else if (auto *b = qobject_cast<const QAbstractButton *>(w))
        text = b->text();
    return QStringLiteral("%1 %2 \"%3\" %4x%5")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text.left(40))
        .arg(w->width())
        .arg(w->height());
}

// What of the window is cut off: the window past the screen's free area, a
// child outside its window, a one-line text narrower than it needs.
QStringList clipped(QWidget *top)
{
    QStringList out;
    const QRect room = top->screen()->availableGeometry();
    if (!room.contains(top->frameGeometry()))
        out << QStringLiteral("the window (%1,%2 %3x%4) is not inside the screen's %5x%6")
                   .arg(top->frameGeometry().x())
                   .arg(top->frameGeometry().y())
                   .arg(top->frameGeometry().width())
                   .arg(top->frameGeometry().height())
                   .arg(room.width())
                   .arg(room.height());
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(top) || w->isWindow() || insideScrollArea(w, top))
            continue;
        const QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
        if (!top->rect().contains(r))
            out << QStringLiteral("outside its window: ") + describe(w);
        if (auto *l = qobject_cast<QLabel *>(w)) {
            if (l->wordWrap() || l->text().isEmpty() || !l->pixmap().isNull())
                continue;
            if (l->width() < l->sizeHint().width() || l->height() < l->minimumSizeHint().height())
                out << QStringLiteral("label cut: ") + describe(w);
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            if (!b->text().isEmpty() && b->width() < b->minimumSizeHint().width())
                out << QStringLiteral("button cut: ") + describe(w);
        }
    }
    return out;
}

class WindowFitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shots = qEnvironmentVariable("QP_SHOT_DIR", QStringLiteral("/tmp/qpshots"));
        QDir().mkpath(shots);
    }

    // Shows the window as it opens, saves its picture, and checks it.
    void look(const QString &name, QWidget &w)
    {
        SCOPED_TRACE(name.toStdString());
        w.show();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        w.grab().save(shots + QLatin1Char('/') + name + QStringLiteral(".png"));
        const QStringList cuts = clipped(&w);
        EXPECT_TRUE(cuts.isEmpty()) << cuts.join(QLatin1Char('\n')).toStdString();
        w.hide();
    }

    qptest::TestDir dir{true};
    qptest::ScopedScriptedDialogs dialogs;
    QString shots;
};

TEST_F(WindowFitTest, DISABLED_EveryWindowFitsTheScreenAndShowsItsTexts)
{
    {
        qp::TForm1 form(dir.path());
        qp::AppCore core(dir.path(), &form);
        form.listen(core);
        const qp::Result<qp::AppCore::Status> started = core.startup();
        ASSERT_TRUE(started) << started.error().toStdString();
        ASSERT_EQ(*started, qp::AppCore::Ok);
        form.attach(core);
        look(QStringLiteral("mainwindow"), form);
        // The Ignore List page: its toolbar is its own, built from the page table.
        form.showPage(QStringLiteral("Ignorelist"));
        look(QStringLiteral("mainwindow-ignorelist"), form);
        form.hide();
    }
    qp::Settings settings(dir.path());
    {
        qp::Tconfigform wizard(settings);
        wizard.show();
        for (int page = 0; page < qp::Tconfigform::PageCount; ++page) {
            wizard.setCurrentPage(page);
            look(QStringLiteral("wizard-page%1").arg(page), wizard);
            wizard.show();
        }
        wizard.hide();
    }
    qp::Tdm dm(dir.path());
    ASSERT_TRUE(dm.open());
    const QList<QPair<QString, std::function<std::unique_ptr<QWidget>()>>> windows = {
        {QStringLiteral("about"), [] { return std::make_unique<qp::TAboutBox>(); }},
        {QStringLiteral("testemail"), [] { return std::make_unique<qp::Ttestemailform>(); }},
        {QStringLiteral("ignoreedit"),
         [] {
             return std::make_unique<qp::Tignoreedit>(qp::Tignoreedit::addPrompt(), QString(), QStringList());
         }},
        {QStringLiteral("messageviewer"), [] { return std::make_unique<qp::Tmessageviewer>(); }},
        {QStringLiteral("mailform"), [] { return std::make_unique<qp::Tmailform>(); }},
        {QStringLiteral("dateform"), [] { return std::make_unique<qp::Tdateform>(); }},
        {QStringLiteral("useredit"), [&dm] { return std::make_unique<qp::Tusereditform>(dm); }},
        {QStringLiteral("commandedit"), [&dm] { return std::make_unique<qp::Tcommandeditform>(dm); }},
        {QStringLiteral("templateedit"),
         [&dm, this] { return std::make_unique<qp::Ttemplateform>(dm, dir.path()); }},
        {QStringLiteral("getedit"), [&dm] { return std::make_unique<qp::Tgeteditform>(dm); }},
        {QStringLiteral("errorresponseedit"), [&dm] { return std::make_unique<qp::Terrorresponseform>(dm); }},
        {QStringLiteral("import"), [&dm] { return std::make_unique<qp::Tuimport>(dm); }},
        {QStringLiteral("export"), [] { return std::make_unique<qp::Texportuserunit>(); }},
        {QStringLiteral("importtest"),
         [] {
             return std::make_unique<qp::Timporttest>(QList<qp::ImportedUser>{
                 {QStringLiteral("ann@example.com"), 3, QStringLiteral("HTML")},
                 {QStringLiteral("bob@example.org"), 1, QStringLiteral("Text only")}});
         }},
        {QStringLiteral("errorreport"),
         [] {
             return std::make_unique<qp::Texceptionform>(
                 QStringLiteral("Access violation at address 0040A1B2."), QStringLiteral("2.1.9.0"));
         }},
        {QStringLiteral("updateoffer"),
         [this] { return std::make_unique<qp::Tupcheckform>(qp::UpdateOffer::NewVersion, dir.path()); }},
    };
    for (const auto &[name, make] : windows) {
        std::unique_ptr<QWidget> w = make();
        look(name, *w);
    }
}

} // namespace
