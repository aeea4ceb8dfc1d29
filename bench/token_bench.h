// Measures the token source: the answer from memory, and one refresh under the lock against the demo endpoint.
#pragma once

#include <vector>

#include "base/result.h"

namespace bench {

struct TokenFigures {
  long freshCalls = 0;
  double freshNsPerCall = 0;         // over all calls
  std::vector<double> freshBlockNs;  // per call, in blocks of 100,000 calls
  std::vector<double> refreshMs;     // wall time of each refresh under the lock
  int tokenRequests = 0;             // refreshes the endpoint received
};

// Runs `freshCalls` calls of Token on a fresh token, then `refreshes` calls
// that each take the lock file, reload the credentials file, refresh at the
// demo endpoint's token endpoint (issuing tokens that live
// mcpclient::kFreshnessMargin, so never fresh) and save the file.
base::Result<TokenFigures> MeasureTokenSource(long freshCalls, int refreshes);

// Prints the figures beside their target.
void ReportTokenSource(const TokenFigures& f);

}  // namespace bench
