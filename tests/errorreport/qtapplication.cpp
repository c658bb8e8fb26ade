// The program's own application object for the whole test program, on the
// offscreen platform, so failures thrown out of events reach its handler.
#include "app/exceptionunit.h"

#include <gtest/gtest.h>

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
        static char name[] = "test_errorreport";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<qp::QuillpostApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<qp::QuillpostApplication> m_app;
};

[[maybe_unused]] ::testing::Environment *const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
