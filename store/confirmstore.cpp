// ConfirmStore: see confirmstore.h. Bound parameters only; dates as the other
// tables keep them ("yyyy-MM-ddTHH:mm:ss"), the issue time to the second so
// the text the token was made from reads back the same.
#include "store/confirmstore.h"

#include "store/dmunit.h"
#include "store/secretbox.h"
#include "store/storeerror.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <openssl/crypto.h>

#include <cstring>

namespace qp
{

namespace
{

// Issues confirmation tokens and checks them without ever storing one. issue() saves address,
// action and issue time and derives the token from those three; find() derives it again for each
// row of the address and compares. The issue time therefore has to stay the exact text that was
// signed. A caller that accepts a match passes its id to markUsed(), since find() itself changes
// nothing.
const QString DateFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
// Crockford's base 32: no I, L, O or U, so a token read aloud or typed from
// paper comes back right.
const char Alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

QDateTime fromText(const QString &s)
{
    return QDateTime::fromString(s, DateFormat);
}

} // namespace

bool ConfirmStore::exists() const
{
    QSqlQuery q(m_dm.database());
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(QStringLiteral("confirmations"));
    return q.exec() && q.next();
}

QString ConfirmStore::missingText()
{
    return QStringLiteral(
        "The database has no \"confirmations\" table (it was made before confirmation by reply). "
        "Apply store/sql/upgrade.sql to it (the build does so for build/bin/Quillpost.db); "
        "until then no confirmation request is sent or accepted.");
}

void ConfirmStore::requireTable() const
{
    if (!exists())
        throw StoreError(missingText());
}

// Returns the one form that find() compares, or an empty string for anything that cannot be a
// token. For example "o1l2 3456" becomes "0112-3456", while a U or a ninth character empties the
// result.
QString ConfirmStore::normalizeToken(const QString &text)
{
    QString t;
    for (QChar c : text.toUpper()) {
        if (c == QLatin1Char('-') || c == QLatin1Char(' '))
            continue;
        if (c == QLatin1Char('O'))
            c = QLatin1Char('0');
        else if (c == QLatin1Char('I') || c == QLatin1Char('L'))
            c = QLatin1Char('1');
        // strchr also finds the terminating zero of Alphabet, so a NUL character needs its own
        // test.
        if (c.unicode() > 127 || !std::strchr(Alphabet, char(c.unicode())) || c.unicode() == 0)
            return QString();
        t += c;
    }
    if (t.size() != 8)
        return QString();
    return t.left(4) + QLatin1Char('-') + t.mid(4);
}

namespace
{

// The pattern admits any letter, so ordinary words can match: in "CONFIRM your mail" it captures
// "your mail", and normalizeToken() then turns that down because of the U. Callers have to check
// its result as well as the match.
const QRegularExpression &tokenPattern()
{
    static const QRegularExpression re(QStringLiteral("\\bCONFIRM\\b[\\s:]*([0-9A-Z]{4}[- ]?[0-9A-Z]{4})\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

QString ConfirmStore::tokenInSubject(const QString &subject)
{
    const QRegularExpressionMatch m = tokenPattern().match(subject);
    return m.hasMatch() ? normalizeToken(m.captured(1)) : QString();
}

QString ConfirmStore::maskedTokenInSubject(const QString &subject)
{
    const QRegularExpressionMatch m = tokenPattern().match(subject);
    if (!m.hasMatch() || normalizeToken(m.captured(1)).isEmpty())
        return subject;
    QString out = subject;
    // Masking replaces characters one for one, so the captured positions stay valid in the copy
    // and the separator remains: "CONFIRM ABCD-EFGH" becomes "CONFIRM ****-****".
    for (qsizetype i = m.capturedStart(1); i < m.capturedEnd(1); ++i)
        if (out[i].isLetterOrNumber())
            out[i] = QLatin1Char('*');
    return out;
}

// The address is trimmed and lower-cased, so a reply written in another case yields the same
// token. Action and issue time go in unchanged and must match the stored text byte for byte.
QString ConfirmStore::tokenFor(const QString &address, const QString &action, const QString &issuedText)
{
    if (!m_secrets)
        throw StoreError(QStringLiteral("No key for confirmation tokens."));
    const QByteArray data =
        address.trimmed().toLower().toUtf8() + '\n' + action.toUtf8() + '\n' + issuedText.toUtf8();
    const QByteArray mac = m_secrets->sign(QByteArrayLiteral("Quillpost confirmation token v1"), data);
    // The first 40 bits, five bits a character.
    quint64 bits = 0;
    // The cast to quint8 keeps a byte of 0x80 or more from being sign-extended over the bits
    // gathered so far. At least five bytes of mac are needed.
    for (int i = 0; i < 5; ++i)
        bits = (bits << 8) | quint8(mac[i]);
    QString t;
    // Takes the highest five bits first. Bytes FF 00 00 00 00 split into 31, 28 and six zeros,
    // which gives "ZW00-0000".
    for (int i = 7; i >= 0; --i)
        t += QLatin1Char(Alphabet[(bits >> (5 * i)) & 31]);
    return t.left(4) + QLatin1Char('-') + t.mid(4);
}

std::optional<QDateTime> ConfirmStore::issuedWithinDay(const QString &address, const QDateTime &now) const
{
    requireTable();
    QSqlQuery q(m_dm.database());
    // Comparing text works because the format has fixed width and runs from year to second, so
    // text order is time order. A request exactly one day old no longer counts; a used one does.
    q.prepare(QStringLiteral("SELECT max(issued) FROM confirmations WHERE email = ? AND issued > ?"));
    q.addBindValue(address.trimmed());
    q.addBindValue(now.addDays(-1).toString(DateFormat));
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot read confirmations: ") + q.lastError().text());
    // max() over no rows still returns one row, holding NULL, so next() alone does not tell that
    // nothing was found.
    if (!q.next() || q.value(0).isNull())
        return std::nullopt;
    return fromText(q.value(0).toString());
}

QString ConfirmStore::issue(const QString &address, const QString &action, const QDateTime &now)
{
    requireTable();
    const QString issued = now.toString(DateFormat);
    // Made before the table is touched, so a missing key throws with nothing deleted or inserted.
    const QString token = tokenFor(address, action, issued);
    QSqlQuery q(m_dm.database());
    q.prepare(QStringLiteral("DELETE FROM confirmations WHERE issued < ?"));
    q.addBindValue(now.addDays(-KeepDays).toString(DateFormat));
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot clear old confirmations: ") + q.lastError().text());
    q.prepare(QStringLiteral("INSERT INTO confirmations (email, action, issued) VALUES (?, ?, ?)"));
    q.addBindValue(address.trimmed());
    q.addBindValue(action);
    q.addBindValue(issued);
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot record a confirmation request: ") + q.lastError().text());
    return token;
}

// Used and expired requests are returned too, so the caller must look at both flags before acting.
// Two requests for the same action in the same second share a token, and the lower rowid wins.
std::optional<ConfirmStore::Match> ConfirmStore::find(const QString &address, const QString &token,
                                                      const QDateTime &now)
{
    requireTable();
    const QString wanted = normalizeToken(token);
    if (wanted.isEmpty())
        return std::nullopt;
    QSqlQuery q(m_dm.database());
    q.prepare(QStringLiteral(
        "SELECT rowid, action, issued, used FROM confirmations WHERE email = ? ORDER BY rowid"));
    q.addBindValue(address.trimmed());
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot read confirmations: ") + q.lastError().text());
    const QByteArray w = wanted.toLatin1();
    while (q.next()) {
        const QByteArray made = tokenFor(address, q.value(1).toString(), q.value(2).toString()).toLatin1();
        // CRYPTO_memcmp takes the same time wherever the texts differ, and it reads w.size() bytes
        // from both, so the sizes are compared first.
        if (made.size() != w.size() || CRYPTO_memcmp(made.constData(), w.constData(), size_t(w.size())) != 0)
            continue;
        Match m;
        m.id = q.value(0).toLongLong();
        m.action = q.value(1).toString();
        m.issued = fromText(q.value(2).toString());
        m.used = !q.value(3).isNull();
        // An unreadable issue time counts as expired. The limit itself is expired as well, which
        // agrees with the strict "issued > ?" in openSince().
        m.expired = !m.issued.isValid() || m.issued.addDays(ExpiryDays) <= now;
        return m;
    }
    return std::nullopt;
}

void ConfirmStore::markUsed(qint64 id, const QDateTime &now)
{
    requireTable();
    QSqlQuery q(m_dm.database());
    q.prepare(QStringLiteral("UPDATE confirmations SET used = ? WHERE rowid = ?"));
    q.addBindValue(now.toString(DateFormat));
    q.addBindValue(id);
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot record a confirmation: ") + q.lastError().text());
}

// Gives the oldest request still unused and unexpired. Unlike the other queries here, it answers a
// missing table with nullopt instead of throwing.
std::optional<QDateTime> ConfirmStore::openSince(const QString &address, const QDateTime &now) const
{
    if (!exists())
        return std::nullopt;
    QSqlQuery q(m_dm.database());
    q.prepare(QStringLiteral(
        "SELECT min(issued) FROM confirmations WHERE email = ? AND used IS NULL AND issued > ?"));
    q.addBindValue(address.trimmed());
    q.addBindValue(now.addDays(-ExpiryDays).toString(DateFormat));
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot read confirmations: ") + q.lastError().text());
    if (!q.next() || q.value(0).isNull())
        return std::nullopt;
    return fromText(q.value(0).toString());
}

} // namespace qp
