// Points at which a test stops a run of the tool, for the test hook
// FERNWICK_TEST_SIGNAL (ports/signal_hook.h): counted in port calls from
// the moment a text has appeared on the run's standard output (the end of
// the erase, say) to the run's last call. A first run with count_only()
// measures the stretch; points() spreads stops over it.
#pragma once

#include <string>
#include <vector>

#include "support/run_tool.h"

namespace fernwick::testing {

class StopPoints {
 public:
  // From the moment `before` (all of standard output up to there) is out.
  explicit StopPoints(const std::string& before) : out_bytes_(before.size()) {}

  // The hook's value for a run that is only measured: a signal no run
  // reaches, counted from the text.
  std::string count_only() const;
  // Takes the measuring run's report; false when it has none (the text
  // never came, or the hook is not built in).
  bool measure(const ToolResult& run);
  // The calls of the run after the text, once measured.
  long calls_after() const { return calls_after_; }

  // `count` hook values for `signal` ("SIGKILL@OUT:N"), N spread evenly
  // from the first call after the text to the run's last.
  std::vector<std::string> points(const std::string& signal, int count) const;
  // One, at call N after the text.
  std::string at(const std::string& signal, long n) const;

 private:
  size_t out_bytes_;
  long calls_after_ = -1;
};

// The port calls a run made, from the hook's report; -1 without one.
long hook_calls(const ToolResult& run);

}  // namespace fernwick::testing
