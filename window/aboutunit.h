// TAboutBox: the About window (caption "About"): the release "219" and the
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
    // The program file's version ("2.1.9.0"); the build's own stamp when the
    // file carries none.
    static QString buildText();
};

} // namespace qp
