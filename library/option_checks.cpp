/*
 * Refuses separation options that are out of range, testing them one after another and returning
 * the error of the first that fails.
 */
#include "library/option_checks.h"

#include <cmath>

namespace highlights::detail {

highlights::Error CheckOptions(const highlights::Options& options) {
  using highlights::Error;
  // Written so that NaN fails every test.
  if (!(options.percentile >= 0.0 && options.percentile <= 1.0)) return Error::kInvalidPercentile;
  // Infinity passes the first test, so the second is needed.
  if (!(options.threshold > 0.0) || !std::isfinite(options.threshold)) {
    return Error::kInvalidThreshold;
  }
  if (options.threads < 0) return Error::kInvalidThreads;
  if (highlights::MethodName(options.method).empty()) return Error::kInvalidMethod;
  return Error::kNone;
}

}  // namespace highlights::detail
