// The programmer's port: the one small interface that every backend (ppdev,
// gpio, the FTDI USB chip, the simulated programmer) implements, and that
// the wrappers (the trace, the test hook) pass on. Backends live in one
// folder each below this one; ports/factory.h alone knows them all.
//
// Who calls a port: the link layer, for the frames and waits of the jobs
// and the insertion pattern; and run control, at the top of the stack, for
// the release and the close on the way out. One call at a time: no call of
// a port is ever entered while another call of the same port is on the
// stack. A port never calls back up: a break (platform/signals.h) ends a
// wait early, a failure is noted in failure(), and the call returns; the
// caller finds either and returns in turn, up to run control.
//
//   set_lines(p)   pattern p (bit n = line n of ports/lines.h) stands on the
//                  pins, mapped as the backend's wiring says, before anything
//                  that depends on it: the next sample and every wait.
//   read_status()  a sample of the input, in the BIOS status form of
//                  ports/lines.h, taken after every earlier pattern stands.
//   wait_ms(n)     at least n ms after the last pattern stood, on the port's
//                  own clock (real or virtual): true. False when a break
//                  ended it early (in real time as soon as its signal comes;
//                  a batching port within its 20 ms of queued pin time) or
//                  the port failed.
//   run(...)       a frame or a run of frames: steps that each put a pattern
//                  (as set_lines) or take a sample (as read_status). The
//                  default makes exactly those calls, one by one, and its
//                  samples are in place when it returns; a batching backend
//                  (USB) may hold the steps, and its samples are in place
//                  once landed() says so for the ticket run() returned.
//   landed(t)      the samples of run t and of every run before it are in
//                  place; it never waits.
//   collect()      waits until every sample of earlier runs is in place (a
//                  break or a failure ends the wait; the samples then read
//                  as a port without its chip).
//   now_ns()       the port's clock: when the last step given stands (or was
//                  taken); a batching port counts it at its pins' rate.
//   release()      0x00 on the pins, in place of whatever is still queued
//                  after a break or a failure, and known to stand there:
//                  true once the port has seen it stand (a batching port:
//                  clocked out by the chip). False when it could not be
//                  confirmed (the port failed now or before: failure() then
//                  says why). After a failure it is one last attempt that
//                  waits a bounded time. It never waits on a break.
//   release_through(p, ms)
//                  the release, with pattern p standing on the pins at
//                  least ms (on the port's clock) before 0x00, on every path
//                  the release takes: behind the queue, past it after a
//                  break, and a failed port's last attempt where the port
//                  can still write (the hold then bounds it). The hold is
//                  part of the release: a break does not cut it short. The
//                  default puts p, waits and releases while the port works;
//                  ms = 0 is release().
//   fault_release_through(p, ms)
//                  should the process fault (platform/signals.h), the
//                  port's last words put p on the pins for ms before 0x00,
//                  from now on: for a port that has such last words.
//   close()        last words before the process ends: the simulator saves
//                  its chip file here, the trace completes its file. A port
//                  that wraps another (the trace) finishes its own work
//                  first and then closes the port inside it. False when the
//                  run's result was lost there (the simulator could not save
//                  its chip file, and has said so on standard error); the
//                  run then ends with a failure. The port is not used
//                  afterwards, and calling it again does nothing.
//   has_vpp_line() the pin map names a line of its own for VPP (LINE_VPP of
//                  ports/lines.h): LINE_POWER is then VDD alone. Such a
//                  port's release() first drops VPP, with MCLR pulled to
//                  0 V, when the last pattern had VPP and VDD on.
//   failure()      why the port stopped answering: empty while it works.
//                  The first failure stays; from then on the port does
//                  nothing more on the pins but the release's last attempt.
//
// Opening a port either gives a working port or a PortOpenError, before the
// chip is powered. A port that fails after it was opened (the node vanished,
// a cable was pulled) notes it, and its calls return as a port without its
// chip would answer; none of them returns an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/path.h"
#include "ports/lines.h"

namespace fernwick {

// Why a port could not be opened: shown as "Cannot open LPTn (...): REASON!"
// and, where one helps, a hint line.
struct PortOpenError {
  std::string reason;  // "Permission denied", "in use by another run", ...
  std::string hint;    // one line for the user, or empty
  // A file of the backend's own that could not be opened (the simulator's
  // chip file) and the system's error: run control names them on standard
  // error.
  std::string file;
  int file_error = 0;
};

// The run's own files (the job's hex file; for the read job, its output
// file), by identity. A backend that keeps a file of its own (the
// simulator's chip file) refuses one of these.
struct RunFiles {
  std::vector<FileIdentity> files;

  bool contains(const FileIdentity& identity) const {
    for (const FileIdentity& f : files)
      if (f == identity) return true;
    return false;
  }
};

// A file that a port keeps for its own while it is open, which no other file
// of the run may be: "the chip file".
struct KeptFile {
  std::string path;
  std::string what;
};

// One step of a frame: put `pattern` on the pins, or take a sample.
struct PortStep {
  uint8_t pattern;
  bool sample;
  static constexpr PortStep put(uint8_t p) { return {p, false}; }
  static constexpr PortStep take() { return {0, true}; }
};

// Which run a ticket of run() names: tickets grow with every run.
using RunTicket = uint64_t;

class Port {
 public:
  virtual ~Port() = default;
  virtual void set_lines(uint8_t pattern) = 0;
  virtual uint8_t read_status() = 0;
  virtual bool wait_ms(unsigned ms) = 0;
  virtual uint64_t now_ns() = 0;
  virtual bool release() = 0;
  virtual bool release_through(uint8_t pattern, unsigned ms);
  virtual void fault_release_through(uint8_t pattern, unsigned ms) {
    (void)pattern;
    (void)ms;
  }
  virtual bool close() { return true; }
  virtual const std::string& failure() const { return failure_; }
  virtual bool has_vpp_line() const { return false; }
  // The files the open port keeps for its own.
  virtual std::vector<KeptFile> kept_files() const { return {}; }

  // The k-th sample step of the run goes to samples[k] (null: the samples
  // are taken and dropped); the array lives until the run has landed. A
  // pending break does not end a run: the caller looks for it between runs.
  virtual RunTicket run(const PortStep* steps, size_t count, uint8_t* samples);
  virtual bool landed(RunTicket ticket) {
    (void)ticket;
    return true;
  }
  virtual void collect() {}

 protected:
  // The first failure is kept; later ones change nothing.
  void note_failure(const std::string& reason) {
    if (failure_.empty()) failure_ = reason.empty() ? "Input/output error" : reason;
  }

 private:
  std::string failure_;
};

// The base of a port that wraps another: every call goes on to the port
// inside, so a wrapper passes batching on unless it says otherwise.
class ForwardingPort : public Port {
 public:
  explicit ForwardingPort(std::unique_ptr<Port> inner) : inner_(std::move(inner)) {}

  void set_lines(uint8_t pattern) override { inner_->set_lines(pattern); }
  uint8_t read_status() override { return inner_->read_status(); }
  bool wait_ms(unsigned ms) override { return inner_->wait_ms(ms); }
  uint64_t now_ns() override { return inner_->now_ns(); }
  bool release() override { return inner_->release(); }
  bool release_through(uint8_t pattern, unsigned ms) override {
    return inner_->release_through(pattern, ms);
  }
  void fault_release_through(uint8_t pattern, unsigned ms) override {
    inner_->fault_release_through(pattern, ms);
  }
  bool close() override { return inner_->close(); }
  const std::string& failure() const override { return inner_->failure(); }
  bool has_vpp_line() const override { return inner_->has_vpp_line(); }
  std::vector<KeptFile> kept_files() const override { return inner_->kept_files(); }
  RunTicket run(const PortStep* steps, size_t count, uint8_t* samples) override {
    return inner_->run(steps, count, samples);
  }
  bool landed(RunTicket ticket) override { return inner_->landed(ticket); }
  void collect() override { inner_->collect(); }

 protected:
  Port& inner() { return *inner_; }

 private:
  std::unique_ptr<Port> inner_;
};

}  // namespace fernwick
