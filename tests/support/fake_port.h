// A port for tests, with a virtual clock. It records every call with the time
// it was made, answers samples from a script or from what is wired to its
// pins, and fails on request as a backend whose device went away does: it
// notes the failure in failure() and ignores every later call.
//
// The clock starts at `start_ns` and moves only by the calls: each call
// costs `call_ns`, a wait of n ms moves it n ms, one millisecond at a time,
// and a pending break ends it before the next step, as a real port's wait
// ends at a break. now_ns() costs nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ports/port.h"

namespace fernwick::testing {

class FakePort : public Port {
 public:
  // What is connected to the pins: it sees every pattern as it stands and
  // every move of the clock, and answers the samples.
  class Wiring {
   public:
    virtual ~Wiring() = default;
    virtual void time(uint64_t now_ns) { (void)now_ns; }
    virtual void lines(uint8_t pattern) { (void)pattern; }
    virtual uint8_t sample() = 0;  // BIOS status form
  };

  struct Options {
    uint64_t start_ns = 0;
    uint64_t call_ns = 0;
  };

  // One call as the port saw it. kind: 'w' set_lines (value: the pattern),
  // 'r' read_status (the status returned), 't' wait_ms (the milliseconds),
  // 'd' release, 'c' close.
  struct Step {
    char kind;
    unsigned value;
    bool operator==(const Step&) const = default;
  };
  struct Call {
    Step step;
    uint64_t ns;  // the clock when the call was made (after its own cost)
    bool failed;  // made after the port failed: it did nothing
    // How much console text (`console` below) was written before the call:
    // the calls and the texts in one order.
    size_t console_before;
  };

  FakePort() : FakePort(Options{}) {}
  explicit FakePort(Options options) : now_(options.start_ns), call_ns_(options.call_ns) {}

  // Samples answer from `statuses` in order, then from the wiring, and with
  // 0x80 (an idle port with nAck low) when nothing is wired.
  std::vector<uint8_t> statuses;
  Wiring* wiring = nullptr;
  // The console as the test captures it (platform/console.h), or null.
  const std::string* console = nullptr;
  // The port has a VPP line of its own (Port::has_vpp_line).
  bool vpp_line = false;

  // From the next call on, the port fails: the first failing call notes
  // `reason` as the port's failure; later calls do nothing.
  void fail_from_now(std::string reason = "Input/output error");

  void set_lines(uint8_t pattern) override;
  uint8_t read_status() override;
  bool wait_ms(unsigned ms) override;
  uint64_t now_ns() override { return now_; }
  bool has_vpp_line() const override { return vpp_line; }
  bool release() override;
  bool close() override;

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Step> steps() const;
  std::vector<unsigned> patterns() const;  // the values of every set_lines
  uint8_t lines() const { return lines_; }
  uint64_t stood_ns() const { return stood_ns_; }  // when the pattern on the pins was set
  int closes() const { return closes_; }

 private:
  bool begin(char kind, unsigned value);  // false once failed
  void put(uint8_t pattern);

  uint64_t now_;
  uint64_t call_ns_;
  std::vector<Call> calls_;
  size_t next_status_ = 0;
  uint8_t lines_ = 0;
  uint64_t stood_ns_ = 0;
  int closes_ = 0;
  bool failing_ = false;
  std::string reason_;
};

// A batching port, as a USB backend is: the steps of its runs are held and
// reach the one-by-one calls above (which record them and give the samples)
// only when they land, `lag` steps later or at collect(). Until then each
// sample of a run reads 0xEE, so a caller that looks before the run has
// landed sees garbage. Its clock tells when each step will stand: 2 us a
// step from `next_ns` on, whatever the host clock.
class BatchingPort : public FakePort {
 public:
  explicit BatchingPort(uint64_t lag = UINT64_MAX) : lag_(lag) {}

  RunTicket run(const PortStep* steps, size_t count, uint8_t* samples) override;
  bool landed(RunTicket ticket) override { return ticket <= landed_; }
  void collect() override;
  uint64_t now_ns() override { return last_ns_; }

  size_t held() const { return held_.size(); }  // steps not landed yet
  uint64_t next_ns = 1000000;
  size_t runs = 0;
  int collects = 0;

 private:
  struct Held {
    PortStep step;
    uint8_t* sample;
  };
  // The steps before the `upto`th go to the one-by-one calls.
  void land(uint64_t upto);

  uint64_t lag_;
  std::deque<Held> held_;
  uint64_t given_ = 0, landed_ = 0;
  uint64_t last_ns_ = 0;
};

// The programmer's wiring with a chip that is not in program/verify mode:
// RB7 follows LINE_DATA, or the pull-up while LINE_READ releases it, and
// nAck reads RB7 in a status register that is otherwise 0x80.
uint8_t idle_wiring_status(uint8_t pattern);

class IdleWiring : public FakePort::Wiring {
 public:
  void lines(uint8_t pattern) override { lines_ = pattern; }
  uint8_t sample() override { return idle_wiring_status(lines_); }

 private:
  uint8_t lines_ = 0;
};

}  // namespace fernwick::testing
