// The splash window of start-up: borderless, centred, always on top; a
// picture, the program file's version right-aligned, a status line with a
// progress bar of seven steps, and a second status line and bar shown only
// while the log examination moves old months into the archive (it follows
// the log's examination events for that). Each step repaints at once, since start-up
// runs before the event loop; the second line, which moves once per log line,
// repaints at most ten times a second.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace qp
{

class LogEvents;

class Splash : public QWidget
{
    Q_OBJECT
public:
    static constexpr int Steps = 7;
    // The shortest time between two paints of the second line and bar.
    static constexpr int PaintIntervalMs = 100;
    explicit Splash(QWidget *parent = nullptr);

    void setVersion(const QString &version);
    // A progress step: the status text, the bar one further, painted now.
    void step(const QString &text);
    // The failure path of the database: red "ERROR OPENING DATABASES!".
    void showDatabaseError();
    QString statusText() const;
    int progress() const;

    // The second line and bar follow the log's start-up examination
    // (LogEvents::examination*) until stopped with null.
    void followExamination(LogEvents *events);
    void showSecondProgress(int max);
    void setSecondProgress(int max, int pos);
    void setSecondStatus(const QString &text);
    void hideSecondProgress();
    // What the second line shows now, and how often it was painted.
    QString secondStatusText() const;
    int secondPaints() const { return m_secondPaints; }

private:
    void paintNow();
    void showSecondNow();

    QLabel *m_version = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_status2 = nullptr;
    QProgressBar *m_bar2 = nullptr;
    int m_secondMax = 0;
    int m_secondPos = 0;
    QString m_secondText;
    QElapsedTimer m_secondPainted;
    int m_secondPaints = 0;
    QList<QMetaObject::Connection> m_examination;
};

} // namespace qp
