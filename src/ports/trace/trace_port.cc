#include "ports/trace/trace_port.h"

#include <errno.h>

#include "platform/path.h"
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
};
constexpr int ACK_WIRE = 5;

class TracePort : public Port {
 public:
  TracePort(std::unique_ptr<Port> inner, FILE* file, std::string path)
      : inner_(std::move(inner)), file_(file), path_(std::move(path)), start_ns_(inner_->now_ns()) {
    write_header();
  }
  ~TracePort() override { finish(); }
  TracePort(const TracePort&) = delete;
  TracePort& operator=(const TracePort&) = delete;

  void set_lines(uint8_t pattern) override {
    inner_->set_lines(pattern);
    stamped_ = false;
    for (int i = 0; i < ACK_WIRE; ++i) change(i, (pattern & WIRES[i].mask) ? '1' : '0');
  }
  uint8_t read_status() override {
    const uint8_t status = inner_->read_status();
    stamped_ = false;
    // The nAck pin as it stands on the port: the BIOS form has it inverted.
    change(ACK_WIRE, (status & STATUS_ACK) ? '0' : '1');
    return status;
  }
  void wait_ms(unsigned ms) override { inner_->wait_ms(ms); }
  void drop_lines() override {
    inner_->drop_lines();
    stamped_ = false;
    for (int i = 0; i < ACK_WIRE; ++i) change(i, '0');
  }
  uint64_t now_ns() override { return inner_->now_ns(); }
  // The trace file first, then the port inside; once.
  void close() override {
    if (closed_) return;
    closed_ = true;
    finish();
    inner_->close();
  }

 private:
  void write_header();
  void change(int wire, char value);
  void finish();
  // Notes the first failed write; the trace is not written any further.
  void check(int result) {
    if (result < 0 && error_ == 0) error_ = errno ? errno : EIO;
  }

  std::unique_ptr<Port> inner_;
  FILE* file_;
  std::string path_;
  int error_ = 0;  // errno of the first failed write
  uint64_t start_ns_;
  uint64_t written_ns_ = 0;  // the last time stamp in the file
  bool stamped_ = false;     // this port call's time stamp is written
  bool closed_ = false;
  char values_[6] = {'0', '0', '0', '0', '0', 'x'};
};

void TracePort::write_header() {
  check(
      std::fputs("$version fernwick $end\n"
                 "$timescale 1ns $end\n"
                 "$scope module programmer $end\n",
                 file_));
  for (const Wire& w : WIRES) check(std::fprintf(file_, "$var wire 1 %c %s $end\n", w.id, w.name));
  check(std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file_));
  for (int i = 0; i < 6; ++i) check(std::fprintf(file_, "%c%c\n", values_[i], WIRES[i].id));
  check(std::fputs("$end\n", file_));
}

void TracePort::change(int wire, char value) {
  if (!file_ || values_[wire] == value) return;
  values_[wire] = value;
  if (error_ != 0) return;
  if (!stamped_) {
    // The changes of one port call share a time stamp; each call gets a time
    // of its own, so no change hides behind a later one.
    const uint64_t now = inner_->now_ns() - start_ns_;
    written_ns_ = now > written_ns_ ? now : written_ns_ + 1;
    check(std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(written_ns_)));
    stamped_ = true;
  }
  check(std::fprintf(file_, "%c%c\n", value, WIRES[wire].id));
}

void TracePort::finish() {
  if (!file_) return;
  // A closing time stamp, so viewers show the last state for as long as it stood.
  // At least 1 us after the last change: a sampling reader such as sigrok
  // drops a change that no later time stamp follows.
  const uint64_t now = inner_->now_ns() - start_ns_;
  const uint64_t end = now > written_ns_ + 1000 ? now : written_ns_ + 1000;
  if (error_ == 0) check(std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(end)));
  if (error_ == 0) check(std::fflush(file_) == 0 ? 0 : -1);
  check(std::fclose(file_) == 0 ? 0 : -1);
  file_ = nullptr;
  // The run's result is the chip's, not the trace's: this is said on standard
  // error and changes no exit status.
  if (error_ != 0) {
    std::fprintf(stderr, "\aError: The trace file (%s) is incomplete: %s!\n", path_.c_str(),
                 system_text(error_).c_str());
  }
}

}  // namespace

std::unique_ptr<Port> open_trace_port(std::unique_ptr<Port> inner, const std::string& path,
                                      std::string& error) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = system_text(errno);
    return nullptr;
  }
  return std::make_unique<TracePort>(std::move(inner), file, path);
}

}  // namespace fernwick
