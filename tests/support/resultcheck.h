// qptest::ok: reads a qp::Result as a test reads it, true or false with the
// reason in *error (emptied on success), so an assertion can print the
// reason it failed with: ASSERT_TRUE(qptest::ok(dm.open(), &error)) << ...
#pragma once

#include "common/result.h"

#include <QString>

namespace qptest
{

template <typename T> bool ok(const qp::Result<T> &result, QString *error)
{
    *error = result.error();
    return result.ok();
}

} // namespace qptest
