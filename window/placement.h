// The main window's size and position between runs: "QPposition.xml" in the
// program directory, an XML document whose root element is "Configuration".
// Written (through a temporary file) when the window closes, read when it
// opens. A missing or unreadable file gives no placement: the window then
// opens centred at its designed size.
#pragma once

#include "common/result.h"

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

} // namespace qp
