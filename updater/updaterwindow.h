// UpdaterWindow: FHUpdater's one small window. Borderless and centred, it
// shows the title, a status line, the red "ERROR!" label and the progress bar
// of a download, all driven by UpdaterCore's signals; it asks nothing. The
// main routine starts 2 seconds after the window is shown, once, and the
// window closes (ending the program) when the routine is done.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace qp
{

class UpdaterCore;

class UpdaterWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int StartDelayMs = 2000;

    explicit UpdaterWindow(UpdaterCore *core, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void runMainRoutine();
    void showStatus(const QString &text);
    void showError(const QString &text);

    UpdaterCore *m_core;
    QLabel *m_title;
    QLabel *m_status;
    QLabel *m_error;
    QProgressBar *m_progress;
    bool m_started = false;
    bool m_running = false;
};

} // namespace qp
