// The start-up splash window (see splash.h).
#include "app/splash.h"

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
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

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
    m_bar->setValue(qMin(m_bar->value() + 1, Steps));
    paintNow();
}

void Splash::showDatabaseError()
{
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

void Splash::showSecondProgress(int max)
{
    m_bar2->setRange(0, qMax(max, 0));
    m_bar2->setValue(0);
    m_status2->show();
    m_bar2->show();
    paintNow();
}

void Splash::setSecondProgress(int max, int pos)
{
    m_bar2->setRange(0, qMax(max, 0));
    m_bar2->setValue(qBound(0, pos, qMax(max, 0)));
    paintNow();
}

void Splash::setSecondStatus(const QString &text)
{
    m_status2->setText(text);
}

void Splash::hideSecondProgress()
{
    m_status2->hide();
    m_bar2->hide();
    paintNow();
}

} // namespace qp
