#include "editorstest.h"

#include "common/datetimetext.h"

#include <QApplication>
#include <QLocale>
#include <memory>

namespace
{

// One QApplication for the program, offscreen unless told otherwise.
class WidgetsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_editors";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] ::testing::Environment *const widgetsEnvironment =
    ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);

} // namespace

namespace qptest
{

void EditorTest::SetUp()
{
    QString error;
    ASSERT_TRUE(m_dm.open(&error)) << error.toStdString();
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
