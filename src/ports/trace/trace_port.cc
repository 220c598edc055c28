#include "ports/trace/trace_port.h"

#include <errno.h>

#include <cstring>
#include <deque>
#include <vector>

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

// Every step reaches the inner port as a step of a run, so each one comes
// back with the time it stood on the pins; a batching port tells that time
// from its own rate. Runs wait here until their samples are collected, and
// are written to the file in order.
class TracePort : public Port {
 public:
  TracePort(std::unique_ptr<Port> inner, FILE* file)
      : inner_(std::move(inner)), file_(file), start_ns_(inner_->now_ns()) {
    write_header();
  }
  ~TracePort() override { finish(); }
  TracePort(const TracePort&) = delete;
  TracePort& operator=(const TracePort&) = delete;

  void set_lines(uint8_t pattern) override {
    const PortStep step = PortStep::put(pattern);
    run(&step, 1, nullptr, nullptr);
    inner_->flush();
  }
  uint8_t read_status() override {
    const PortStep step = PortStep::take();
    uint8_t status = 0;
    run(&step, 1, &status, nullptr);
    collect();
    return status;
  }
  void run(const PortStep* steps, size_t count, uint8_t* samples, uint64_t* stamps) override {
    Held& held = held_.emplace_back();
    held.steps.assign(steps, steps + count);
    held.stamps.resize(count);
    size_t taken = 0;
    for (size_t i = 0; i < count; ++i) taken += steps[i].sample;
    held.samples.resize(taken);
    held.out = samples;
    inner_->run(steps, count, held.samples.data(), held.stamps.data());
    if (stamps) std::memcpy(stamps, held.stamps.data(), count * sizeof *stamps);
    if (taken == 0 && held_.size() == 1) write_held();
  }
  void collect() override {
    inner_->collect();
    write_held();
  }
  void flush() override { inner_->flush(); }
  void wait_ms(unsigned ms) override { inner_->wait_ms(ms); }
  void drop_lines() override {
    write_held();
    inner_->drop_lines();
    const uint64_t now = inner_->now_ns();
    for (int i = 0; i < ACK_WIRE; ++i) change(i, '0', now);
  }
  uint64_t now_ns() override { return inner_->now_ns(); }
  // The trace file first, then the port inside; once.
  bool close() override {
    if (closed_) return true;
    closed_ = true;
    if (file_ && !held_.empty()) inner_->collect();
    finish();
    return inner_->close();
  }

 private:
  struct Held {
    std::vector<PortStep> steps;
    std::vector<uint8_t> samples;
    std::vector<uint64_t> stamps;
    uint8_t* out;  // the caller's samples, or null
  };

  void write_header();
  void write_held();
  void change(int wire, char value, uint64_t stamp);
  void finish();

  std::unique_ptr<Port> inner_;
  FILE* file_;
  uint64_t start_ns_;
  uint64_t written_ns_ = 0;  // the last time stamp in the file
  std::deque<Held> held_;
  bool closed_ = false;
  bool stamp_written_ = false;  // this step's time stamp is in the file
  char values_[6] = {'0', '0', '0', '0', '0', 'x'};
};

void TracePort::write_header() {
  std::fputs(
      "$version fernwick $end\n"
      "$timescale 1ns $end\n"
      "$scope module programmer $end\n",
      file_);
  for (const Wire& w : WIRES) std::fprintf(file_, "$var wire 1 %c %s $end\n", w.id, w.name);
  std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file_);
  for (int i = 0; i < 6; ++i) std::fprintf(file_, "%c%c\n", values_[i], WIRES[i].id);
  std::fputs("$end\n", file_);
}

// Writes the held runs, with the samples as they stand: after a collect,
// what the port took.
void TracePort::write_held() {
  for (Held& held : held_) {
    size_t taken = 0;
    for (size_t i = 0; i < held.steps.size(); ++i) {
      const PortStep& step = held.steps[i];
      const uint64_t stamp = held.stamps[i];
      if (step.sample) {
        const uint8_t status = held.samples[taken++];
        // The nAck pin as it stands on the port: the BIOS form has it inverted.
        change(ACK_WIRE, (status & STATUS_ACK) ? '0' : '1', stamp);
      } else {
        for (int w = 0; w < ACK_WIRE; ++w) {
          change(w, (step.pattern & WIRES[w].mask) ? '1' : '0', stamp);
        }
      }
      // Each step gets a time of its own, so no change hides behind a later one.
      stamp_written_ = false;
    }
    if (held.out) std::memcpy(held.out, held.samples.data(), held.samples.size());
  }
  held_.clear();
}

void TracePort::change(int wire, char value, uint64_t stamp) {
  if (!file_ || values_[wire] == value) return;
  values_[wire] = value;
  if (!stamp_written_) {
    // The changes of one step share a time stamp.
    const uint64_t now = stamp - start_ns_;
    written_ns_ = now > written_ns_ ? now : written_ns_ + 1;
    std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(written_ns_));
    stamp_written_ = true;
  }
  std::fprintf(file_, "%c%c\n", value, WIRES[wire].id);
}

void TracePort::finish() {
  if (!file_) return;
  write_held();
  // A closing time stamp, so viewers show the last state for as long as it stood.
  // At least 1 us after the last change: a sampling reader such as sigrok
  // drops a change that no later time stamp follows.
  const uint64_t now = inner_->now_ns() - start_ns_;
  const uint64_t end = now > written_ns_ + 1000 ? now : written_ns_ + 1000;
  std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(end));
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace

std::unique_ptr<Port> open_trace_port(std::unique_ptr<Port> inner, const std::string& path,
                                      std::string& error) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = system_text(errno);
    return nullptr;
  }
  return std::make_unique<TracePort>(std::move(inner), file);
}

}  // namespace fernwick
