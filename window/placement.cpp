// "QPposition.xml": <Configuration><TForm1 Left Top Width Height WindowState/></Configuration>.
#include "window/placement.h"

#include "common/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>

namespace qp
{

// Reads and writes the window's placement as a small XML file, and fits a rectangle into the
// screen's free area. load and save must agree on the element and attribute names. load gives
// nothing when the file, the root element, a number or the minimum size is not as expected, and
// does not check the position against any screen. Fitting it to the screen is the separate job of
// clampedToRoom.
std::optional<WindowPlacement> WindowPlacement::load(const QString &programDir)
{
    QFile f(QDir(programDir).filePath(QString::fromLatin1(FileName)));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QXmlStreamReader xml(&f);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("Configuration"))
        return std::nullopt;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("TForm1")) {
            const auto a = xml.attributes();
            // A missing attribute reads as an empty text, which fails the number conversion, so it
            // is caught by the same flags as a malformed number.
            bool ok[4] = {};
            WindowPlacement p;
            p.geometry = QRect(a.value(QLatin1String("Left")).toInt(&ok[0]),
                               a.value(QLatin1String("Top")).toInt(&ok[1]),
                               a.value(QLatin1String("Width")).toInt(&ok[2]),
                               a.value(QLatin1String("Height")).toInt(&ok[3]));
            // A value other than "wsMaximized", or none, counts as a normal window.
            p.maximized = a.value(QLatin1String("WindowState")) == QLatin1String("wsMaximized");
            // Sizes under 100 are refused: 99 gives no placement, 100 is accepted.
            if (!(ok[0] && ok[1] && ok[2] && ok[3]) || p.geometry.width() < 100 || p.geometry.height() < 100)
                return std::nullopt;
            return p;
        }
        // Steps over an unknown element with its children; otherwise the next read would descend
        // into it.
        xml.skipCurrentElement();
    }
    return std::nullopt;
}

Result<> WindowPlacement::save(const QString &programDir) const
{
    // The document is completed in memory first, so the file is replaced in one step.
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Configuration"));
    xml.writeStartElement(QStringLiteral("TForm1"));
    xml.writeAttribute(QStringLiteral("Left"), QString::number(geometry.x()));
    xml.writeAttribute(QStringLiteral("Top"), QString::number(geometry.y()));
    xml.writeAttribute(QStringLiteral("Width"), QString::number(geometry.width()));
    xml.writeAttribute(QStringLiteral("Height"), QString::number(geometry.height()));
    xml.writeAttribute(QStringLiteral("WindowState"),
                       maximized ? QStringLiteral("wsMaximized") : QStringLiteral("wsNormal"));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return writeFileAtomically(QDir(programDir).filePath(QString::fromLatin1(FileName)), bytes);
}

QRect clampedToRoom(const QRect &client, const QMargins &frame, const QRect &room,
                    const QMargins &fallbackFrame)
{
    // With no usable screen area there is nothing to fit into.
    if (!room.isValid())
        return client;
    const QMargins m = frame.isNull() ? fallbackFrame : frame;
    const QSize extra(m.left() + m.right(), m.top() + m.bottom());
    // Kept at 1 by 1 or more, in case the frame alone fills the room.
    const QSize most = (room.size() - extra).expandedTo(QSize(1, 1));
    QRect out(client.topLeft(), client.size().boundedTo(most));
    // The frame's top-left corner within room, as far as the frame fits.
    const int left = std::clamp(out.left() - m.left(), room.left(),
                                std::max(room.left(), room.right() + 1 - (out.width() + extra.width())));
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // requires. Example: in a room 1040 high from 0, a client 1100 high at 50 with a frame of 31
    // above and 8 below is cut to 1001. The frame's top, 19, is clamped to 0, and the client
    // starts at 31.
    const int top = std::clamp(out.top() - m.top(), room.top(),
                               std::max(room.top(), room.bottom() + 1 - (out.height() + extra.height())));
    out.moveTopLeft(QPoint(left + m.left(), top + m.top()));
    return out;
}

} // namespace qp
