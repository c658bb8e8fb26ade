// How the window tests start a main window: as the program does, the core is
// made, the window listens before start-up (so the Log page gets the lines
// loaded from "qpl.log"), start-up runs, then the window attaches. A failed
// start-up attaches nothing and the assertion says why.
#pragma once

#include "core/appcore.h"
#include "window/mainwindow.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>

inline ::testing::AssertionResult startWindow(qp::TForm1 &form, const QString &dir,
                                              std::unique_ptr<qp::AppCore> &core)
{
    core = std::make_unique<qp::AppCore>(dir, &form);
    form.listen(*core);
    const qp::Result<qp::AppCore::Status> started = core->startup();
    if (!started)
        return ::testing::AssertionFailure() << started.error().toStdString();
    if (*started != qp::AppCore::Ok)
        return ::testing::AssertionFailure() << "start-up ended for an update";
    form.attach(*core);
    return ::testing::AssertionSuccess();
}
