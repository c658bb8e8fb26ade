// FHUpdater's window; see updaterwindow.h.
#include "updater/updaterwindow.h"

#include "updater/updatercore.h"
#include "updater/updatermessages.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace qp
{

namespace
{

// The status texts carry the "\r\n" of the messages; a label breaks at "\n".
QString shown(const QString &text)
{
    // Works on a copy because replace() changes the string in place; a lone "\n" passes through
    // unchanged.
    QString s = text;
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return s;
}

// Whoever started the updater from a terminal can follow it there too.
void trace(const char *kind, const QString &text)
{
    // Puts each message on one line: the success text prints as "Patch Successfully Completed. /
    // Patcher terminating." The buffer behind qPrintable() lives only until this statement ends,
    // so the call has to stay inside the argument list.
    std::fprintf(stderr, "FHUpdater %s: %s\n", kind,
                 qPrintable(shown(text).replace(QLatin1Char('\n'), QLatin1String(" / "))));
    std::fflush(stderr);
}

} // namespace

// The core is borrowed, not owned, and must outlive the window's use of it: the delayed routine
// calls it later. All signals are connected here, before that routine can start.
UpdaterWindow::UpdaterWindow(UpdaterCore *core, QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint), m_core(core)
{
    setWindowTitle(updatertext::Caption);
    setFixedSize(420, 200);

    // Children are owned by the window through the layout.
    auto *layout = new QVBoxLayout(this);
    m_title = new QLabel(updatertext::Title, this);
    QFont titleFont = m_title->font();
    titleFont.setPointSize(titleFont.pointSize() + 8);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_status = new QLabel(updatertext::Initializing, this);
    m_status->setWordWrap(true);
    m_error = new QLabel(updatertext::ErrorLabel, this);
    m_error->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    m_error->hide();
    m_progress = new QProgressBar(this);
    m_progress->hide();
    layout->addWidget(m_title);
    layout->addWidget(m_error);
    layout->addWidget(m_status, 1);
    layout->addWidget(m_progress);

    connect(core, &UpdaterCore::statusChanged, this, &UpdaterWindow::showStatus);
    connect(core, &UpdaterCore::errorShown, this, &UpdaterWindow::showError);
    // The bar counts in int, so a length of 3000000000 is capped at 2147483647.
    connect(core, &UpdaterCore::progressShown, this, [this](qint64 maximum) {
        // A bar without a known length runs as a busy indicator.
        m_progress->setRange(0, maximum > 0 ? int(qMin<qint64>(maximum, INT_MAX)) : 0);
        m_progress->setValue(0);
        m_progress->show();
    });
    // QProgressBar ignores a value beyond its range, so the count is clamped to the maximum; in
    // busy mode (maximum 0) it is skipped.
    connect(core, &UpdaterCore::progressChanged, this, [this](qint64 received) {
        if (m_progress->maximum() > 0)
            m_progress->setValue(int(qMin<qint64>(received, m_progress->maximum())));
    });
    connect(core, &UpdaterCore::progressHidden, m_progress, &QWidget::hide);

    // rect() already has the fixed 420 x 200 size, so its centre is (209, 99); on a 1920 x 1080
    // area at the origin the window goes to (750, 440).
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void UpdaterWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    // Set before the timer is armed, so a later show event cannot start the routine again.
    m_started = true;
    QTimer::singleShot(StartDelayMs, this, &UpdaterWindow::runMainRoutine);
}

void UpdaterWindow::closeEvent(QCloseEvent *event)
{
    // The routine decides when the updater ends; closing it half-way would
    // leave the program directory half patched.
    if (m_running)
        event->ignore();
    else
        event->accept();
}

void UpdaterWindow::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    QLinearGradient background(rect().topLeft(), rect().bottomRight());
    background.setColorAt(0, QColor(236, 242, 250));
    background.setColorAt(1, QColor(180, 200, 228));
    painter.fillRect(rect(), background);
    QWidget::paintEvent(event);
}

void UpdaterWindow::runMainRoutine()
{
    m_running = true;
    m_core->run();
    // Must be cleared before close(), or closeEvent() would refuse the routine's own request.
    m_running = false;
    close();
}

void UpdaterWindow::showStatus(const QString &text)
{
    trace("status", text);
    m_status->setText(shown(text));
}

void UpdaterWindow::showError(const QString &text)
{
    trace("error", text);
    // Nothing in this class hides the label or resets the red style again, so a status that
    // follows an error is also shown in red.
    m_error->show();
    m_status->setStyleSheet(QStringLiteral("color: red;"));
    m_status->setText(shown(text));
    m_progress->hide();
}

} // namespace qp
