// Tmessageviewer: the "Message Viewer" dialog of one unknown message: From,
// Reply To and Subject, a "Headers" bar whose arrow opens and closes the
// headers pane, and the read-only body. It only shows; the caller marks the
// message read when it closes.
//
// Nothing here fails: a row without a field shows it empty.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QWidget;

namespace qp
{

class Table;

class Tmessageviewer : public QDialog
{
    Q_OBJECT
public:
    explicit Tmessageviewer(QWidget *parent = nullptr);

    // Shows the current row of `email`.
    void showRow(const Table &email);
    void showMessage(const QString &from, const QString &replyTo, const QString &subject,
                     const QStringList &headers, const QStringList &body);

    // The arrow: closed -> open at half the height of the area under the
    // From/Reply To/Subject block; open -> closed.
    void headersToggleClicked();
    bool headersOpen() const { return m_open; }
    // The height the open pane takes (0 while closed).
    int headersHeight() const;

    QLabel *fromLabel() const { return m_from; }
    QLabel *replyToLabel() const { return m_replyTo; }
    QLabel *subjectLabel() const { return m_subject; }
    QToolButton *headersArrow() const { return m_arrow; }
    QPlainTextEdit *headersPane() const { return m_headers; }
    QPlainTextEdit *bodyView() const { return m_body; }

private:
    QLabel *m_from;
    QLabel *m_replyTo;
    QLabel *m_subject;
    QWidget *m_area; // everything under the From/Reply To/Subject block
    QToolButton *m_arrow;
    QPlainTextEdit *m_headers;
    QPlainTextEdit *m_body;
    bool m_open = false;
};

} // namespace qp
