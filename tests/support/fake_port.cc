#include "support/fake_port.h"

#include "platform/signals.h"

namespace fernwick::testing {

namespace {
constexpr uint64_t NS_PER_MS = 1000000;
}

void FakePort::fail_from_now(std::string reason) {
  failing_ = true;
  reason_ = std::move(reason);
}

bool FakePort::begin(char kind, unsigned value) {
  now_ += call_ns_;
  if (wiring) wiring->time(now_);
  calls_.push_back({{kind, value}, now_, failing_, console ? console->size() : 0});
  if (!failing_) return true;
  if (kind != 'c') note_failure(reason_);
  return false;
}

void FakePort::put(uint8_t pattern) {
  lines_ = pattern;
  stood_ns_ = now_;
  if (wiring) wiring->lines(pattern);
}

void FakePort::set_lines(uint8_t pattern) {
  if (begin('w', pattern)) put(pattern);
}

uint8_t FakePort::read_status() {
  if (!begin('r', 0)) return 0x80;
  uint8_t status = 0x80;
  if (next_status_ < statuses.size()) {
    status = statuses[next_status_++];
  } else if (wiring) {
    status = wiring->sample();
  }
  calls_.back().step.value = status;
  return status;
}

bool FakePort::wait_ms(unsigned ms) {
  calls_.push_back({{'t', ms}, now_, failing_, console ? console->size() : 0});
  for (unsigned i = 0; i < ms; ++i) {
    if (break_pending()) return false;
    now_ += NS_PER_MS;
    if (wiring) wiring->time(now_);
  }
  return failure().empty();
}

bool FakePort::release() {
  if (!begin('d', 0)) return false;
  put(0x00);
  return true;
}

bool FakePort::close() {
  begin('c', 0);
  ++closes_;
  return true;
}

std::vector<FakePort::Step> FakePort::steps() const {
  std::vector<Step> steps;
  for (const Call& c : calls_) steps.push_back(c.step);
  return steps;
}

std::vector<unsigned> FakePort::patterns() const {
  std::vector<unsigned> values;
  for (const Call& c : calls_)
    if (c.step.kind == 'w') values.push_back(c.step.value);
  return values;
}

uint8_t idle_wiring_status(uint8_t pattern) {
  const bool rb7 = (pattern & LINE_READ) != 0 || (pattern & LINE_DATA) != 0;
  return bios_status(static_cast<uint8_t>(0x80 | (rb7 ? 0x40 : 0)));
}

RunTicket BatchingPort::run(const PortStep* steps, size_t count, uint8_t* samples) {
  ++runs;
  size_t taken = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* sample = nullptr;
    if (steps[i].sample && samples) {
      sample = &samples[taken++];
      *sample = 0xEE;  // garbage until the step lands
    }
    held_.push_back({steps[i], sample});
    last_ns_ = next_ns;
    next_ns += 2000;
  }
  given_ += count;
  if (lag_ != UINT64_MAX && given_ > lag_) land(given_ - lag_);
  return given_;
}

void BatchingPort::collect() {
  ++collects;
  land(given_);
}

void BatchingPort::land(uint64_t upto) {
  while (landed_ < upto) {
    const Held h = held_.front();
    held_.pop_front();
    if (h.step.sample) {
      const uint8_t status = read_status();
      if (h.sample) *h.sample = status;
    } else {
      set_lines(h.step.pattern);
    }
    ++landed_;
  }
}

}  // namespace fernwick::testing
