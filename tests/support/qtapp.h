// One Qt application object for a whole test program (sockets, timers,
// processes and widgets want one). Use once per test program, at namespace
// scope:  QP_TEST_APPLICATION(QCoreApplication)  or  QP_TEST_APPLICATION(QApplication).
// QP_TEST_APPLICATION_US_ENGLISH(App) also fixes the date and time texts to
// US English, for tests that compare them.
#pragma once

#include "common/datetimetext.h"

#include <QLocale>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <memory>

namespace qptest
{

template <typename App, bool UsEnglishTexts = false>
class QtApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Widget tests run without a display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "quillpost-test";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<App>(argc, argv);
        if constexpr (UsEnglishTexts)
            qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<App> m_app;
};

} // namespace qptest

// GoogleTest takes ownership of registered environments.
#define QP_TEST_APPLICATION(App)                                                                             \
    [[maybe_unused]] static ::testing::Environment *const qpTestApplication =                                \
        ::testing::AddGlobalTestEnvironment(new ::qptest::QtApplicationEnvironment<App>)
#define QP_TEST_APPLICATION_US_ENGLISH(App)                                                                  \
    [[maybe_unused]] static ::testing::Environment *const qpTestApplication =                                \
        ::testing::AddGlobalTestEnvironment(new ::qptest::QtApplicationEnvironment<App, true>)
