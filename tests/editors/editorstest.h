// Shared fixture of the record editor tests: a temporary program directory
// with a fresh copy of the installed database, scripted message boxes and
// file dialogs, and a recording editor shell (help, opener, error handler,
// date picker). Dialogs are shown offscreen, never executed.
#pragma once

#include "editors/editorsupport.h"
#include "store/dmunit.h"
#include "support/qtprint.h"
#include "support/recordingeditorshell.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace qptest
{

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override;

    // The texts of every box shown so far.
    QStringList shownTexts() const;
    // Writes a file into the test directory and returns its full name.
    QString makeFile(const QString &name, const QByteArray &bytes = "x\n");

    TestDir m_dir{true};
    qp::Tdm m_dm{m_dir.path()};
    qptest::ScopedScriptedDialogs m_dialogs;
    qptest::ScopedRecordingEditorShell m_shell;
};

} // namespace qptest
