// The HTML-to-text conversion: one pass over the markup that collects
// paragraphs (each with the indent its wrapped lines hang at), then wraps
// them. Owns nothing beyond one call.
#include "engine/htmltext.h"
#include "common/templatetags.h"

#include <QHash>
#include <QList>

namespace qp
{

namespace
{

// Turns HTML into plain text lines of a given width. htmlToText joins the input and gives it to a
// Converter, whose run() moves one index through the string: markup() handles whatever starts with
// "<" and returns where to go on, and the rest goes through text(). Both build the current line in
// m_cur; endLine() moves it to the paragraph list, and endBlock() also asks for a blank line
// before the next output. At the end wrap() folds each paragraph, and htmlToText merges the blank
// lines.
const QString &TagOpen = tag::Open;
const QString &TagClose = tag::Close;

// Expects the name in lower case, as markup() delivers it. Elements that end a line without a
// blank one, such as li, tr and dd, are absent because element() deals with them before asking
// here.
bool isBlock(const QString &name)
{
    static const QStringList blocks = {
        QStringLiteral("p"),       QStringLiteral("div"),     QStringLiteral("h1"),
        QStringLiteral("h2"),      QStringLiteral("h3"),      QStringLiteral("h4"),
        QStringLiteral("h5"),      QStringLiteral("h6"),      QStringLiteral("blockquote"),
        QStringLiteral("ul"),      QStringLiteral("ol"),      QStringLiteral("table"),
        QStringLiteral("pre"),     QStringLiteral("section"), QStringLiteral("article"),
        QStringLiteral("header"),  QStringLiteral("footer"),  QStringLiteral("hr"),
        QStringLiteral("dl"),      QStringLiteral("address"), QStringLiteral("form"),
        QStringLiteral("nav"),     QStringLiteral("main"),    QStringLiteral("aside"),
        QStringLiteral("figure"),  QStringLiteral("body"),    QStringLiteral("center"),
        QStringLiteral("fieldset")};
    return blocks.contains(name);
}

// Elements whose content is not text for the reader.
bool isHidden(const QString &name)
{
    return name == QLatin1String("script") || name == QLatin1String("style") ||
           name == QLatin1String("title") || name == QLatin1String("template") ||
           name == QLatin1String("head");
}

// Takes the name without "&" and ";". An empty result means "not an entity", and the callers then
// leave the source characters as they stand. Names are case-sensitive: "Auml" and "auml" are
// different letters.
QString entity(const QString &name)
{
    static const QHash<QString, QString> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},
        {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},
        {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},
        {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("copy"), QStringLiteral("\u00A9")},
        {QStringLiteral("reg"), QStringLiteral("\u00AE")},
        {QStringLiteral("trade"), QStringLiteral("\u2122")},
        {QStringLiteral("hellip"), QStringLiteral("...")},
        {QStringLiteral("mdash"), QStringLiteral("\u2014")},
        {QStringLiteral("ndash"), QStringLiteral("\u2013")},
        {QStringLiteral("lsquo"), QStringLiteral("'")},
        {QStringLiteral("rsquo"), QStringLiteral("'")},
        {QStringLiteral("ldquo"), QStringLiteral("\"")},
        {QStringLiteral("rdquo"), QStringLiteral("\"")},
        {QStringLiteral("bull"), QStringLiteral("*")},
        {QStringLiteral("middot"), QStringLiteral("\u00B7")},
        {QStringLiteral("euro"), QStringLiteral("\u20AC")},
        {QStringLiteral("pound"), QStringLiteral("\u00A3")},
        {QStringLiteral("laquo"), QStringLiteral("\u00AB")},
        {QStringLiteral("raquo"), QStringLiteral("\u00BB")},
        {QStringLiteral("deg"), QStringLiteral("\u00B0")},
        {QStringLiteral("times"), QStringLiteral("\u00D7")},
        {QStringLiteral("aacute"), QStringLiteral("\u00E1")},
        {QStringLiteral("agrave"), QStringLiteral("\u00E0")},
        {QStringLiteral("acirc"), QStringLiteral("\u00E2")},
        {QStringLiteral("auml"), QStringLiteral("\u00E4")},
        {QStringLiteral("eacute"), QStringLiteral("\u00E9")},
        {QStringLiteral("egrave"), QStringLiteral("\u00E8")},
        {QStringLiteral("ecirc"), QStringLiteral("\u00EA")},
        {QStringLiteral("iacute"), QStringLiteral("\u00ED")},
        {QStringLiteral("oacute"), QStringLiteral("\u00F3")},
        {QStringLiteral("ouml"), QStringLiteral("\u00F6")},
        {QStringLiteral("uacute"), QStringLiteral("\u00FA")},
        {QStringLiteral("uuml"), QStringLiteral("\u00FC")},
        {QStringLiteral("Auml"), QStringLiteral("\u00C4")},
        {QStringLiteral("Ouml"), QStringLiteral("\u00D6")},
        {QStringLiteral("Uuml"), QStringLiteral("\u00DC")},
        {QStringLiteral("szlig"), QStringLiteral("\u00DF")},
        {QStringLiteral("ccedil"), QStringLiteral("\u00E7")},
        {QStringLiteral("ntilde"), QStringLiteral("\u00F1")},
    };
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        // Both notations give the same character: "#xE9" is read from its third character in base
        // 16, "#233" from its second in base 10. A bare "#" leaves nothing to convert, so ok is
        // false.
        const uint code = name.size() > 1 && (name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X'))
                              ? name.mid(2).toUInt(&ok, 16)
                              : name.mid(1).toUInt(&ok, 10);
        // Zero, values beyond the Unicode range and lone surrogate halves are no characters; the
        // empty result keeps the reference visible as typed.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString();
        // Same outcome as the named nbsp: an ordinary space, which the trimming in endLine() and
        // the splitting in wrap() recognise.
        if (code == 0xA0)
            return QStringLiteral(" ");
        const char32_t c = code;
        // Goes through UCS-4 because a code above 0xFFFF needs two QChars, which a single QChar
        // could not hold.
        return QString::fromUcs4(&c, 1);
    }
    return named.value(name);
}

// One paragraph of output before wrapping; `hang` is where its wrapped lines start.
struct Para {
    QString text;
    // Also the number of leading characters that wrap() keeps together on the first line: 3 for an
    // item starting "1. ".
    int hang = 0;
    bool blank = false; // a blank line
};

// Good for one run() only: neither the output nor the line state is reset at its start.
class Converter
{
public:
    // Keeps a reference, not a copy, so the string must outlive the converter; a temporary would
    // leave it dangling.
    explicit Converter(const QString &html) : m_html(html) {}

    QList<Para> run()
    {
        const qsizetype n = m_html.size();
        qsizetype i = 0;
        while (i < n) {
            const QChar c = m_html[i];
            if (c == QLatin1Char('<')) {
                // markup() returns an index beyond i on every path, which is what keeps this loop
                // moving.
                i = markup(i);
                continue;
            }
            if (c == QLatin1Char('&')) {
                const qsizetype semi = m_html.indexOf(QLatin1Char(';'), i + 1);
                // Rejects "&;" and names longer than nine characters, so a plain ampersand is not
                // paired with a semicolon far away. For "&hellip;" the distance is 7.
                if (semi > i + 1 && semi - i <= 10) {
                    const QString value = entity(m_html.mid(i + 1, semi - i - 1));
                    if (!value.isEmpty()) {
                        // Passed as literal, so the space from a nbsp is not merged with its
                        // neighbours: "a&nbsp;&nbsp;b" keeps two.
                        text(value, true);
                        i = semi + 1;
                        continue;
                    }
                }
            }
            text(QString(c), false);
            ++i;
        }
        // Flushes text that no closing tag has ended. A blank line still pending is not written,
        // since nothing follows it.
        endLine();
        return m_out;
    }

private:
    // Reads the markup at i (a "<"); returns where the text goes on.
    qsizetype markup(qsizetype i)
    {
        // Tested before the other markup, which would otherwise take the opening for a tag or a
        // stray "<". The whole stretch is copied unchanged, unless another "<" stands inside; then
        // it is read as ordinary markup. The offsets of 3 rely on both delimiters being three
        // characters long.
        if (m_html.mid(i, 3) == TagOpen) {
            const qsizetype end = m_html.indexOf(TagClose, i + 3);
            if (end > 0 && !m_html.mid(i + 3, end - i - 3).contains(QLatin1Char('<'))) {
                text(m_html.mid(i, end + 3 - i), true);
                return end + 3;
            }
        }
        if (m_html.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = m_html.indexOf(QLatin1String("-->"), i + 4);
            // An unclosed comment swallows the rest of the input: "a<!-- b" gives "a".
            return end < 0 ? m_html.size() : end + 3;
        }
        const QChar next = i + 1 < m_html.size() ? m_html[i + 1] : QChar();
        if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
            const qsizetype end = m_html.indexOf(QLatin1Char('>'), i);
            return end < 0 ? m_html.size() : end + 1;
        }
        const bool closing = next == QLatin1Char('/');
        qsizetype p = closing ? i + 2 : i + 1;
        // Covers "a < b", a "<" at the very end and "</" without a letter after it. Only the "<"
        // is consumed, so the next characters are read as usual.
        if (p >= m_html.size() || !m_html[p].isLetter()) {
            text(QStringLiteral("<"), false); // a stray "<" is text
            return i + 1;
        }
        const qsizetype nameStart = p;
        while (p < m_html.size() && (m_html[p].isLetterOrNumber() || m_html[p] == QLatin1Char('-')))
            ++p;
        const QString name = m_html.mid(nameStart, p - nameStart).toLower();
        // Attributes up to the closing ">", quoted values may hold one.
        QHash<QString, QString> attrs;
        // The loop ends at ">" or at the end of the input, so a tag cut off at the end is still
        // handled. Skipping "/" makes "<br/>" the same as "<br>".
        while (p < m_html.size() && m_html[p] != QLatin1Char('>')) {
            if (m_html[p].isSpace() || m_html[p] == QLatin1Char('/')) {
                ++p;
                continue;
            }
            const qsizetype a = p;
            while (p < m_html.size() && !m_html[p].isSpace() && m_html[p] != QLatin1Char('=') &&
                   m_html[p] != QLatin1Char('>'))
                ++p;
            const QString attr = m_html.mid(a, p - a).toLower();
            QString value;
            while (p < m_html.size() && m_html[p].isSpace())
                ++p;
            if (p < m_html.size() && m_html[p] == QLatin1Char('=')) {
                ++p;
                while (p < m_html.size() && m_html[p].isSpace())
                    ++p;
                if (p < m_html.size() && (m_html[p] == QLatin1Char('"') || m_html[p] == QLatin1Char('\''))) {
                    const QChar q = m_html[p];
                    const qsizetype close = m_html.indexOf(q, p + 1);
                    const qsizetype stop = close < 0 ? m_html.size() : close;
                    value = m_html.mid(p + 1, stop - p - 1);
                    // A quote that is never closed takes everything up to the end of the input as
                    // its value.
                    p = close < 0 ? stop : close + 1;
                } else {
                    const qsizetype v = p;
                    while (p < m_html.size() && !m_html[p].isSpace() && m_html[p] != QLatin1Char('>'))
                        ++p;
                    value = m_html.mid(v, p - v);
                }
            }
            // A stray "=" yields an empty name, and its value is dropped. If an attribute is
            // repeated, the last one wins. Decoding turns "x=1&amp;y=2" in an address into
            // "x=1&y=2".
            if (!attr.isEmpty())
                attrs.insert(attr, decodeEntities(value));
        }
        const qsizetype after = p < m_html.size() ? p + 1 : p;
        if (!closing && isHidden(name)) {
            // The content is jumped over without being parsed, so a "<" in a script does not start
            // a tag.
            const qsizetype end = m_html.indexOf(QStringLiteral("</") + name, after, Qt::CaseInsensitive);
            if (end < 0)
                return after; // an unclosed head or style: keep what follows
            const qsizetype gt = m_html.indexOf(QLatin1Char('>'), end);
            return gt < 0 ? m_html.size() : gt + 1;
        }
        element(name, closing, attrs);
        return after;
    }

    // Follows the same rules as run(), in a single pass: decoded output is not read again, so
    // "&amp;lt;" becomes "&lt;" and not "<". It sets i to the semicolon itself, because the loop
    // adds one.
    static QString decodeEntities(const QString &s)
    {
        QString out;
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s[i] == QLatin1Char('&')) {
                const qsizetype semi = s.indexOf(QLatin1Char(';'), i + 1);
                if (semi > i + 1 && semi - i <= 10) {
                    const QString value = entity(s.mid(i + 1, semi - i - 1));
                    if (!value.isEmpty()) {
                        out += value;
                        i = semi;
                        continue;
                    }
                }
            }
            out += s[i];
        }
        return out;
    }

    // Acts on the tags that shape the text; others, such as b or span, change nothing and their
    // content flows on. Cases with their own handling return before the general block test at the
    // end, so ul, ol and pre never reach it.
    void element(const QString &name, bool closing, const QHash<QString, QString> &attrs)
    {
        if (name == QLatin1String("br")) {
            // Forced, so the second of two <br> tags in a row gives a blank line.
            endLine(true);
            return;
        }
        if (name == QLatin1String("a")) {
            if (!closing) {
                m_href = attrs.value(QStringLiteral("href")).trimmed();
                // Remembers where the link text begins in the current line, so endLink() can
                // compare it with the address.
                m_linkStart = m_cur.size();
            } else {
                endLink();
            }
            return;
        }
        if (name == QLatin1String("img")) {
            const QString alt = attrs.value(QStringLiteral("alt")).simplified();
            if (!alt.isEmpty())
                text(alt, true);
            return;
        }
        if (name == QLatin1String("td") || name == QLatin1String("th")) {
            // Separates cells by one space. Being non-literal, it vanishes at the start of a line
            // and merges with a space already there: cells a and b give "a b".
            if (!closing)
                text(QStringLiteral(" "), false);
            return;
        }
        if (name == QLatin1String("tr") || name == QLatin1String("dt") || name == QLatin1String("dd")) {
            endLine();
            return;
        }
        if (name == QLatin1String("li")) {
            endLine();
            if (!closing) {
                const int depth = int(m_lists.size());
                QString marker = QStringLiteral("* ");
                // The counter is raised before use, so a list starting at 0 numbers its first item
                // "1. ". An item outside any list gets the bullet.
                if (!m_lists.isEmpty() && m_lists.last() >= 0)
                    marker = QString::number(++m_lists.last()) + QStringLiteral(". ");
                // Two spaces for each level below the first: a bullet at depth 2 starts "  * " and
                // hangs at 4.
                const QString indent(2 * std::max(0, depth - 1), QLatin1Char(' '));
                m_cur = indent + marker;
                m_hang = int(m_cur.size());
                // A marker alone does not count as content: blanks after it are skipped, and an
                // item with no text produces no line.
                m_lineStart = true;
            }
            return;
        }
        if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
            // The list is pushed or popped before its size is tested: an outermost list leaves 1
            // on opening and 0 on closing, which gives blank lines around it, while a nested one
            // leaves more and only ends the line. The outer counter stays below, so its numbering
            // resumes afterwards.
            if (!closing)
                m_lists.append(name == QLatin1String("ol") ? 0 : -1);
            else if (!m_lists.isEmpty())
                m_lists.removeLast();
            // A list inside a list item goes on without a blank line.
            if (m_lists.size() > (closing ? 0 : 1))
                endLine();
            else
                endBlock();
            return;
        }
        if (name == QLatin1String("pre")) {
            endBlock();
            m_pre = !closing;
            return;
        }
        if (isBlock(name))
            endBlock();
    }

    void endLink()
    {
        const QString href = m_href;
        // Cleared at once, so a second closing tag adds no address.
        m_href.clear();
        if (href.isEmpty() || href.startsWith(QLatin1Char('#')) ||
            href.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive))
            return;
        // A line break inside the link empties m_cur, so the start may lie beyond its end; the
        // address is then written without link text.
        const QString shown = m_linkStart <= m_cur.size() ? m_cur.mid(m_linkStart).trimmed() : QString();
        QString bare = href;
        if (bare.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
            bare = bare.mid(7);
        if (shown == href || shown == bare)
            return; // the text already is the address
        if (!shown.isEmpty() && !m_cur.endsWith(QLatin1Char(' ')))
            m_cur += QLatin1Char(' ');
        m_cur += QLatin1Char('<') + href + QLatin1Char('>');
        // A link without any text still has to produce a line for its address.
        m_lineStart = false;
    }

    // Text from the markup; `literal` text keeps its blanks as they are.
    void text(const QString &s, bool literal)
    {
        // In preformatted text a newline ends the line even when it is empty, carriage returns are
        // dropped and spaces are kept.
        if (m_pre) {
            for (const QChar c : s) {
                if (c == QLatin1Char('\n'))
                    endLine(true);
                else if (c != QLatin1Char('\r'))
                    m_cur += c;
            }
            m_lineStart = false;
            return;
        }
        // Collapses white space: a newline or tab becomes one space, and none is added at a line
        // start or after another space.
        if (!literal && s.size() == 1 && s[0].isSpace()) {
            if (!m_lineStart && !m_cur.endsWith(QLatin1Char(' ')))
                m_cur += QLatin1Char(' ');
            return;
        }
        m_cur += s;
        m_lineStart = false;
    }

    // Ends the current line; `forced` (a <br>) also ends an empty one.
    void endLine(bool forced = false)
    {
        QString line = m_cur;
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        if (!m_lineStart || forced) {
            // The pending blank is written only now that a line follows, and not before the first
            // output. Several block tags in a row therefore leave one blank line.
            if (m_pendingBlank && !m_out.isEmpty())
                m_out.append(Para{QString(), 0, true});
            m_pendingBlank = false;
            // A line holding only blanks, as from "<p>&nbsp;</p>", becomes a blank paragraph.
            if (line.trimmed().isEmpty())
                m_out.append(Para{QString(), 0, true});
            else
                m_out.append(Para{line, m_hang, false});
        }
        m_cur.clear();
        m_hang = 0;
        m_lineStart = true;
    }

    void endBlock()
    {
        if (!m_lineStart)
            endLine();
        m_cur.clear();
        m_hang = 0;
        m_lineStart = true;
        m_pendingBlank = true;
    }

    const QString &m_html;
    QList<Para> m_out;
    QString m_cur;
    int m_hang = 0;
    bool m_lineStart = true; // nothing but a list marker on the current line yet
    bool m_pendingBlank = false;
    bool m_pre = false;
    QList<int> m_lists; // -1 bulleted, else the last number given
    QString m_href;
    qsizetype m_linkStart = 0;
};

// Widths count QChars. A text that fits is passed on untouched; one that does not is rebuilt from
// its words, which reduces runs of spaces to one.
void wrap(const Para &p, int width, QStringList &out)
{
    if (p.text.size() <= width) {
        out << p.text;
        return;
    }
    const QString hang(p.hang, QLatin1Char(' '));
    // The first line keeps its leading marker and indent as one unit.
    QString line = p.text.left(p.hang);
    const QStringList words = p.text.mid(p.hang).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool empty = true;
    for (const QString &w : words) {
        // Breaks only after at least one word, so a word longer than the width stays whole on its
        // own line. With width 10 and hang 2, "* aaaa bbbb cc" breaks because 6 + 1 + 4 is 11,
        // giving "* aaaa" and "  bbbb cc".
        if (!empty && line.size() + 1 + w.size() > width) {
            out << line;
            line = hang;
            empty = true;
        }
        if (!empty)
            line += QLatin1Char(' ');
        line += w;
        empty = false;
    }
    if (!empty)
        out << line;
}

} // namespace

QStringList htmlToText(const QStringList &htmlLines, int width)
{
    // Joined first so that a tag or comment may span input lines; outside pre the added newline
    // counts as a space. The named variable also keeps the string alive for the converter.
    const QString html = htmlLines.join(QLatin1Char('\n'));
    Converter c(html);
    const QList<Para> paras = c.run();
    QStringList out;
    for (const Para &p : paras) {
        if (p.blank) {
            // Merges neighbouring blank paragraphs into one and drops those before the first text.
            if (!out.isEmpty() && !out.last().isEmpty())
                out << QString();
            continue;
        }
        wrap(p, width, out);
    }
    // With trailing blanks removed too, the result neither starts nor ends with an empty line, and
    // input without text gives an empty list.
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

} // namespace qp
