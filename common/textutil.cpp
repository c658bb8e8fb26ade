#include "common/textutil.h"

#include <QCryptographicHash>
#include <QFile>
#include <cctype>

extern const char qp_version_mark[];

namespace qp
{

QStringList answerLines(const QString &text)
{
    // Runs over every line of a whole log at start-up (hundreds of thousands
    // of lines): two passes over the characters, one allocation per line and
    // one for the list, nothing per character.
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    const auto breakAt = [p](qsizetype i) { return p[i] == u'\n' || p[i] == u'\r'; };
    qsizetype count = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] == u'\n' || (p[i] == u'\r' && (i + 1 == n || p[i + 1] != u'\n')))
            ++count;
    }
    QStringList lines;
    lines.reserve(count + 1);
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (!breakAt(i))
            continue;
        lines.append(QString(text.constData() + start, i - start));
        if (p[i] == u'\r' && i + 1 < n && p[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(start == 0 ? text : QString(text.constData() + start, n - start));
    return lines;
}

QString fileDigest(const QString &fileName)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    QFile f(fileName);
    if (f.open(QIODevice::ReadOnly))
        hash.addData(&f);
    return QString::fromLatin1(hash.result().toHex());
}

QString fileVersionText(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // The stamp is the marker, a version made of digits and points, and a line
    // feed. Other copies of the marker (this very function's) are passed over.
    static const QByteArray marker("QPFILEVERSION:");
    const QByteArray data = f.readAll();
    for (qsizetype at = data.indexOf(marker); at >= 0; at = data.indexOf(marker, at + 1)) {
        const qsizetype start = at + marker.size();
        qsizetype end = start;
        while (end < data.size() && end - start < 32 && (std::isdigit(uchar(data[end])) || data[end] == '.'))
            ++end;
        if (end > start && end < data.size() && data[end] == '\n')
            return QString::fromLatin1(data.mid(start, end - start));
    }
    return QString();
}

QString programVersion()
{
    const QByteArray mark(qp_version_mark);
    return QString::fromLatin1(mark.mid(14, mark.size() - 15));
}

QString asciiUpper(const QString &s)
{
    QString r = s;
    for (QChar &c : r)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return r;
}

} // namespace qp
