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
  calls_.push_back({{kind, value}, now_, failing_});
  if (!failing_) return true;
  if (!failed_ && kind != 'd' && kind != 'c') {
    failed_ = true;
    ++failures_reported_;
    port_failed(reason_);
  }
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

void FakePort::wait_ms(unsigned ms) {
  calls_.push_back({{'t', ms}, now_, failing_});
  for (unsigned i = 0; i < ms; ++i) {
    service_point();
    now_ += NS_PER_MS;
    if (wiring) wiring->time(now_);
  }
}

void FakePort::drop_lines() {
  if (begin('d', 0)) put(0x00);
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

void catch_port_failures(PortFailureHandler handler) {
  set_port_failure_handler(handler);
}

}  // namespace fernwick::testing
