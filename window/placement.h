// The main window's size and position between runs: "QPposition.xml" in the
// program directory, an XML document whose root element is "Configuration".
// Written (through a temporary file) when the window closes, read when it
// opens. A missing or unreadable file gives no placement: the window then
// opens centred at its designed size.
#pragma once

#include "common/result.h"

#include <QMargins>
#include <QRect>
#include <QString>
#include <optional>

namespace qp
{

struct WindowPlacement {
    static constexpr const char *FileName = "QPposition.xml";
    QRect geometry;
    bool maximized = false;

    static std::optional<WindowPlacement> load(const QString &programDir);
    Result<> save(const QString &programDir) const;
};

// The first geometry of a window (its client area, as QWidget::geometry())
// kept within room, the screen's available area: the client area plus its
// frame (title bar and borders) is made no larger than room, then moved onto
// it. Before the window manager has framed the window its frame reads as
// nothing; frame is then taken as fallbackFrame (an estimate of the title bar
// and borders), so a window shown at 150 % does not open taller than the
// screen by its title bar. Nothing else changes: a window that fits stays
// where and as large as it is.
QRect clampedToRoom(const QRect &client, const QMargins &frame, const QRect &room,
                    const QMargins &fallbackFrame);

} // namespace qp
