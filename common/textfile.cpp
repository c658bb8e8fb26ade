// Reading a text file as lines (see textfile.h).
#include "common/textfile.h"

#include "common/textutil.h"
#include "common/xmlstore.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>

namespace qp
{

Result<QStringList> readTextLines(const QString &fileName, TextEncoding encoding)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        return failure(f.errorString());
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        return failure(f.errorString());
    }
    QString text;
    switch (encoding) {
    case TextEncoding::Utf8:
        text = QString::fromUtf8(bytes);
        break;
    case TextEncoding::Local8Bit:
        text = QString::fromLocal8Bit(bytes);
        break;
    case TextEncoding::XmlDeclared:
        text = XmlStore::decodeFile(bytes);
        break;
    }
    return answerLines(text);
}

namespace
{
constexpr qint64 ReadPiece = 64 * 1024;
constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
} // namespace

bool LineReader::fill()
{
    if (m_end)
        return false;
    // What was handed out already goes; the line begun stays.
    m_buffer.remove(0, m_pos);
    m_base += m_pos;
    m_pos = 0;
    const qsizetype had = m_buffer.size();
    m_buffer.resize(had + ReadPiece);
    const qint64 got = m_device.read(m_buffer.data() + had, ReadPiece);
    m_buffer.resize(had + qsizetype(std::max<qint64>(got, 0)));
    if (got < 0)
        m_failed = true;
    if (got <= 0)
        m_end = true;
    if (!m_started && (m_buffer.size() >= 3 || m_end)) {
        m_started = true;
        if (m_buffer.startsWith(ByteOrderMark))
            m_pos = 3;
    }
    return got > 0;
}

bool LineReader::next(QByteArray *line)
{
    qsizetype scanned = m_pos;
    while (true) {
        if (!m_started) {
            fill();
            scanned = m_pos;
            continue;
        }
        const char *p = m_buffer.constData();
        const qsizetype n = m_buffer.size();
        qsizetype i = scanned;
        while (i < n && p[i] != '\r' && p[i] != '\n')
            ++i;
        // A carriage return at the end of what was read may be the first half of CR LF.
        if (i < n && !(p[i] == '\r' && i + 1 == n && !m_end)) {
            *line = m_buffer.mid(m_pos, i - m_pos);
            m_pos = (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ? i + 2 : i + 1;
            return true;
        }
        if (m_end) {
            if (m_pos >= n)
                return false;
            *line = m_buffer.mid(m_pos);
            m_pos = n;
            return true;
        }
        scanned = i - m_pos;
        fill();
        scanned += m_pos;
    }
}

QString decodeLogLine(const QByteArray &line)
{
    // The decoder takes a mark at the start of its input for the encoding's
    // and drops it; inside a file it is a character of the line.
    if (line.startsWith(ByteOrderMark))
        return QChar(0xFEFF) + QString::fromLocal8Bit(QByteArrayView(line).sliced(3));
    return QString::fromLocal8Bit(line);
}

} // namespace qp
