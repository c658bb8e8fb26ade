// TAboutBox: the About window (caption "About"): the release (qp::version::Release) and the
// program file's version as four numbers joined by points, and "Ok".
#pragma once

#include <QDialog>

namespace qp
{

class TAboutBox : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);
    // The program file's version (qp::version::FileVersion when built); the build's own stamp when the
    // file carries none.
    static QString buildText();
};

} // namespace qp
