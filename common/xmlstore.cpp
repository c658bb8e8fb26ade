// The line-oriented XML state file (see xmlstore.h). Owns nothing between
// calls. Fails soft: an unreadable file reads as empty; a write that cannot
// be completed leaves the old file in place.
#include "common/xmlstore.h"
#include "common/textfile.h"

#include "common/atomicfile.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace qp
{
namespace
{

const char *const HeaderLine1 = "<?xml version='1.0' encoding='us-ascii' ?>";
const char *const HeaderLine2 = "<!-- Orpheus TO32XMLStore Data File -->";

// The tag must stand alone on its line: "  <FORMS>  " gives "FORMS", while a tag with an attribute
// or with text behind it gives an empty string, which callers take as no match.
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
    // The match stops at the equals sign; valueOfLine() cuts out the value on its own, so odd
    // characters in a value cannot hide the property.
    static const QRegularExpression re(QStringLiteral("^\\s*<([A-Za-z_][A-Za-z0-9_.\\-]*)\\s+value\\s*="));
    const auto m = re.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

QStringList readLines(const QString &fileName)
{
    // A failed read becomes an empty list: read() then finds no values and render() starts from a
    // fresh header.
    Result<QStringList> lines = readTextLines(fileName, TextEncoding::XmlDeclared);
    return lines ? std::move(lines).value() : QStringList();
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Every character outside ASCII as a character reference, so the bytes are
// what the us-ascii header says; an "&#" already in the text is kept apart
// from the references by writing its "&" as one too.
QString asciiLine(const QString &line, bool escapeAmpersand)
{
    QString out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // A character beyond U+FFFF is two UTF-16 units and must become one reference: U+1F600 is
        // written as "&#128512;". Two references to the halves would stay undecoded, since
        // decodeReferences() leaves surrogate codes as text.
        if (c.isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate()) {
            out += QStringLiteral("&#%1;").arg(QChar::surrogateToUcs4(c, line[i + 1]));
            ++i;
        } else if (c.unicode() > 127) {
            out += QStringLiteral("&#%1;").arg(c.unicode());
        } else if (escapeAmpersand && c == QLatin1Char('&') && i + 1 < line.size() &&
                   line[i + 1] == QLatin1Char('#')) {
            // A value that holds the text "&#233;" is written as "&#38;#233;", which decodes back
            // to "&#233;" and not to the accented letter. An "&" without "#" behind it needs no
            // such care.
            out += QStringLiteral("&#38;");
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString XmlStore::decodeFile(const QByteArray &bytes)
{
    // The header's encoding names how the bytes are to be read. Files this
    // program wrote before said us-ascii but held UTF-8; bytes that are not
    // UTF-8 under an ASCII or UTF-8 header are read as Latin-1.
    static const QRegularExpression header(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*['\"]([^'\"]+)['\"]"));
    // The header is looked for in the first line alone. Latin-1 gives every byte a character, so
    // the line can be searched before the encoding is known; without a match the name is empty and
    // the file is treated as UTF-8.
    const qsizetype end = bytes.indexOf('\n');
    const QString first = QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
    const QString name = header.match(first).captured(1).trimmed().toLower();
    const bool asciiOrUtf8 = name.isEmpty() || name == QLatin1String("us-ascii") ||
                             name == QLatin1String("ascii") || name == QLatin1String("utf-8") ||
                             name == QLatin1String("utf8");
    if (!asciiOrUtf8) {
        // An encoding name the decoder does not know, or bytes that do not fit it, falls through
        // to the UTF-8 attempt below.
        QStringDecoder named(name.toLatin1().constData());
        if (named.isValid()) {
            const QString text = named.decode(bytes);
            if (!named.hasError())
                return text;
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

QString XmlStore::decodeReferences(const QString &value)
{
    if (!value.contains(QLatin1String("&#")))
        return value;
    // Seven decimal or six hex digits are enough for the highest code point (1114111, 10FFFF) and
    // cannot overflow the uint. Longer digit runs do not match and stay as text.
    static const QRegularExpression ref(QStringLiteral("&#(?:([0-9]{1,7})|[xX]([0-9A-Fa-f]{1,6}));"));
    QString out;
    qsizetype from = 0;
    auto it = ref.globalMatch(value);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        bool ok = false;
        const uint code =
            m.capturedLength(1) > 0 ? m.captured(1).toUInt(&ok, 10) : m.captured(2).toUInt(&ok, 16);
        out += value.mid(from, m.capturedStart() - from);
        // A reference to no character (or to NUL) stays as it was written.
        if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF))
            out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        else
            out += m.captured(0);
        // Copying resumes behind the reference in the original string, so a decoded "&" is never
        // read again as the start of another reference.
        from = m.capturedEnd();
    }
    out += value.mid(from);
    return out;
}

QString XmlStore::valueOfLine(const QString &line)
{
    // Taking the outermost quotes lets a value hold quotes itself: value="say "hi"" gives say
    // "hi". A line with fewer than two quotes gives an empty string.
    QChar q = QLatin1Char('"');
    if (!line.contains(q))
        q = QLatin1Char('\'');
    const qsizetype first = line.indexOf(q);
    const qsizetype last = line.lastIndexOf(q);
    if (first < 0 || last <= first)
        return QString();
    return line.mid(first + 1, last - first - 1);
}

QHash<QString, QString> XmlStore::read(const QString &fileName, const QString &section)
{
    return sectionValues(readLines(fileName), section);
}

Result<QHash<QString, QString>> XmlStore::readExisting(const QString &fileName, const QString &section)
{
    const Result<QStringList> lines = readTextLines(fileName, TextEncoding::XmlDeclared);
    if (!lines)
        return failure(lines.error());
    return sectionValues(*lines, section);
}

// Walks the lines through three nested states: inside FORMS, inside the wanted section, inside a
// control. In the section, "<edit1>" followed by "<Text value="x"/>" stores "x" under
// "edit1.text". If a key comes twice, the later value wins.
QHash<QString, QString> XmlStore::sectionValues(const QStringList &lines, const QString &section)
{
    QHash<QString, QString> values;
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
        // Tested before the general closing tag below, which would take the section's end for that
        // of a control. The scan goes on afterwards, so a second section of the same name adds to
        // the values.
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
        // A property line outside a control has no key to go under and is passed over.
        const QString prop = propertyName(line);
        if (!prop.isEmpty() && !control.isEmpty())
            values.insert((control + QLatin1Char('.') + prop).toLower(), decodeReferences(valueOfLine(line)));
    }
    return values;
}

// Builds the new file from the old lines by dropping the section and writing it again as the last
// one in FORMS. Entries missing from the list are therefore gone from the file, so callers pass
// the section complete.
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
        // Without a closing FORMS tag, what follows the opening one counts as inside; the closing
        // tag is written anew below.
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
        // The key is split at its first point: "edit1.Text" becomes control "edit1" and property
        // "Text". Each entry gets a control block of its own, even when neighbours share the
        // control.
        const qsizetype dot = key.indexOf(QLatin1Char('.'));
        const QString control = key.left(dot), prop = key.mid(dot + 1);
        out << QStringLiteral("    <%1>").arg(control);
        // The "&" is escaped here and not in the pass over whole lines below; doing it there too
        // would turn a finished "&#233;" into "&#38;#233;" and change the value at every rewrite.
        out << QStringLiteral("      <%1 value=\"%2\"/>").arg(prop, asciiLine(value, true));
        out << QStringLiteral("    </%1>").arg(control);
    }
    out << QStringLiteral("  </%1>").arg(section);
    out << QStringLiteral("</FORMS>");
    out << after;
    QByteArray bytes;
    // Lines kept from the old file already hold their references as text.
    for (const QString &l : out)
        bytes += asciiLine(l, false).toLatin1() + "\r\n";
    return bytes;
}

Result<> XmlStore::write(const QString &fileName, const QString &section, const Entries &entries)
{
    // The old lines must be read before the file is replaced, as they carry the other sections
    // into the new text.
    const QStringList existing = readLines(fileName);
    return writeFileAtomically(fileName, render(existing, section, entries));
}

} // namespace qp
