#include "support/stop_points.h"

namespace fernwick::testing {

namespace {

constexpr char TAG[] = "test hook: ";

}  // namespace

std::string StopPoints::count_only() const {
  return at("SIGHUP", 999999999);
}

bool StopPoints::measure(const ToolResult& run) {
  const std::string reached = TAG + std::to_string(out_bytes_) + " bytes of output after call ";
  const size_t at = run.err.find(reached);
  const long total = hook_calls(run);
  if (at == std::string::npos || total < 0) return false;
  calls_after_ = total - std::stol(run.err.substr(at + reached.size()));
  return calls_after_ > 0;
}

std::vector<std::string> StopPoints::points(const std::string& signal, int count) const {
  std::vector<std::string> values;
  for (int i = 0; i < count; ++i) {
    const long n = count == 1 ? 1 : 1 + (calls_after_ - 1) * i / (count - 1);
    values.push_back(at(signal, n));
  }
  return values;
}

std::string StopPoints::at(const std::string& signal, long n) const {
  return signal + "@" + std::to_string(out_bytes_) + ":" + std::to_string(n);
}

long hook_calls(const ToolResult& run) {
  // The count is the report's last line.
  const size_t at = run.err.rfind(TAG);
  if (at == std::string::npos) return -1;
  return std::stol(run.err.substr(at + sizeof TAG - 1));
}

}  // namespace fernwick::testing
