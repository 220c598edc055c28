#include "ports/signal_hook.h"

#ifdef FERNWICK_TEST_HOOKS

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/signals.h"
#include "ports/options.h"

namespace fernwick {

namespace {

constexpr const char* VARIABLE = "FERNWICK_TEST_SIGNAL";

// How a planned signal comes.
enum class Way {
  kRaised,     // raised by the tool itself, as abort() raises SIGABRT
  kSent,       // kill:NAME, by another process
  kFault,      // fault:SIGSEGV, a store to an address that is not mapped
  kPortFails,  // portfail: the port stops answering
};

struct Planned {
  int signal_number;
  unsigned long long call;  // absolute, or counted from `after`'s call
  Way way = Way::kRaised;
  // OUT:N: counted from the first call made once OUT bytes of console text
  // are out; -1 for an absolute N.
  long long after = -1;
};

bool parse_one(std::string_view item, Planned& planned) {
  Way way = Way::kRaised;
  for (const auto& [prefix, prefixed] : {std::pair{std::string_view("kill:"), Way::kSent},
                                         std::pair{std::string_view("fault:"), Way::kFault}}) {
    if (item.substr(0, prefix.size()) != prefix) continue;
    item.remove_prefix(prefix.size());
    way = prefixed;
  }
  const size_t at = item.find('@');
  if (at == std::string_view::npos) return false;
  const bool port_fails = way == Way::kRaised && item.substr(0, at) == "portfail";
  if (port_fails) way = Way::kPortFails;
  const int number = port_fails ? -1 : signal_by_name(item.substr(0, at));
  std::string_view where = item.substr(at + 1);
  long long after = -1;
  if (const size_t colon = where.find(':'); colon != std::string_view::npos) {
    uint64_t bytes = 0;
    if (!read_decimal(where.substr(0, colon), 0, 999999999999ull, bytes)) return false;
    after = static_cast<long long>(bytes);
    where.remove_prefix(colon + 1);
  }
  uint64_t call = 0;
  if (number == 0 || !read_decimal(where, after < 0 ? 0 : 1, 999999999999999999ull, call))
    return false;
  if (way == Way::kFault && number != SIGSEGV) return false;
  planned = {number, call, way, after};
  return true;
}

// The plan, read once: empty when the variable is unset or cannot be read.
// A signal counted from an amount of console text has its call made
// absolute once the text is out (resolve()).
std::vector<Planned>& plan() {
  static std::vector<Planned> p = [] {
    std::vector<Planned> result;
    const char* value = std::getenv(VARIABLE);
    if (!value || !*value) return result;
    for (std::string_view item : split_fields(value)) {
      Planned planned;
      if (!parse_one(item, planned)) {
        std::fprintf(stderr, "test hook: cannot read %s=%s\n", VARIABLE, value);
        return std::vector<Planned>{};
      }
      result.push_back(planned);
    }
    return result;
  }();
  return p;
}

// From the planned call on, the port has stopped answering: no call reaches
// it, and it reads as a port without its chip.
bool g_port_failed = false;

// Sent by another process: a child that kills its parent, waited for, so
// the signal has come when this returns.
void send_from_another_process(int signal_number) {
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    kill(parent, signal_number);
    _exit(0);
  }
  if (child < 0) return;
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A store to the second page of the address space, which is never mapped:
// the kernel's own SIGSEGV (SEGV_MAPERR), from the instruction.
void fault_at_an_unmapped_address() {
  *reinterpret_cast<volatile int*>(uintptr_t{4096}) = 0;
}

void raise_at(unsigned long long call) {
  for (const Planned& p : plan()) {
    if (p.after >= 0 || p.call != call) continue;
    switch (p.way) {
      case Way::kRaised:
        std::raise(p.signal_number);
        break;
      case Way::kSent:
        send_from_another_process(p.signal_number);
        break;
      case Way::kFault:
        fault_at_an_unmapped_address();
        break;
      case Way::kPortFails:
        g_port_failed = true;
        break;
    }
  }
}

unsigned long long g_calls = 0;  // over every port of the run

// The calls made before the console text reached each OUT of the plan:
// reported at the end, so a test can find the points after a text.
std::vector<std::pair<long long, unsigned long long>> g_reached;

// Before a call (or a run of them) begins: the signals counted from an
// amount of console text that is out by now get their absolute call.
void resolve() {
  const uint64_t out = console_bytes();
  for (Planned& p : plan()) {
    if (p.after < 0 || static_cast<uint64_t>(p.after) > out) continue;
    bool known = false;
    for (const auto& [bytes, calls] : g_reached) known = known || bytes == p.after;
    if (!known) g_reached.emplace_back(p.after, g_calls);
    p.call += g_calls;
    p.after = -1;
  }
}

constexpr const char* LOG_VARIABLE = "FERNWICK_TEST_PORT_LOG";

// The call log, opened once: null when the variable is unset or the file
// cannot be created (which is said on standard error).
FILE* call_log() {
  static FILE* const file = [] {
    const char* path = std::getenv(LOG_VARIABLE);
    if (!path || !*path) return static_cast<FILE*>(nullptr);
    FILE* f = std::fopen(path, "we");
    if (!f) std::fprintf(stderr, "test hook: cannot create %s=%s\n", LOG_VARIABLE, path);
    return f;
  }();
  return file;
}

// The planned call after `from` and up to `to`, or 0.
unsigned long long planned_within(unsigned long long from, unsigned long long to) {
  unsigned long long first = 0;
  for (const Planned& p : plan())
    if (p.after < 0 && p.call > from && p.call <= to && (first == 0 || p.call < first))
      first = p.call;
  return first;
}

// Counts each step of a run as one call, as set_lines and read_status are
// counted, but passes runs on whole: a batching port batches as it does
// without the hook. A run is split only where a signal is planned inside
// it, and the signal is raised between the two parts.
class SignalHookPort : public ForwardingPort {
 public:
  explicit SignalHookPort(std::unique_ptr<Port> inner) : ForwardingPort(std::move(inner)) {}

  void set_lines(uint8_t pattern) override {
    count();
    if (g_port_failed) return;
    inner().set_lines(pattern);
    log("P %02x\n", pattern);
  }
  uint8_t read_status() override {
    count();
    if (g_port_failed) return nack_status(true);
    const uint8_t status = inner().read_status();
    log("S %02x\n", status);
    return status;
  }
  bool wait_ms(unsigned ms) override {
    count();
    if (g_port_failed) return false;
    log("W %u\n", ms);
    return inner().wait_ms(ms);
  }
  bool release() override {
    count();
    if (g_port_failed) return false;
    log("X\n");
    return inner().release();
  }
  // One call, logged as the calls it stands for.
  bool release_through(uint8_t pattern, unsigned ms) override {
    count();
    if (g_port_failed) return false;
    if (ms > 0) log("P %02x\nW %u\n", pattern, ms);
    log("X\n");
    return inner().release_through(pattern, ms);
  }
  RunTicket run(const PortStep* steps, size_t count, uint8_t* samples) override {
    RunTicket ticket = 0;
    size_t done = 0, taken = 0;
    resolve();
    while (done < count) {
      const size_t rest = count - done;
      if (planned_within(g_calls, g_calls + 1) != 0) raise_at(g_calls + 1);
      const unsigned long long next = planned_within(g_calls + 1, g_calls + rest);
      const size_t part = next == 0 ? rest : static_cast<size_t>(next - g_calls - 1);
      if (g_port_failed) {
        for (size_t i = done; i < count; ++i)
          if (steps[i].sample && samples) samples[taken++] = nack_status(true);
        g_calls += rest;
        break;
      }
      uint8_t* part_samples = samples ? samples + taken : nullptr;
      // Logged, a run's samples are taken to a place of the hook's own when
      // its caller drops them.
      std::vector<uint8_t> dropped;
      if (!part_samples && call_log()) {
        dropped.resize(part);
        part_samples = dropped.data();
      }
      ticket = inner().run(steps + done, part, part_samples);
      log_run(steps + done, part, part_samples, ticket);
      for (size_t i = done; i < done + part; ++i) taken += steps[i].sample;
      g_calls += part;
      done += part;
    }
    return ticket;
  }
  const std::string& failure() const override {
    static const std::string failed = "Input/output error";
    return g_port_failed ? failed : ForwardingPort::failure();
  }
  bool close() override {
    if (!closed_ && !plan().empty()) {
      for (const auto& [bytes, calls] : g_reached)
        std::fprintf(stderr, "test hook: %lld bytes of output after call %llu\n", bytes, calls);
      std::fprintf(stderr, "test hook: %llu port calls\n", g_calls);
    }
    if (!closed_ && call_log()) std::fflush(call_log());
    closed_ = true;
    return inner().close();
  }

 private:
  static void count() {
    resolve();
    raise_at(++g_calls);
  }
  template <typename... Args>
  static void log(const char* format, Args... args) {
    if (FILE* f = call_log()) std::fprintf(f, format, args...);
  }
  // A run's steps as the calls they stand for. A sample that has not landed
  // when run() returns (a batching port's) is logged as "S ??".
  void log_run(const PortStep* steps, size_t count, const uint8_t* samples, RunTicket ticket) {
    if (!call_log()) return;
    const bool in_place = samples && inner().landed(ticket);
    size_t taken = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!steps[i].sample)
        log("P %02x\n", steps[i].pattern);
      else if (in_place)
        log("S %02x\n", samples[taken++]);
      else
        log("S ??\n");
    }
  }
  bool closed_ = false;
};

}  // namespace

void raise_start_signals() {
  raise_at(0);
}

std::unique_ptr<Port> wrap_for_signal_hook(std::unique_ptr<Port> port) {
  if (plan().empty() && !call_log()) return port;
  return std::make_unique<SignalHookPort>(std::move(port));
}

}  // namespace fernwick

#endif  // FERNWICK_TEST_HOOKS
