// ConfirmStore: the `confirmations` table, one row per confirmation request
// sent to an address that asked by mail to subscribe or unsubscribe, and the
// tokens those requests carry. A token is an HMAC (SecretBox::sign) over the
// address, the action and the time of issue, shown as eight letters and
// digits "7K3Q-9F2M"; the table keeps what it was made from, never the token,
// so a token is checked by making it again. The rules live here so the engine
// and the user editor read them alike:
//  - a request is open for ExpiryDays after its issue, until it is used;
//  - a token counts only for the address it was made for;
//  - at most one new request per address in 24 hours;
//  - rows older than KeepDays go, so the table stays small.
//
// The table came with confirmation by reply; a database made before it lacks
// the table until the install step applies store/sql/upgrade.sql: exists()
// tells, and the other calls throw StoreError with missingText().
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qp
{

class Tdm;
class SecretBox;

class ConfirmStore
{
public:
    static constexpr int ExpiryDays = 7;
    static constexpr int KeepDays = 30;

    // secrets may be null for the calls that make or check no token.
    ConfirmStore(Tdm &dm, SecretBox *secrets) : m_dm(dm), m_secrets(secrets) {}

    bool exists() const;
    static QString missingText();

    // "7K3Q-9F2M" written back in the canonical form: upper case, the hyphen
    // in place, the look-alikes O, I and L read as 0, 1 and 1. Empty when the
    // text is no token.
    static QString normalizeToken(const QString &text);
    // The token in a subject such as "Re: Confirm 7k3q-9f2m", normalized;
    // empty when the subject carries none.
    static QString tokenInSubject(const QString &subject);
    // subject with the token it carries (as tokenInSubject finds it) shown
    // the way the log shows it: every letter and digit a "*", so "Re: Confirm
    // 7k3q-9f2m" reads "Re: Confirm ****-****". Other text is returned as is.
    static QString maskedTokenInSubject(const QString &subject);

    // When address was last sent a request, if within the last 24 hours of now.
    std::optional<QDateTime> issuedWithinDay(const QString &address, const QDateTime &now) const;
    // Records a new request and returns its token.
    QString issue(const QString &address, const QString &action, const QDateTime &now);

    struct Match {
        qint64 id = 0;
        QString action;
        QDateTime issued;
        bool used = false;
        bool expired = false;
    };
    // The request of address whose token is token, if any.
    std::optional<Match> find(const QString &address, const QString &token, const QDateTime &now);
    void markUsed(qint64 id, const QDateTime &now);

    // The oldest request of address still open at now, for the user editor.
    std::optional<QDateTime> openSince(const QString &address, const QDateTime &now) const;

private:
    QString tokenFor(const QString &address, const QString &action, const QString &issuedText);
    void requireTable() const;
    Tdm &m_dm;
    SecretBox *m_secrets;
};

} // namespace qp
