// The one error type of the data store: a table that cannot be read or a post
// that fails. Callers that must go on (the processing loop, start-up) catch it
// at the boundary they own.
#pragma once

#include "common/error.h"

#include <QString>
#include <stdexcept>

namespace qp
{

class StoreError : public Error
{
public:
    using Error::Error;
};

} // namespace qp
