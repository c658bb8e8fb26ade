// The settings object and the update-offer store, both kept in the
// line-oriented XML file shape of common/xmlstore.h. Values are held as their
// file text ("True"/"False", decimal, or the text itself); the two passwords are
// held in their protected form (SecretBox) whenever there is a key to protect
// them with, and opened only for the moment a caller asks for the text. Loading never fails on bad content:
// it stops at the first value that does not convert, leaving that key and the later ones as they were.
#include "store/settings.h"

#include "common/credential.h"
#include "common/xmlstore.h"
#include "store/secretbox.h"
#include "store/storeerror.h"

#include <QDir>
#include <QFileInfo>

#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qp
{
namespace
{

const char *const SettingsFile = "QP.CFG";
const char *const SettingsSection = "TForm2";
const char *const UpCheckFile = "UpCheck";
const char *const UpCheckSection = "UpdateCheck";
const char *const DontAskUpdateKey = "Dontaskupdate.Checked";
const char *const DontAskPatchKey = "dontaskpatch.Checked";

bool isPasswordKey(const char *key)
{
    return qstricmp(key, "pop3passwordedit.Text") == 0 || qstricmp(key, "smtppasswordedit.Text") == 0;
}

// "True"/"False" without regard to case: files edited by hand or written by
// other tools are read, and always written back as "True"/"False".
std::optional<bool> toChecked(const QString &text)
{
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

// A decimal whole number with an optional sign, nothing else: no spaces (no
// trimming anywhere), and empty is not a number.
std::optional<qint64> toValue(const QString &text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        ++i;
    if (i == text.size())
        return std::nullopt;
    for (; i < text.size(); ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

QString checkedText(bool v)
{
    return v ? QStringLiteral("True") : QStringLiteral("False");
}

// The file text of a value of the given kind, or nothing when it does not convert.
std::optional<QString> canonical(Settings::Kind kind, const QString &text)
{
    switch (kind) {
    case Settings::Kind::Text:
        return text;
    case Settings::Kind::Checked:
        if (const auto b = toChecked(text))
            return checkedText(*b);
        return std::nullopt;
    case Settings::Kind::Value:
        if (const auto v = toValue(text))
            return QString::number(*v);
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

const QList<Settings::KeyDef> &Settings::keys()
{
    using K = Kind;
    static const QList<KeyDef> list = {
        {"automatedmailcheck.Checked", K::Checked, "False"},
        {"Days.Value", K::Value, "0"},
        {"forwardtoedit.Text", K::Text, ""},
        {"forwardunknowns.Checked", K::Checked, "False"},
        {"Hours.Value", K::Value, "0"},
        {"keepunknowns.Checked", K::Checked, "True"},
        {"Minutes.Value", K::Value, "0"},
        {"POP3hostedit.Text", K::Text, ""},
        {"pop3passwordedit.Text", K::Text, ""},
        {"pop3portedit.Text", K::Text, "110"},
        {"pop3usernameedit.Text", K::Text, ""},
        {"runonstartup.Checked", K::Checked, "True"},
        {"Seconds.Value", K::Value, "15"},
        {"sendhelp.Checked", K::Checked, "False"},
        {"smtpauthenticationbox.Text", K::Text, "None"},
        {"smtpfromaddress.Text", K::Text, ""},
        {"smtphostedit.Text", K::Text, ""},
        {"smtppasswordedit.Text", K::Text, ""},
        {"smtpportedit.Text", K::Text, "25"},
        {"smtpusernameedit.Text", K::Text, ""},
        {"blogauthoredit.Text", K::Text, ""},
        {"blognameedit.Text", K::Text, ""},
        {"newuserleveledit.Text", K::Text, "1"},
        {"defaultmodeedit.Text", K::Text, "HTML"},
        {"defaultvisitorleveledit.Text", K::Text, "1"},
        {"maxrepeats.Value", K::Value, "3"},
        {"Verboselogging.Checked", K::Checked, "False"},
        {"sslcheckbox.Checked", K::Checked, "False"},
        {"popssl.Checked", K::Checked, "False"},
        {"silentmode.Checked", K::Checked, "False"},
        {"configcompleted.Checked", K::Checked, "False"},
        {"maxbccs.Value", K::Value, "0"},
    };
    return list;
}

Settings::Settings(const QString &programDir, SecretBox *secrets)
    : m_dir(programDir), m_secrets(secrets), m_extra(programDir)
{
    for (const KeyDef &k : keys())
        m_values << QString::fromLatin1(k.initial);
}

QString Settings::fileName() const
{
    return QDir(m_dir).filePath(QString::fromLatin1(SettingsFile));
}

int Settings::indexOf(const QString &key) const
{
    static const QHash<QString, int> byName = [] {
        QHash<QString, int> h;
        for (int i = 0; i < keys().size(); ++i)
            h.insert(QString::fromLatin1(keys()[i].key).toLower(), i);
        return h;
    }();
    const auto it = byName.constFind(key.toLower());
    if (it == byName.constEnd())
        throw std::invalid_argument("unknown setting " + key.toStdString());
    return *it;
}

int Settings::indexOfKind(const QString &key, Kind kind) const
{
    const int i = indexOf(key);
    if (keys()[i].kind != kind)
        throw std::invalid_argument("setting " + key.toStdString() + " is of another kind");
    return i;
}

QString Settings::plainAt(int i) const
{
    if (!m_sealed.contains(i))
        return m_values[i];
    QString plain;
    (void)m_secrets->open(m_values[i], &plain); // opened at load or protect: empty if the key went since
    return plain;
}

void Settings::assignText(int i, const QString &v)
{
    if (m_secrets && isPasswordKey(keys()[i].key) && !v.isEmpty()) {
        m_unopened.remove(i);
        // The same password again keeps its stored text.
        if (m_sealed.contains(i)) {
            QString current = plainAt(i);
            const bool same = current == v;
            Credential::wipe(current);
            if (same)
                return;
        }
        try {
            m_values[i] = m_secrets->protect(v);
            m_sealed.insert(i);
        } catch (const StoreError &) {
            // No key to protect it with: held as given; save() says why it
            // cannot write it.
            m_values[i] = v;
            m_sealed.remove(i);
        }
        return;
    }
    m_values[i] = v;
    m_sealed.remove(i);
    // A password given again replaces the one that could not be opened; an
    // empty one (a form saved without it) keeps the stored value.
    if (!v.isEmpty())
        m_unopened.remove(i);
}

QString Settings::text(const QString &key) const
{
    return plainAt(indexOf(key));
}

Credential Settings::credential(const QString &key) const
{
    const int i = indexOfKind(key, Kind::Text);
    if (!m_sealed.contains(i))
        return Credential(m_values[i]);
    return Credential(
        [box = *m_secrets, stored = m_values[i]] {
            QByteArray plain;
            (void)box.openBytes(stored, &plain); // empty when it no longer opens: the login fails
            return plain;
        },
        m_values[i]);
}

bool Settings::checked(const QString &key) const
{
    return toChecked(m_values[indexOfKind(key, Kind::Checked)]).value_or(false);
}

qint64 Settings::value(const QString &key) const
{
    return toValue(m_values[indexOfKind(key, Kind::Value)]).value_or(0);
}

void Settings::setText(const QString &key, const QString &v)
{
    assignText(indexOfKind(key, Kind::Text), v);
}

namespace
{

std::optional<uint> wholeNumber(const QString &text, uint minimum, uint maximum)
{
    bool ok = false;
    const uint v = text.trimmed().toUInt(&ok, 10);
    if (!ok || v < minimum || v > maximum)
        return std::nullopt;
    return v;
}

} // namespace

std::optional<quint16> Settings::port(const QString &key) const
{
    const auto v = wholeNumber(text(key), 1, 65535);
    return v ? std::optional<quint16>(quint16(*v)) : std::nullopt;
}

std::optional<quint8> Settings::level(const QString &key) const
{
    const auto v = wholeNumber(text(key), 0, 255);
    return v ? std::optional<quint8>(quint8(*v)) : std::nullopt;
}

QString Settings::badPortText(const QString &stored)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(stored);
}

QList<Settings::Unopened> Settings::undecryptable() const
{
    QList<Unopened> list;
    for (int i = 0; i < keys().size(); ++i) {
        const auto it = m_unopened.constFind(i);
        if (it != m_unopened.constEnd())
            list.append({QString::fromLatin1(keys()[i].key), it->second});
    }
    return list;
}

void Settings::setChecked(const QString &key, bool v)
{
    m_values[indexOfKind(key, Kind::Checked)] = checkedText(v);
}

void Settings::setValue(const QString &key, qint64 v)
{
    m_values[indexOfKind(key, Kind::Value)] = QString::number(v);
}

QString Settings::raw(const QString &key) const
{
    return plainAt(indexOf(key));
}

void Settings::setRaw(const QString &key, const QString &v)
{
    const int i = indexOf(key);
    const auto c = canonical(keys()[i].kind, v);
    if (!c)
        throw std::invalid_argument("value \"" + v.toStdString() + "\" does not suit setting " +
                                    key.toStdString());
    if (keys()[i].kind == Kind::Text) {
        assignText(i, *c);
        return;
    }
    m_values[i] = *c;
    if (!c->isEmpty())
        m_unopened.remove(i);
}

Result<> Settings::load()
{
    // Its problems, an unreadable file among them, are the caller's to log
    // (extra().problems()); an unreadable file leaves the defaults.
    (void)m_extra.load();
    QHash<QString, QString> stored;
    if (QFileInfo::exists(fileName())) {
        Result<QHash<QString, QString>> read =
            XmlStore::readExisting(fileName(), QString::fromLatin1(SettingsSection));
        if (!read) {
            m_unreadable = true;
            return failure(
                QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(fileName()), read.error()));
        }
        stored = std::move(*read);
    }
    m_unreadable = false;
    m_savedSinceLoad = false;
    for (int i = 0; i < keys().size(); ++i) {
        const KeyDef &def = keys()[i];
        const auto it = stored.constFind(QString::fromLatin1(def.key).toLower());
        if (it == stored.constEnd())
            continue;
        const auto c = canonical(def.kind, *it);
        if (!c)
            break;
        if (!isPasswordKey(def.key)) {
            m_values[i] = *c;
            continue;
        }
        const SecretBox::Failure failure = m_secrets && !it->isEmpty() ? m_secrets->openBytes(*it, nullptr)
                                                                       : SecretBox::Failure::NotProtected;
        m_unopened.remove(i);
        m_sealed.remove(i);
        if (failure == SecretBox::Failure::None) {
            // Kept as stored; opened again only when asked for.
            m_values[i] = *it;
            m_sealed.insert(i);
        } else if (failure == SecretBox::Failure::NotProtected) {
            // Written before protection: the text is the password itself. It
            // is protected in memory now when there is a key, and in the
            // file at the next save.
            m_values[i] = QString();
            assignText(i, *it);
        } else {
            // Ours, but it does not open here: the real password is unknown.
            // Taking the text for one would encrypt it again and lose the real
            // one for good, so it stays as stored until a new one is given.
            m_values[i] = QString();
            m_unopened.insert(i, {*it, m_secrets->failureText(failure)});
        }
    }
    return {};
}

Result<> Settings::save()
{
    if (m_unreadable)
        return failure(QStringLiteral("Cannot write %1: it could not be read, so it is left as it is")
                           .arg(QDir::toNativeSeparators(fileName())));
    XmlStore::Entries entries;
    QHash<int, QString> protectedNow;
    for (int i = 0; i < keys().size(); ++i) {
        const KeyDef &def = keys()[i];
        QString out = m_values[i];
        const auto unopened = m_unopened.constFind(i);
        if (unopened != m_unopened.constEnd() && out.isEmpty()) {
            out = unopened->first; // kept as stored, never re-encrypted
        } else if (m_secrets && isPasswordKey(def.key) && !out.isEmpty() && !m_sealed.contains(i)) {
            try {
                out = m_secrets->protect(m_values[i]);
            } catch (const StoreError &e) {
                // Nothing is written: the old file stays, and the password
                // never reaches the disk in clear.
                return failure(e.message());
            }
            protectedNow.insert(i, out);
        }
        entries.append({QString::fromLatin1(def.key), out});
    }
    if (const Result<> written = XmlStore::write(fileName(), QString::fromLatin1(SettingsSection), entries);
        !written)
        return failure(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(fileName()), written.error()));
    for (auto it = protectedNow.constBegin(); it != protectedNow.constEnd(); ++it) {
        Credential::wipe(m_values[it.key()]);
        m_values[it.key()] = it.value();
        m_sealed.insert(it.key());
    }
    m_savedSinceLoad = true;
    return m_extra.save();
}

Result<> Settings::saveAtExit()
{
    if (!m_savingEnabled || m_savedSinceLoad || m_unreadable)
        return {};
    const Result<> saved = save();
    // QP.CFG was written; a QPEXTRA.CFG that could not be read is left as it
    // is, and its load's failure was the one report.
    if (!saved && m_savedSinceLoad && m_extra.unreadable())
        return {};
    return saved;
}

quint64 Settings::checkIntervalMs() const
{
    // 128-bit so that no stored number, however large, wraps; the result
    // saturates at the largest 64-bit count.
    const __int128 ms = __int128(value(setting::Seconds)) * 1000 + __int128(value(setting::Minutes)) * 60000 +
                        __int128(value(setting::Hours)) * 3600000 + __int128(value(setting::Days)) * 86400000;
    if (ms < 30000)
        return 30000;
    if (ms > __int128(std::numeric_limits<quint64>::max()))
        return std::numeric_limits<quint64>::max();
    return quint64(ms);
}

UpCheckStore UpCheckStore::load(const QString &programDir)
{
    UpCheckStore s;
    const auto stored = XmlStore::read(QDir(programDir).filePath(QString::fromLatin1(UpCheckFile)),
                                       QString::fromLatin1(UpCheckSection));
    // Same rule as the settings: read in file order, stop at the first bad value.
    const std::pair<const char *, bool *> order[] = {{DontAskUpdateKey, &s.dontAskUpdate},
                                                     {DontAskPatchKey, &s.dontAskPatch}};
    for (const auto &[key, into] : order) {
        const auto it = stored.constFind(QString::fromLatin1(key).toLower());
        if (it == stored.constEnd())
            continue;
        const auto b = toChecked(*it);
        if (!b)
            break;
        *into = *b;
    }
    return s;
}

Result<> UpCheckStore::save(const QString &programDir) const
{
    const QString file = QDir(programDir).filePath(QString::fromLatin1(UpCheckFile));
    const XmlStore::Entries entries = {{QString::fromLatin1(DontAskUpdateKey), checkedText(dontAskUpdate)},
                                       {QString::fromLatin1(DontAskPatchKey), checkedText(dontAskPatch)}};
    if (const Result<> written = XmlStore::write(file, QString::fromLatin1(UpCheckSection), entries);
        !written)
        return failure(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(file), written.error()));
    return {};
}

} // namespace qp
