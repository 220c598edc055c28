#include "ports/signal_hook.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signals.h"

namespace fernwick {

namespace {

constexpr const char* VARIABLE = "FERNWICK_TEST_SIGNAL";

struct Planned {
  int signal_number;
  unsigned long long call;
};

bool parse_one(std::string_view item, Planned& planned) {
  const size_t at = item.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view name = item.substr(0, at);
  const std::string count(item.substr(at + 1));
  if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos ||
      count.size() > 18)
    return false;
  const int number = signal_by_name(name);
  if (number == 0) return false;
  planned = {number, std::strtoull(count.c_str(), nullptr, 10)};
  return true;
}

// The plan, read once: empty when the variable is unset or cannot be read.
const std::vector<Planned>& plan() {
  static const std::vector<Planned> p = [] {
    std::vector<Planned> result;
    const char* value = std::getenv(VARIABLE);
    if (!value || !*value) return result;
    std::string_view rest(value);
    while (true) {
      const size_t comma = rest.find(',');
      Planned planned;
      if (!parse_one(rest.substr(0, comma), planned)) {
        std::fprintf(stderr, "test hook: cannot read %s=%s\n", VARIABLE, value);
        return std::vector<Planned>{};
      }
      result.push_back(planned);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return result;
  }();
  return p;
}

void raise_at(unsigned long long call) {
  for (const Planned& p : plan())
    if (p.call == call) std::raise(p.signal_number);
}

unsigned long long g_calls = 0;  // over every port of the run

class SignalHookPort : public Port {
 public:
  explicit SignalHookPort(std::unique_ptr<Port> inner) : inner_(std::move(inner)) {}

  void set_lines(uint8_t pattern) override {
    count();
    inner_->set_lines(pattern);
  }
  uint8_t read_status() override {
    count();
    return inner_->read_status();
  }
  void wait_ms(unsigned ms) override {
    count();
    inner_->wait_ms(ms);
  }
  uint64_t now_ns() override { return inner_->now_ns(); }
  void drop_lines() override { inner_->drop_lines(); }
  bool close() override {
    if (!closed_) std::fprintf(stderr, "test hook: %llu port calls\n", g_calls);
    closed_ = true;
    return inner_->close();
  }

 private:
  static void count() { raise_at(++g_calls); }
  std::unique_ptr<Port> inner_;
  bool closed_ = false;
};

}  // namespace

void raise_start_signals() {
  raise_at(0);
}

std::unique_ptr<Port> wrap_for_signal_hook(std::unique_ptr<Port> port) {
  if (plan().empty()) return port;
  return std::make_unique<SignalHookPort>(std::move(port));
}

}  // namespace fernwick
