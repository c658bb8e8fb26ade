// The start-up splash window (see splash.h).
#include "app/splash.h"

#include "store/logevents.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace qp
{

namespace
{

QPixmap splashPicture()
{
    QPixmap pm(420, 150);
    pm.fill(QColor(0x2e, 0x5e, 0x8e));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(40);
    p.setFont(f);
    // The name is centred in the top 120 pixels, around y = 60; the tagline below is centred
    // between 60 and 150, around y = 105.
    p.drawText(pm.rect().adjusted(0, 0, 0, -30), Qt::AlignCenter, QStringLiteral("Quillpost"));
    f.setBold(false);
    f.setPixelSize(14);
    p.setFont(f);
    p.drawText(pm.rect().adjusted(0, 60, 0, 0), Qt::AlignCenter,
               QStringLiteral("Fernhollow's personal list server"));
    return pm;
}

} // namespace

Splash::Splash(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("SplashForm"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 6);
    auto *picture = new QLabel(this);
    picture->setPixmap(splashPicture());
    v->addWidget(picture);
    m_version = new QLabel(this);
    m_version->setAlignment(Qt::AlignRight);
    m_version->setContentsMargins(6, 0, 6, 0);
    v->addWidget(m_version);
    m_status = new QLabel(QStringLiteral("Initializing..."), this);
    m_status->setContentsMargins(6, 0, 6, 0);
    v->addWidget(m_status);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, Steps);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    v->addWidget(m_bar);
    m_status2 = new QLabel(this);
    m_status2->setContentsMargins(6, 0, 6, 0);
    m_status2->hide();
    v->addWidget(m_status2);
    m_bar2 = new QProgressBar(this);
    m_bar2->setTextVisible(false);
    m_bar2->hide();
    v->addWidget(m_bar2);
    adjustSize();
    // Centring uses rect(), so it has to follow adjustSize(). Without a primary screen the window
    // is not moved.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// repaint() draws synchronously, and processEvents() then handles what is pending. Clicks and keys
// stay queued, but timers and other events do run here, so a caller must be ready for their slots
// to run in the middle of its work.
void Splash::paintNow()
{
    if (isVisible())
        repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Splash::setVersion(const QString &version)
{
    m_version->setText(version);
}

void Splash::step(const QString &text)
{
    m_status->setText(text);
    // The bar stops at Steps: an eighth call changes the text but leaves the value at 7.
    m_bar->setValue(qMin(m_bar->value() + 1, Steps));
    paintNow();
}

void Splash::showDatabaseError()
{
    // The red style stays on the label, so the text of a later step() would be red as well. The
    // bar keeps its value.
    m_status->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    m_status->setText(QStringLiteral("ERROR OPENING DATABASES!"));
    paintNow();
}

QString Splash::statusText() const
{
    return m_status->text();
}

int Splash::progress() const
{
    return m_bar->value();
}

void Splash::followExamination(LogEvents *events)
{
    // The old connections go first, so following a second log, or the same one again, does not
    // deliver each event twice. With null this is all that happens; a visible second line is not
    // hidden.
    for (const QMetaObject::Connection &c : std::as_const(m_examination))
        disconnect(c);
    m_examination.clear();
    if (!events)
        return;
    m_examination << connect(events, &LogEvents::examinationStarted, this, &Splash::showSecondProgress)
                  << connect(events, &LogEvents::examinationProgress, this,
                             [this](int max, int pos, const QString &line) {
                                 // The text is set before the progress because only
                                 // setSecondProgress() may paint. In the other order a paint would
                                 // pair the new position with the previous line's text.
                                 setSecondStatus(line);
                                 setSecondProgress(max, pos);
                             })
                  << connect(events, &LogEvents::examinationFinished, this, &Splash::hideSecondProgress);
}

void Splash::showSecondProgress(int max)
{
    // A negative maximum becomes 0, and QProgressBar shows the range 0 to 0 as a busy indicator.
    m_secondMax = qMax(max, 0);
    m_secondPos = 0;
    m_secondText.clear();
    m_status2->show();
    m_bar2->show();
    showSecondNow();
}

// Stores each value but paints only when the interval has passed. After a paint at 0 ms, calls at
// 40 and 90 ms are only remembered, and one at 100 ms paints the newest values.
void Splash::setSecondProgress(int max, int pos)
{
    m_secondMax = qMax(max, 0);
    // The maximum is clamped first because qBound needs a lower bound no greater than the upper. A
    // position of 60 with a maximum of 50 is kept as 50.
    m_secondPos = qBound(0, pos, m_secondMax);
    // The examination calls once per log line: a month of a busy list is
    // hundreds of thousands of lines, and each paint is a round trip to the
    // display. The newest values are shown at most PaintIntervalMs apart.
    if (!m_secondPainted.isValid() || m_secondPainted.elapsed() >= PaintIntervalMs)
        showSecondNow();
}

// Nothing is painted here; the text appears with the next showSecondNow().
void Splash::setSecondStatus(const QString &text)
{
    m_secondText = text;
}

void Splash::hideSecondProgress()
{
    m_status2->hide();
    m_bar2->hide();
    // An invalid timer lets the next setSecondProgress() paint at once, whatever the time since
    // the last paint.
    m_secondPainted.invalidate();
    paintNow();
}

void Splash::showSecondNow()
{
    m_status2->setText(m_secondText);
    m_bar2->setRange(0, m_secondMax);
    m_bar2->setValue(m_secondPos);
    ++m_secondPaints;
    paintNow();
    // Restarted after the paint, so a slow display still gets the whole interval between the end
    // of one paint and the next.
    m_secondPainted.start();
}

// Reads the label, not m_secondText, so it can lag behind the newest text while paints are held
// back.
QString Splash::secondStatusText() const
{
    return m_status2->text();
}

} // namespace qp
