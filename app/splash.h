// The splash window of start-up: borderless, centred, always on top; a
// picture, the program file's version right-aligned, a status line with a
// progress bar of seven steps, and a second status line and bar shown only
// while the log examination moves old months into the archive (it is the
// log's sink for those calls). Each step repaints at once, since start-up
// runs before the event loop; the second line, which moves once per log line,
// repaints at most ten times a second.
#pragma once

#include "store/logsink.h"

#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace qp
{

class Splash : public QWidget, public LogSink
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

    void showSecondProgress(int max) override;
    void setSecondProgress(int max, int pos) override;
    void setSecondStatus(const QString &text) override;
    void hideSecondProgress() override;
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
};

} // namespace qp
