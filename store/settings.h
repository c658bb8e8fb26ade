// The settings object: the 32 settings of Quillpost, read everywhere by their
// key ("POP3hostedit.Text", "maxbccs.Value", "silentmode.Checked"), loaded from
// and saved to "QP.CFG" in the program directory. The configuration wizard
// edits this object; the running program reads the current values.
//
// The two passwords are kept protected in the file (see secretbox.h), and in
// memory too whenever there is a key: text() opens one for the caller at the
// moment it asks, and credential() hands a connection a way to open it for
// its login only. A stored
// value without the protection prefix (a file from before protection) is taken
// as a plain password and protected at the next save. A protected value that
// does not open (missing or other key, damaged value) is never taken as the
// password and never rewritten: the password reads empty, undecryptable()
// says which setting and why, and the stored text is written back unchanged
// until a new password is set.
#pragma once

#include "common/credential.h"
#include "store/extrasettings.h"
#include "store/settingkeys.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace qp
{

class SecretBox;

class Settings
{
public:
    enum class Kind { Text, Checked, Value };
    struct KeyDef {
        const char *key;
        Kind kind;
        const char *initial;
    };
    // The 32 keys in file order, with their kind and initial value.
    static const QList<KeyDef> &keys();

    // secrets may be null: passwords are then written as they are (tests only).
    explicit Settings(const QString &programDir, SecretBox *secrets = nullptr);

    QString fileName() const; // <programDir>/QP.CFG

    // Typed access by key, names matched without case. Unknown keys throw
    // std::invalid_argument (a programming error, not bad input).
    QString text(const QString &key) const;
    // A text setting as a connection's credential: a password held protected
    // is opened only when the login reveals it (see common/credential.h).
    Credential credential(const QString &key) const;
    bool checked(const QString &key) const;
    qint64 value(const QString &key) const;
    void setText(const QString &key, const QString &v);
    void setChecked(const QString &key, bool v);
    void setValue(const QString &key, qint64 v);
    // The stored text of any key ("True"/"False", decimal, or the text).
    // checked()/value() on a key of another kind throw std::invalid_argument;
    // setRaw() throws it for text that does not convert to the key's kind
    // ("True"/"False" in any case, or a decimal whole number).
    QString raw(const QString &key) const;
    void setRaw(const QString &key, const QString &v);

    // The numbers kept as text, parsed here and nowhere else. A port is a
    // decimal whole number 1..65535; a level a decimal whole number 0..255;
    // blanks around either are allowed. Anything else is no value (nullopt):
    // each caller decides what a missing port or level means for it.
    std::optional<quint16> port(const QString &key) const;
    std::optional<quint8> level(const QString &key) const;
    // The one text for a port setting that parse()s to nothing.
    static QString badPortText(const QString &stored);

    // Load: a missing file is no error. Keys the file lacks keep their value;
    // loading stops at the first value that does not convert to its kind.
    // Fails ("Cannot read <file>: <reason>") only when an existing file cannot
    // be read: the values stay as they were, and QPEXTRA.CFG is loaded all
    // the same.
    Result<> load();
    // Rewrites QP.CFG whole through a temporary file; lines outside FORMS stay.
    // Fails (file untouched) when the passwords cannot be protected, and
    // while the last load could not read an existing QP.CFG: a file that was
    // not read is never replaced by values that did not come from it.
    Result<> save();

    // Passwords whose protected value did not open at the last load (and
    // have not been given again since): the key and the reason.
    struct Unopened {
        QString key;
        QString reason;
    };
    QList<Unopened> undecryptable() const;

    // The wizard's bookkeeping for the save at program end.
    bool savingEnabled() const { return m_savingEnabled; }
    void setSavingEnabled(bool on) { m_savingEnabled = on; }
    bool savedSinceLoad() const { return m_savedSinceLoad; }
    // Called at program end: saves when saving is on and nothing was saved
    // since the last load. After a load that could not read QP.CFG it does
    // nothing, and a QPEXTRA.CFG that could not be read is left as it is (the
    // load's failure was the one report).
    Result<> saveAtExit();
    // The last load found QP.CFG but could not read it.
    bool unreadable() const { return m_unreadable; }

    // The settings beyond QP.CFG ("QPEXTRA.CFG" beside it), loaded and saved
    // together with it.
    ExtraSettings &extra() { return m_extra; }
    // The per-user key store (none when the caller gave none).
    SecretBox *secrets() const { return m_secrets; }
    void setSecrets(SecretBox *secrets) { m_secrets = secrets; }
    const ExtraSettings &extra() const { return m_extra; }

    // Not stored: true at every start, changed only for the running program.
    bool rescheduleQuilldrops = true;

    // Seconds*1000 + Minutes*60000 + Hours*3600000 + Days*86400000, at least
    // 30000. 64-bit: periods beyond 49.7 days do not wrap.
    quint64 checkIntervalMs() const;

private:
    int indexOf(const QString &key) const;
    int indexOfKind(const QString &key, Kind kind) const;
    QString m_dir;
    SecretBox *m_secrets;
    QStringList m_values; // by key index
    bool m_savingEnabled = true;
    bool m_savedSinceLoad = false;
    bool m_unreadable = false;
    // The value at index i in plain text (a password held protected opened).
    QString plainAt(int i) const;
    void assignText(int i, const QString &v);
    // Password key indexes whose m_values entry is the protected form, as in
    // the file (an unchanged password keeps its stored text across saves).
    QSet<int> m_sealed;
    ExtraSettings m_extra;
    // Password key index -> (stored text that did not open, why).
    QHash<int, QPair<QString, QString>> m_unopened;
};

// The update-offer store "UpCheck": section UpdateCheck, keys
// Dontaskupdate.Checked and dontaskpatch.Checked.
struct UpCheckStore {
    bool dontAskUpdate = false; // Dontaskupdate.Checked: never offer patches
    bool dontAskPatch = false;  // dontaskpatch.Checked: never offer new versions
    static UpCheckStore load(const QString &programDir);
    Result<> save(const QString &programDir) const;
};

} // namespace qp
