/*
 * Gives tests files addressed by name through file(), optionally with a copy of the installed
 * database; failed copies and writes are reported to GoogleTest without ending the test.
 */
#include "support/testdir.h"

#include <QFile>
#include <gtest/gtest.h>

namespace qptest
{

QString installedDatabase()
{
    return QStringLiteral(QP_BIN_DIR "/Quillpost.db");
}

TestDir::TestDir(bool withDatabase)
{
    if (withDatabase)
        copyDatabase();
}

void TestDir::copyDatabase()
{
    // QFile::copy() does not overwrite, so an earlier copy has to go first.
    QFile::remove(file(QStringLiteral("Quillpost.db")));
    if (!QFile::copy(installedDatabase(), file(QStringLiteral("Quillpost.db"))))
        ADD_FAILURE() << "cannot copy the installed database from " << installedDatabase().toStdString();
    // The copy takes over the source's permissions, which may be read-only.
    QFile::setPermissions(file(QStringLiteral("Quillpost.db")), QFile::ReadOwner | QFile::WriteOwner);
}

void TestDir::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(file(name));
    if (!f.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot write " << name.toStdString();
    f.write(bytes);
}

QByteArray TestDir::readFile(const QString &name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

} // namespace qptest
