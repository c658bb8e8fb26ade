// The About window (see aboutunit.h).
#include "window/aboutunit.h"

#include "common/textutil.h"
#include "common/version.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qp
{

// Shows the release beside the program file's own version, so a mismatched build can be told
// apart. The constructor calls buildText() once for the "Build:" row; being static, it needs no
// dialog.
QString TAboutBox::buildText()
{
    const QString v = fileVersionText(QCoreApplication::applicationFilePath());
    // An empty result from the file lookup is the sign to fall back, so the row still gets
    // programVersion().
    return v.isEmpty() ? programVersion() : v;
}

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    auto *v = new QVBoxLayout(this);
    auto *name = new QLabel(QStringLiteral("Fernhollow's Quillpost"), this);
    QFont f = name->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 4);
    name->setFont(f);
    v->addWidget(name);
    auto *form = new QFormLayout;
    auto *version = new QLabel(QString::fromLatin1(qp::version::Release), this);
    version->setObjectName(QStringLiteral("versionlabel"));
    auto *build = new QLabel(buildText(), this);
    build->setObjectName(QStringLiteral("buildlabel"));
    form->addRow(QStringLiteral("Version:"), version);
    form->addRow(QStringLiteral("Build:"), build);
    v->addLayout(form);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
    // Enter presses Ok, which runs accept() through the button box's accepted signal and closes
    // the window.
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    v->addWidget(buttons);
}

} // namespace qp
