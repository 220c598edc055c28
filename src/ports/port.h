// The programmer's port: the one small interface that every backend (ppdev,
// the simulated programmer, and the trace that wraps either) implements and
// that the link layer alone talks to. Backends live in one folder each below
// this one; ports/factory.h alone knows them all.
//
//   set_lines(p)   pattern p (bit n = line n of ports/lines.h) stands on the
//                  pins, mapped as the backend's wiring says, before anything
//                  that depends on it: the next sample and every wait.
//   read_status()  a sample of the input, in the BIOS status form of
//                  ports/lines.h, taken after every earlier pattern stands.
//   wait_ms(n)     at least n ms after the last pattern stood, on the port's
//                  own clock (real or virtual); a pending break is acted on
//                  at least once a millisecond.
//   now_ns()       the port's clock, for time stamps in a trace.
//   drop_lines()   one last attempt to put 0x00 on the pins, for the way out
//                  after a failure: it never reports a failure and never
//                  waits on a break.
//   close()        last words before the process ends: the simulator saves
//                  its chip file here, the trace completes its file. A port
//                  that wraps another (the trace) finishes its own work
//                  first and then closes the port inside it. False when the
//                  run's result was lost there (the simulator could not save
//                  its chip file, and has said so on standard error); the
//                  run then ends with a failure. The port is not used
//                  afterwards, and calling it again does nothing.
//
// Opening a port either gives a working port or a PortOpenError, before the
// chip is powered. A port that fails after it was opened (the node vanished,
// a cable was pulled) reports it through port_failed(), which ends the run
// and does not return; none of the calls above returns an error. After a
// failure the run's way out calls only drop_lines() and close() on that port,
// neither of which reports again.
#pragma once

#include <cstdint>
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

class Port {
 public:
  virtual ~Port() = default;
  virtual void set_lines(uint8_t pattern) = 0;
  virtual uint8_t read_status() = 0;
  virtual void wait_ms(unsigned ms) = 0;
  virtual uint64_t now_ns() = 0;
  virtual void drop_lines() = 0;
  virtual bool close() { return true; }
};

// Called by a backend whose port failed after it was opened. The handler that
// run control installs prints the error and ends the run through its way
// out; it does not return. Without a handler (or should one return), the
// process aborts.
using PortFailureHandler = void (*)(const std::string& reason);
void set_port_failure_handler(PortFailureHandler handler);
[[noreturn]] void port_failed(const std::string& reason);

}  // namespace fernwick
