// One QApplication for the whole test program, on the offscreen platform
// unless the environment names another.
#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

#include "common/datetimetext.h"

#include <memory>

namespace
{

class QtApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_importexport";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

// GoogleTest takes ownership of registered environments.
[[maybe_unused]] ::testing::Environment *const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
