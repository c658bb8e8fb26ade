// A temporary program directory for one test, optionally holding a fresh copy
// of the installed database.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace qptest
{

class TestDir
{
public:
    explicit TestDir(bool withDatabase = false);
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // Copies the database made by the build into this directory.
    void copyDatabase();
    void writeFile(const QString &name, const QByteArray &bytes);
    QByteArray readFile(const QString &name) const;

private:
    QTemporaryDir m_dir;
};

// The database made by the build ("<bin>/Quillpost.db").
QString installedDatabase();

} // namespace qptest
