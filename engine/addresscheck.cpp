// addressProblem: see addresscheck.h.
#include "engine/addresscheck.h"

#include "engine/gmimeptr.h"

#include <QRegularExpression>

#include <idn2.h>

#include <cstdlib>
#include <memory>

namespace qp
{

namespace
{

bool isAsciiLetterOrDigit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The common plain shape, "local@host.name" in ASCII, that the parser below
// reads back unchanged as one bare mailbox: the local part of letters,
// digits and "+-_" with single inner dots, the domain a host name of two or
// more labels, none of them an encoded international label ("xn--", which
// the parser turns into Unicode). Such an address is valid without a parse,
// which an import of a long list asks for hundreds of thousands of times.
// Anything else is left to the parser.
bool isPlainAddress(const QString &text)
{
    const qsizetype n = text.size();
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (n > MaxAddressLength || at <= 0 || at + 1 >= n)
        return false;
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    for (qsizetype i = 0; i < at; ++i) {
        const char16_t c = p[i];
        if (c == u'.') {
            if (i == 0 || i + 1 == at || p[i + 1] == u'.')
                return false;
        } else if (!isAsciiLetterOrDigit(c) && c != u'+' && c != u'-' && c != u'_') {
            return false;
        }
    }
    int labels = 0;
    qsizetype start = at + 1;
    while (start <= n) {
        qsizetype end = start;
        while (end < n && p[end] != u'.')
            ++end;
        const qsizetype length = end - start;
        if (length < 1 || length > 63 || !isAsciiLetterOrDigit(p[start]) || !isAsciiLetterOrDigit(p[end - 1]))
            return false;
        for (qsizetype i = start; i < end; ++i) {
            if (!isAsciiLetterOrDigit(p[i]) && p[i] != u'-')
                return false;
        }
        if (length >= 4 && (p[start] == u'x' || p[start] == u'X') &&
            (p[start + 1] == u'n' || p[start + 1] == u'N') && p[start + 2] == u'-' && p[start + 3] == u'-')
            return false;
        ++labels;
        start = end + 1;
    }
    return labels >= 2;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

// A domain libidn2 has to look at: one with a non-ASCII character or an
// encoded label. Other ASCII domains stay exactly as written.
bool isInternational(const QString &domain)
{
    return !isAscii(domain) || domain.startsWith(QLatin1String("xn--"), Qt::CaseInsensitive) ||
           domain.contains(QLatin1String(".xn--"), Qt::CaseInsensitive);
}

// libidn2 allocates its results with malloc.
struct IdnFree {
    void operator()(char *p) const { std::free(p); }
};
using IdnText = std::unique_ptr<char, IdnFree>;

QString idnToAscii(const QString &domain, QString *why)
{
    char *out = nullptr;
    const QByteArray utf8 = domain.toUtf8();
    const int rc = idn2_to_ascii_8z(utf8.constData(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    const IdnText owned(out);
    if (rc != IDN2_OK) {
        if (why)
            *why = QString::fromUtf8(idn2_strerror(rc));
        return QString();
    }
    return QString::fromUtf8(out);
}

QString idnToUnicode(const QString &ace)
{
    char *out = nullptr;
    const QByteArray utf8 = ace.toUtf8();
    const int rc = idn2_to_unicode_8z8z(utf8.constData(), &out, 0);
    const IdnText owned(out);
    return rc == IDN2_OK ? QString::fromUtf8(out) : QString();
}

} // namespace

QString aceDomain(const QString &domain, QString *why)
{
    if (!isInternational(domain))
        return domain;
    return idnToAscii(domain, why);
}

QString storedAddress(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return address;
    const QString domain = address.mid(at + 1);
    if (!isInternational(domain))
        return address;
    const QString ace = idnToAscii(domain, nullptr);
    const QString unicode = ace.isEmpty() ? QString() : idnToUnicode(ace);
    return unicode.isEmpty() ? address : address.left(at + 1) + unicode;
}

QString envelopeAddress(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return address;
    const QString ace = aceDomain(address.mid(at + 1));
    return ace.isEmpty() ? address : address.left(at + 1) + ace;
}

bool hasNonAsciiLocalPart(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    return !isAscii(at < 0 ? address : address.left(at));
}

QString addressProblem(const QString &text)
{
    if (isPlainAddress(text))
        return QString();
    if (text.trimmed().isEmpty())
        return QStringLiteral("the address is empty");
    if (text.size() > MaxAddressLength)
        return QStringLiteral("the address is longer than %1 characters").arg(MaxAddressLength);
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return QStringLiteral("the address holds a blank or a control character");
    }
    ensureGMimeInit();
    const QByteArray utf8 = text.toUtf8();
    GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, utf8.constData()));
    if (!list || internet_address_list_length(list.get()) != 1)
        return QStringLiteral("the text is not one address");
    InternetAddress *ia = internet_address_list_get_address(list.get(), 0);
    if (!ia || !INTERNET_ADDRESS_IS_MAILBOX(ia))
        return QStringLiteral("the text is not one address");
    const char *name = internet_address_get_name(ia);
    const QString addr = QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
    if (name && *name)
        return QStringLiteral("the text is not a bare address");
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == text.size() - 1)
        return QStringLiteral("the address has no local part or no domain");
    const QString written = text.mid(at + 1);
    QString why;
    const QString domain = aceDomain(written, &why);
    if (domain.isEmpty())
        return QStringLiteral("the domain \"%1\" is not a valid international domain name (%2)")
            .arg(written, why);
    // The parser reads an encoded label back in Unicode: the two spellings
    // of one domain are the same address, anything else it changed is not.
    const qsizetype parsedAt = addr.lastIndexOf(QLatin1Char('@'));
    if (addr != text && (parsedAt != at || addr.left(at) != text.left(at) ||
                         aceDomain(addr.mid(parsedAt + 1)).compare(domain, Qt::CaseInsensitive) != 0))
        return QStringLiteral("the text is not a bare address");
    static const QRegularExpression hostName(QStringLiteral(
        "^([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    static const QRegularExpression literal(QStringLiteral("^\\[[A-Za-z0-9:.]+\\]$"));
    if (!hostName.match(domain).hasMatch() && !literal.match(domain).hasMatch())
        return QStringLiteral("the domain \"%1\" is not a host name").arg(written);
    return QString();
}

} // namespace qp
