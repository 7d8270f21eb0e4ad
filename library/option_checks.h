// The checks of the separation options, shared by every entry point.
#pragma once

#include "highlights/error.h"
#include "highlights/separation.h"

namespace highlights::detail {

// kNone when every option is usable, else the error naming the first bad one.
highlights::Error CheckOptions(const highlights::Options& options);

}  // namespace highlights::detail
