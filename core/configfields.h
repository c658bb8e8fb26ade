// The configuration's questions as plain data: the pages, every field of
// "QP.CFG" the administrator sets (key, kind, caption, hint, limits, choices)
// and the closing checks. The configuration wizard (window/configwizard.h)
// builds its pages from it; `Quillpost /CONFIGURE` (core/terminalconfig.h)
// asks the same questions without a window. No widgets.
//
// Owns constant tables only; cannot fail. The checks read a settings object
// and return the first failure as data, for the caller to show.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qp
{

class Settings;

struct ConfigFields {
    enum Page {
        WelcomePage,
        BasicPage,
        Pop3Page,
        SmtpPage,
        MailHandlingPage,
        AutomationPage,
        OptionsPage,
        PageCount
    };

    // The fields as plain data, in page order.
    enum class FieldKind { Line, Password, Port, Check, Number, Choice, Auth };
    struct FieldInfo {
        int page;
        QString key;
        FieldKind kind;
        QString caption;
        QString hint;
        int min = 0, max = 0; // Number
        QStringList items;    // Choice and Auth; Port: the default port
    };
    static QList<FieldInfo> fieldInfos();
    // The field of Settings::rescheduleQuilldrops: asked with the others, never
    // stored in QP.CFG.
    static inline const QString RescheduleQuilldropsKey = QStringLiteral("reschedulequilldrops.Checked");
    // The first closing check that fails on these settings, if any.
    struct CheckFailure {
        int page;
        QString key;
        QString message;
    };
    static std::optional<CheckFailure> firstFailedCheck(const Settings &settings);
    // What the POP3 and SMTP pages say about ports and TLS; empty on the others.
    static QString portNote(int page);

protected:
    // The table the above is made from, as the wizard builds its widgets from
    // it: the kind of widget, the limits, "|"-separated choices.
    enum class Widget { Line, Password, Port, Check, Spin, List, Auth };
    struct FieldDef;
    static const QList<FieldDef> &fieldDefs();
};

struct ConfigFields::FieldDef {
    QString key; // a constant of store/settingkeys.h (or RescheduleQuilldropsKey)
    int page;
    Widget widget;
    const char *caption;
    const char *hint;
    int min = 0;                 // Spin
    int max = 0;                 // Spin
    const char *items = nullptr; // List and Auth: "|"-separated; Port: the default port
};

} // namespace qp
