#include "common/xmlstore.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace qp {
namespace {

const char *const HeaderLine1 = "<?xml version='1.0' encoding='us-ascii' ?>";
const char *const HeaderLine2 = "<!-- Orpheus TO32XMLStore Data File -->";

QString openTagName(const QString &line)
{
    static const QRegularExpression re(QStringLiteral("^\\s*<([A-Za-z_][A-Za-z0-9_.\\-]*)\\s*>\\s*$"));
    const auto m = re.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString closeTagName(const QString &line)
{
    static const QRegularExpression re(QStringLiteral("^\\s*</([A-Za-z_][A-Za-z0-9_.\\-]*)\\s*>\\s*$"));
    const auto m = re.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString propertyName(const QString &line)
{
    static const QRegularExpression re(QStringLiteral("^\\s*<([A-Za-z_][A-Za-z0-9_.\\-]*)\\s+value\\s*="));
    const auto m = re.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

QStringList readLines(const QString &fileName, bool *ok)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return {};
    }
    if (ok)
        *ok = true;
    QString text = QString::fromUtf8(f.readAll());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QString XmlStore::valueOfLine(const QString &line)
{
    QChar q = QLatin1Char('"');
    if (!line.contains(q))
        q = QLatin1Char('\'');
    const qsizetype first = line.indexOf(q);
    const qsizetype last = line.lastIndexOf(q);
    if (first < 0 || last <= first)
        return QString();
    return line.mid(first + 1, last - first - 1);
}

QHash<QString, QString> XmlStore::read(const QString &fileName, const QString &section, bool *ok)
{
    QHash<QString, QString> values;
    const QStringList lines = readLines(fileName, ok);
    bool inForms = false, inSection = false;
    QString control;
    for (const QString &line : lines) {
        if (!inForms) {
            inForms = sameName(openTagName(line), QStringLiteral("FORMS"));
            continue;
        }
        if (sameName(closeTagName(line), QStringLiteral("FORMS")))
            break;
        if (!inSection) {
            inSection = sameName(openTagName(line), section);
            continue;
        }
        if (sameName(closeTagName(line), section)) {
            inSection = false;
            continue;
        }
        const QString open = openTagName(line);
        if (!open.isEmpty()) {
            control = open;
            continue;
        }
        if (!closeTagName(line).isEmpty()) {
            control.clear();
            continue;
        }
        const QString prop = propertyName(line);
        if (!prop.isEmpty() && !control.isEmpty())
            values.insert((control + QLatin1Char('.') + prop).toLower(), valueOfLine(line));
    }
    return values;
}

QByteArray XmlStore::render(const QStringList &existing, const QString &section, const Entries &entries)
{
    // Split the old file into: before FORMS, other sections inside FORMS, after FORMS.
    QStringList before, after, others;
    int formsStart = -1, formsEnd = -1;
    for (int i = 0; i < existing.size(); ++i) {
        if (formsStart < 0 && sameName(openTagName(existing[i]), QStringLiteral("FORMS")))
            formsStart = i;
        else if (formsStart >= 0 && sameName(closeTagName(existing[i]), QStringLiteral("FORMS"))) {
            formsEnd = i;
            break;
        }
    }
    if (formsStart < 0) {
        before << QString::fromLatin1(HeaderLine1) << QString::fromLatin1(HeaderLine2);
        after = existing;
    } else {
        before = existing.mid(0, formsStart);
        if (formsEnd < 0)
            formsEnd = int(existing.size());
        else
            after = existing.mid(formsEnd + 1);
        bool skipping = false;
        for (int i = formsStart + 1; i < formsEnd; ++i) {
            const QString &l = existing[i];
            if (!skipping && sameName(openTagName(l), section)) {
                skipping = true;
                continue;
            }
            if (skipping) {
                if (sameName(closeTagName(l), section))
                    skipping = false;
                continue;
            }
            others << l;
        }
    }

    QStringList out = before;
    out << QStringLiteral("<FORMS>");
    out << others;
    out << QStringLiteral("  <%1>").arg(section);
    for (const auto &[key, value] : entries) {
        const qsizetype dot = key.indexOf(QLatin1Char('.'));
        const QString control = key.left(dot), prop = key.mid(dot + 1);
        out << QStringLiteral("    <%1>").arg(control);
        out << QStringLiteral("      <%1 value=\"%2\"/>").arg(prop, value);
        out << QStringLiteral("    </%1>").arg(control);
    }
    out << QStringLiteral("  </%1>").arg(section);
    out << QStringLiteral("</FORMS>");
    out << after;
    QByteArray bytes;
    for (const QString &l : out)
        bytes += l.toUtf8() + "\r\n";
    return bytes;
}

bool XmlStore::write(const QString &fileName, const QString &section, const Entries &entries, QString *error)
{
    const QStringList existing = readLines(fileName, nullptr);
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(render(existing, section, entries)) < 0 || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

} // namespace qp
