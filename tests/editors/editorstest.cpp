/*
 * Opens the fixture's database before each editor test and gives the tests their box texts and
 * scratch files.
 */
#include "editorstest.h"

#include "support/qtapp.h"
#include "support/resultcheck.h"

#include <QApplication>

// One QApplication for the program, offscreen unless told otherwise.
QP_TEST_APPLICATION_US_ENGLISH(QApplication);

namespace qptest
{

void EditorTest::SetUp()
{
    QString error;
    // A fatal failure in SetUp keeps the test body from running on an unopened database.
    ASSERT_TRUE(qptest::ok(m_dm.open(), &error)) << error.toStdString();
}

QStringList EditorTest::shownTexts() const
{
    QStringList l;
    for (const auto &s : m_dialogs.shown)
        l << s.text;
    return l;
}

QString EditorTest::makeFile(const QString &name, const QByteArray &bytes)
{
    m_dir.writeFile(name, bytes);
    return m_dir.file(name);
}

} // namespace qptest
