// The work of FHpud; see finisher.h.
#include "finisher/finisher.h"

#include "finisher/zipextractor.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace qp
{

Finisher::Finisher(QString programDir) : m_programDir(std::move(programDir)) {}

bool Finisher::prepare(const QStringList &arguments)
{
    m_program.clear();
    if (arguments.size() != 2) {
        m_lastError = QStringLiteral("expected 2 arguments, got %1").arg(arguments.size());
        return false;
    }
    // The program is started from our own directory only, never from a path
    // that the command line could point anywhere else.
    const QString &program = arguments[1];
    if (!isBareFileName(program)) {
        m_lastError = QStringLiteral("refused program name \"%1\"").arg(program);
        return false;
    }
    const QDir dir(m_programDir);
    ZipExtractor extractor(m_programDir);
    extractor.setBusyWaitMs(BusyWaitMs);
    const ExtractResult extracted = extractor.extract(dir.filePath(arguments[0]));
    if (!extracted.ok) {
        m_lastError = extracted.error;
        return false;
    }
    m_program = program;
    return true;
}

bool Finisher::startPrepared() const
{
    if (m_program.isEmpty())
        return false;
    const QString path = QDir(m_programDir).filePath(m_program);
    if (!QProcess::startDetached(path, QStringList(), m_programDir)) {
        m_lastError = QStringLiteral("cannot start %1").arg(path);
        return false;
    }
    return true;
}

} // namespace qp
