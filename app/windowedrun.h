// The windowed program (the default mode, SILENT, /DEBUG, /POPDEBUG,
// /SMTPDEBUG): the splash window, the one start-up sequence (AppCore) shown
// in it, the configuration wizard on a first run, then the main window until
// File > Exit, the tray's Exit, SIGTERM or SIGINT. Built only with the window
// (QUILLPOST_GUI); app/main.cpp calls it.
//
// Returns the exit status: 0 done (or a second copy raised the first, or an
// update is being installed), 2 could not start (an error box said why).
#pragma once

#include <QString>

namespace qp
{

int runWindowed(int argc, char *argv[], const QString &first);

} // namespace qp
