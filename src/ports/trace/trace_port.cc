#include "ports/trace/trace_port.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "platform/path.h"
#include "platform/printable.h"
#include "platform/signals.h"
#include "ports/lines.h"

namespace fernwick {

namespace {

// One VCD wire per traced signal. The identifiers are single printable
// characters, as the format allows.
struct Wire {
  const char* name;
  char id;
  uint8_t mask;  // line bit in the pattern; 0 for ACK
};
constexpr Wire WIRES[] = {
    {"LINE_DATA", '!', LINE_DATA},   {"LINE_CLOCK", '"', LINE_CLOCK}, {"LINE_READ", '#', LINE_READ},
    {"LINE_RESET", '$', LINE_RESET}, {"LINE_POWER", '%', LINE_POWER}, {"ACK", '&', 0},
    {"LINE_VPP", '\'', LINE_VPP},
};
constexpr int ACK_WIRE = 5;
constexpr int VPP_WIRE = 6;

// Every step reaches the inner port as a step of a run (set_lines and
// read_status as themselves), one at a time, so the port's clock tells when
// each one stood; a batching port batches them all the same. Steps wait
// here only until their samples have landed, and are written to the file in
// order as the run goes: what is held stays within what the port holds.
class TracePort : public ForwardingPort {
 public:
  TracePort(std::unique_ptr<Port> inner, FILE* file, std::string path)
      : ForwardingPort(std::move(inner)),
        file_(file),
        path_(std::move(path)),
        start_ns_(this->inner().now_ns()) {
    // LINE_VPP only where the port has it, after the other lines.
    outputs_ = {0, 1, 2, 3, 4};
    if (this->inner().has_vpp_line()) outputs_.push_back(VPP_WIRE);
    write_header();
  }
  ~TracePort() override { finish(); }
  TracePort(const TracePort&) = delete;
  TracePort& operator=(const TracePort&) = delete;

  void set_lines(uint8_t pattern) override {
    inner().set_lines(pattern);
    last_ = pattern;
    hold(PortStep::put(pattern), 0, nullptr).stamp = inner().now_ns();
    write_landed();
  }
  uint8_t read_status() override {
    const uint8_t status = inner().read_status();
    Held& held = hold(PortStep::take(), 0, nullptr);
    held.stamp = inner().now_ns();
    held.sample = status;
    write_landed();
    return status;
  }
  RunTicket run(const PortStep* steps, size_t count, uint8_t* samples) override {
    RunTicket ticket = 0;
    size_t taken = 0;
    for (size_t i = 0; i < count; ++i) {
      uint8_t* out = steps[i].sample && samples ? &samples[taken] : nullptr;
      taken += steps[i].sample;
      if (!steps[i].sample) last_ = steps[i].pattern;
      Held& held = hold(steps[i], 0, out);
      held.ticket = ticket = inner().run(&steps[i], 1, steps[i].sample ? &held.sample : nullptr);
      held.stamp = inner().now_ns();
    }
    write_landed();
    if (held_.size() > MAX_HELD) collect();
    return ticket;
  }
  bool landed(RunTicket ticket) override {
    write_landed();
    return inner().landed(ticket);
  }
  void collect() override {
    inner().collect();
    write_landed();
  }
  bool wait_ms(unsigned ms) override {
    const bool whole = inner().wait_ms(ms);
    write_landed();
    return whole;
  }
  // What is held goes to the file as it was given; the release takes the
  // place of what had not landed. VPP's drop before it, where the port
  // has a VPP line, goes through here so the trace shows it; after a break
  // a batching port drops it itself, unseen.
  bool release() override {
    if (const uint8_t drop = vpp_drop_before(last_, 0x00); drop != 0 && !signal_recorded()) {
      set_lines(drop);
    }
    write_held();
    const bool released = inner().release();
    last_ = 0x00;
    const uint64_t now = inner().now_ns();
    for (int w : outputs_) change(w, '0', now);
    stamped_ = false;
    return released;
  }
  // The pattern on the way is drawn for the hold the port gave it, which
  // ends when 0x00 stands.
  bool release_through(uint8_t pattern, unsigned ms) override {
    if (ms == 0) return release();
    if (const uint8_t drop = vpp_drop_before(last_, pattern); drop != 0 && !signal_recorded()) {
      set_lines(drop);
    }
    write_held();
    const bool released = inner().release_through(pattern, ms);
    last_ = 0x00;
    const uint64_t now = inner().now_ns();
    const uint64_t hold_ns = uint64_t{ms} * 1000000;
    const uint64_t from = now > start_ns_ + hold_ns ? now - hold_ns : start_ns_;
    for (int w : outputs_) change(w, (pattern & WIRES[w].mask) ? '1' : '0', from);
    stamped_ = false;
    for (int w : outputs_) change(w, '0', now);
    stamped_ = false;
    return released;
  }
  // The trace file first, then the port inside; once.
  bool close() override {
    if (closed_) return true;
    closed_ = true;
    if (file_ && !held_.empty()) inner().collect();
    finish();
    return inner().close();
  }

 private:
  // One step on its way to the file.
  struct Held {
    PortStep step;
    uint8_t sample;  // the level taken, once landed
    uint8_t* out;    // the caller's place for it, or null
    RunTicket ticket;
    uint64_t stamp;
  };
  // Steps held before the trace waits for their samples: a port that
  // batches far ahead must not make the trace grow without bound.
  static constexpr size_t MAX_HELD = 1 << 16;

  Held& hold(PortStep step, RunTicket ticket, uint8_t* out) {
    return held_.emplace_back(Held{step, 0, out, ticket, 0});
  }
  void write_header();
  // Writes the held steps whose samples are in place, in order.
  void write_landed() {
    while (!held_.empty() && inner().landed(held_.front().ticket)) {
      write(held_.front());
      held_.pop_front();
    }
  }
  // Writes every held step, with the samples as they stand.
  void write_held() {
    for (const Held& held : held_) write(held);
    held_.clear();
  }
  void write(const Held& held);
  void change(int wire, char value, uint64_t stamp);
  void finish();
  // Once a signal has come the run is on its way out, and a FIFO whose
  // reader stopped reading must not hold it up: what the file does not take
  // at once fails, and the trace is incomplete.
  void stop_waiting_once_signalled() {
    if (waits_ && signal_recorded()) {
      waits_ = false;
      const int fd = fileno(file_);
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
  }
  // Notes the first failed write; the trace is not written any further.
  void check(int result) {
    if (result < 0 && error_ == 0) error_ = errno ? errno : EIO;
  }

  FILE* file_;
  std::string path_;
  int error_ = 0;      // errno of the first failed write
  bool waits_ = true;  // writes may wait for the file
  uint64_t start_ns_;
  uint64_t written_ns_ = 0;  // the last time stamp in the file
  std::deque<Held> held_;
  bool stamped_ = false;  // this step's time stamp is written
  bool closed_ = false;
  std::vector<int> outputs_;  // the WIRES of the output lines
  uint8_t last_ = 0;          // the last pattern given
  char values_[7] = {'0', '0', '0', '0', '0', 'x', '0'};
};

void TracePort::write_header() {
  check(
      std::fputs("$version fernwick $end\n"
                 "$timescale 1ns $end\n"
                 "$scope module programmer $end\n",
                 file_));
  std::vector<int> wires = outputs_;
  wires.push_back(ACK_WIRE);
  for (int w : wires) {
    check(std::fprintf(file_, "$var wire 1 %c %s $end\n", WIRES[w].id, WIRES[w].name));
  }
  check(std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file_));
  for (int w : wires) check(std::fprintf(file_, "%c%c\n", values_[w], WIRES[w].id));
  check(std::fputs("$end\n", file_));
}

// One step: its lines, or the level of nAck it took; and the sample to
// the caller's place.
void TracePort::write(const Held& held) {
  if (held.step.sample) {
    // The nAck pin as it stands on the port: the BIOS form has it inverted.
    change(ACK_WIRE, (held.sample & STATUS_ACK) ? '0' : '1', held.stamp);
    if (held.out) *held.out = held.sample;
  } else {
    for (int w : outputs_) change(w, (held.step.pattern & WIRES[w].mask) ? '1' : '0', held.stamp);
  }
  stamped_ = false;
}

void TracePort::change(int wire, char value, uint64_t stamp) {
  if (!file_ || values_[wire] == value) return;
  values_[wire] = value;
  if (error_ != 0) return;
  stop_waiting_once_signalled();
  if (!stamped_) {
    // The changes of one step share a time stamp; each step gets a time of
    // its own, so no change hides behind a later one.
    const uint64_t now = stamp - start_ns_;
    written_ns_ = now > written_ns_ ? now : written_ns_ + 1;
    check(std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(written_ns_)));
    stamped_ = true;
  }
  check(std::fprintf(file_, "%c%c\n", value, WIRES[wire].id));
}

void TracePort::finish() {
  if (!file_) return;
  write_held();
  // A closing time stamp, so viewers show the last state for as long as it stood.
  // At least 1 us after the last change: a sampling reader such as sigrok
  // drops a change that no later time stamp follows.
  const uint64_t now = inner().now_ns() - start_ns_;
  const uint64_t end = now > written_ns_ + 1000 ? now : written_ns_ + 1000;
  stop_waiting_once_signalled();
  if (error_ == 0) check(std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(end)));
  if (error_ == 0) check(std::fflush(file_) == 0 ? 0 : -1);
  check(std::fclose(file_) == 0 ? 0 : -1);
  file_ = nullptr;
  // The run's result is the chip's, not the trace's: this is said on standard
  // error and changes no exit status.
  if (error_ != 0) {
    std::fprintf(stderr, "\aError: The trace file (%s) is incomplete: %s!\n",
                 printable(path_).c_str(), system_text(error_).c_str());
  }
}

std::string conflict_with(const FileIdentity& trace, const std::vector<OwnFile>& own_files) {
  for (const OwnFile& own : own_files) {
    if (own.identity == trace) return own.reason;
  }
  return "";
}

}  // namespace

std::string trace_file_conflict(const std::string& path, const std::vector<OwnFile>& own_files) {
  FileIdentity identity;
  if (!identify_file(path, identity)) return "";
  return conflict_with(identity, own_files);
}

std::unique_ptr<Port> open_trace_port(std::unique_ptr<Port> inner, const std::string& path,
                                      const std::vector<OwnFile>& own_files, std::string& error) {
  error = trace_file_conflict(path, own_files);
  if (!error.empty()) return nullptr;
  // A new file is made where the name leads nowhere yet, also at the end of
  // a symbolic link to nothing, as the output files are: the kernel follows
  // the link (with its own checks), and where it leads was found above to
  // be none of the run's files. An existing file is not truncated yet: the
  // name may have come to lead to one of the run's files since it was
  // looked up, and the open file is what counts.
  constexpr int FLAGS = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), FLAGS | O_CREAT | O_EXCL, 0666);
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), FLAGS);
  if (struct stat link;
      fd < 0 && errno == ENOENT && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    fd = ::open(path.c_str(), FLAGS | O_CREAT, 0666);
  }
  if (fd < 0) {
    error = system_text(errno);
    return nullptr;
  }
  FileIdentity identity;
  struct stat st;
  if (identify_open_file(fd, identity)) error = conflict_with(identity, own_files);
  if (error.empty() && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    error = system_text(errno);
  }
  // Written in the ordinary way from here: a reader of a FIFO is waited for.
  const int flags = fcntl(fd, F_GETFL);
  if (error.empty() && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    error = system_text(errno);
  }
  FILE* file = error.empty() ? fdopen(fd, "w") : nullptr;
  if (!file) {
    if (error.empty()) error = system_text(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<TracePort>(std::move(inner), file, path);
}

}  // namespace fernwick
