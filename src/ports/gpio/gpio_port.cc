#include "ports/gpio/gpio_port.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/ioctl.h"
#include "platform/path.h"
#include "platform/signals.h"
#include "ports/access_hint.h"
#include "ports/options.h"
#include "ports/pattern_delay.h"
#include "ports/pin_map.h"

namespace fernwick {

namespace {

constexpr const char* CONSUMER = "fernwick";
constexpr std::string_view CHIP_PREFIX = "gpiochip";

// "gpiochip" followed by digits only.
bool is_chip_name(std::string_view name) {
  if (name.substr(0, CHIP_PREFIX.size()) != CHIP_PREFIX || name.size() == CHIP_PREFIX.size()) {
    return false;
  }
  return name.find_first_not_of("0123456789", CHIP_PREFIX.size()) == std::string_view::npos;
}

// The chips in /dev, in the order of their numbers.
std::vector<std::string> chip_nodes() {
  std::vector<std::string> names;
  if (DIR* dir = opendir("/dev")) {
    while (const dirent* entry = readdir(dir)) {
      if (is_chip_name(entry->d_name)) names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

bool chip_label(const std::string& path, std::string& label) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  gpiochip_info info{};
  const bool ok = ioctl_retry(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0;
  ::close(fd);
  if (ok) label.assign(info.label, strnlen(info.label, sizeof info.label));
  return ok;
}

std::string chips_hint(const std::string& variable) {
  const std::vector<std::string> names = chip_nodes();
  if (names.empty()) {
    return "Hint: this machine has no GPIO chip (no /dev/gpiochipN); " + sim_hint(variable) + ".";
  }
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ", ";
    list += name;
    std::string label;
    if (chip_label("/dev/" + name, label) && !label.empty()) list += " (" + label + ")";
  }
  return "Hint: the GPIO chips here are " + list + "; name one of them in " + variable + ".";
}

struct GpioOptions {
  std::string chip;
  PinOptions pins;
  uint64_t delay_ns = 0;
};

// The chip, then the pin map and "delay=US". All that can be told of the
// map without the chip is checked here, so a mistyped map shows as such on
// any machine.
bool take_options(PortSetting& setting, GpioOptions& options, PortOpenError& error) {
  options.chip = setting.path();
  options.pins.device_word = "chip";
  if (!take_delay_option(setting, options.delay_ns, error.reason) ||
      !take_pin_options(setting, options.pins, error.reason) ||
      !setting.nothing_left(error.reason, error.hint)) {
    return false;
  }
  if (options.chip.empty()) {
    error.reason = "no GPIO chip given";
    return false;
  }
  // Only `read` may be left out, and only where the chip shows that input
  // and data share a line; and `vpp`, on a programmer that switches VPP
  // with power.
  for (unsigned line = 0; line < MAP_LINES; ++line) {
    if (line == MAP_READ || map_line_optional(line) || options.pins.lines[line].given) continue;
    error.reason = no_pin_error(line, options.pins);
    return false;
  }
  return check_pin_texts(options.pins, true, error.reason);
}

// An open chip and what it says of its lines.
class ChipNode : public PinResolver {
 public:
  ChipNode(int fd, const gpiochip_info& info) : fd_(fd), info_(info) {}
  ~ChipNode() override {
    if (fd_ >= 0) ::close(fd_);
  }
  ChipNode(const ChipNode&) = delete;
  ChipNode& operator=(const ChipNode&) = delete;

  int fd() const { return fd_; }
  std::string name() const {
    return std::string(info_.name, strnlen(info_.name, GPIO_MAX_NAME_SIZE));
  }

  bool line_info(unsigned offset, gpio_v2_line_info& info) const {
    info = {};
    info.offset = offset;
    return ioctl_retry(fd_, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0;
  }

  // A line offset in decimal, or a line's name as the chip gives it.
  std::optional<Pin> find(std::string_view text) const override {
    if (const std::optional<unsigned> offset = pin_number(text)) {
      if (*offset < info_.lines) return Pin{*offset, true, true, true};
      return std::nullopt;
    }
    for (unsigned offset = 0; offset < info_.lines; ++offset) {
      gpio_v2_line_info info;
      if (!line_info(offset, info)) continue;
      if (text == std::string_view(info.name, strnlen(info.name, GPIO_MAX_NAME_SIZE))) {
        return Pin{offset, true, true, true};
      }
    }
    return std::nullopt;
  }
  std::string owner() const override { return name(); }
  std::string accepted(bool) const override {
    return "a line offset 0-" + std::to_string(info_.lines == 0 ? 0 : info_.lines - 1) +
           " or a line name such as GPIO17, as gpioinfo lists them";
  }

  // Why `offset` cannot be requested, or empty when it is free.
  std::string holder(unsigned offset) const {
    gpio_v2_line_info info;
    if (!line_info(offset, info) || !(info.flags & GPIO_V2_LINE_FLAG_USED)) return "";
    const std::string consumer(info.consumer, strnlen(info.consumer, GPIO_MAX_NAME_SIZE));
    if (consumer == CONSUMER) return PORT_IN_USE;
    if (consumer.empty()) return "line " + std::to_string(offset) + " is in use";
    return "line " + std::to_string(offset) + " is used by " + consumer;
  }

 private:
  int fd_;
  gpiochip_info info_;
};

// One request of `offsets`: outputs at `values` (bit i for offsets[i]), or
// inputs. The request's descriptor, or -1 with errno set.
int request_lines(int chip_fd, const std::vector<unsigned>& offsets, bool output, uint64_t values) {
  gpio_v2_line_request request{};
  for (size_t i = 0; i < offsets.size(); ++i) request.offsets[i] = offsets[i];
  request.num_lines = static_cast<uint32_t>(offsets.size());
  std::strncpy(request.consumer, CONSUMER, sizeof request.consumer - 1);
  request.config.flags = output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
  if (output) {
    request.config.num_attrs = 1;
    request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    request.config.attrs[0].attr.values = values;
    request.config.attrs[0].mask = (uint64_t{1} << offsets.size()) - 1;
  }
  if (ioctl_retry(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request) != 0) return -1;
  return request.fd;
}

class GpioPort : public Port {
 public:
  // `outputs`: the request of the output lines, `out_lines` the map's output
  // line of each of its lines in order; `input`: the input's request, data's
  // own when the map shares it.
  GpioPort(const PinMap& map, int outputs, const std::vector<unsigned>& out_lines, int input,
           uint64_t delay_ns)
      : map_(map), outputs_(outputs), input_(input), delay_(delay_ns) {
    out_mask_ = (uint64_t{1} << out_lines.size()) - 1;
    for (unsigned pattern = 0; pattern < LINE_PATTERNS; ++pattern) {
      uint64_t bits = 0;
      for (size_t i = 0; i < out_lines.size(); ++i) {
        if (map.level(out_lines[i], static_cast<uint8_t>(pattern))) bits |= uint64_t{1} << i;
      }
      out_bits_[pattern] = bits;
    }
    shared_ = map.input_on_data();
    data_level_ = shared_ && map.level(MAP_DATA, 0);
    // Should the process fault, the output lines get the every-line-off
    // pattern (power and reset are among them).
    off_values_.bits = out_bits_[0];
    off_values_.mask = out_mask_;
    fault_release_ = {outputs_, GPIO_V2_LINE_SET_VALUES_IOCTL, &off_values_};
    if (outputs_ >= 0) set_fault_release(&fault_release_, 1);
  }
  ~GpioPort() override { close(); }

  void set_lines(uint8_t pattern) override {
    if (outputs_ < 0 || !failure().empty()) return;
    delay_.before_change();
    const bool ok = put(pattern & LINE_ALL);
    last_ = pattern;
    delay_.changed();
    if (!ok) fail();
  }

  uint8_t read_status() override {
    if (input_ < 0 || !failure().empty()) return map_.status(true);
    gpio_v2_line_values values{};
    values.mask = 1;
    if (ioctl_retry(input_, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) {
      fail();
      return map_.status(true);
    }
    return map_.status((values.bits & 1) != 0);
  }

  bool wait_ms(unsigned ms) override { return wait_ms_realtime(ms) && failure().empty(); }
  uint64_t now_ns() override { return monotonic_ns(); }
  bool has_vpp_line() const override { return map_.has_vpp(); }

  // After a failure one more attempt, as the lines' own put makes it.
  bool release() override {
    if (outputs_ < 0) return false;
    if (failure().empty()) {
      if (const uint8_t drop = vpp_drop_before(last_, 0x00)) set_lines(drop);
      set_lines(0x00);
      return failure().empty();
    }
    return put(0x00);
  }
  // A failed port whose writes still go (its input failed) gets the pattern
  // for its hold, then 0x00.
  bool release_through(uint8_t pattern, unsigned ms) override {
    if (outputs_ < 0) return false;
    if (failure().empty()) return Port::release_through(pattern, ms);
    if (ms > 0 && put(pattern & LINE_ALL)) stand_until_ns(monotonic_ns() + uint64_t{ms} * 1000000);
    return put(0x00);
  }
  // The fault release puts the pattern's values first.
  void fault_release_through(uint8_t pattern, unsigned ms) override {
    if (outputs_ < 0) return;
    step_values_.bits = out_bits_[pattern & LINE_ALL];
    step_values_.mask = out_mask_;
    stepped_[0] = {outputs_, GPIO_V2_LINE_SET_VALUES_IOCTL, &step_values_, ms};
    stepped_[1] = fault_release_;
    set_fault_release(stepped_, 2);
  }

  // The requests are released: the kernel keeps the lines or makes them
  // inputs, as its driver does.
  bool close() override {
    set_fault_release(nullptr, 0);
    for (int* fd : {&outputs_, &input_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    return true;
  }

 private:
  // The output lines at once; data's own line, when it is shared with the
  // input, is let go before the others change and driven again after them,
  // so the chip and the host never drive RB7 against each other on a change.
  bool put(unsigned pattern) {
    const bool release = shared_ && (pattern & LINE_READ) != 0;
    if (release && !data_input_ && !set_data_direction(false)) return false;
    gpio_v2_line_values values{};
    values.bits = out_bits_[pattern];
    values.mask = out_mask_;
    if (ioctl_retry(outputs_, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) != 0) return false;
    if (!shared_ || release) return true;
    const bool level = map_.level(MAP_DATA, static_cast<uint8_t>(pattern));
    if (data_input_) return set_data_direction(true, level);
    if (level == data_level_) return true;
    gpio_v2_line_values data{};
    data.bits = level ? 1 : 0;
    data.mask = 1;
    if (ioctl_retry(input_, GPIO_V2_LINE_SET_VALUES_IOCTL, &data) != 0) return false;
    data_level_ = level;
    return true;
  }

  bool set_data_direction(bool output, bool level = false) {
    gpio_v2_line_config config{};
    config.flags = output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
    if (output) {
      config.num_attrs = 1;
      config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
      config.attrs[0].attr.values = level ? 1 : 0;
      config.attrs[0].mask = 1;
    }
    if (ioctl_retry(input_, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) != 0) return false;
    data_input_ = !output;
    data_level_ = level;
    return true;
  }

  void fail() { note_failure(system_text(errno)); }

  PinMap map_;
  int outputs_;
  int input_;
  PatternDelay delay_;
  uint64_t out_bits_[LINE_PATTERNS] = {};
  uint8_t last_ = 0;  // the last pattern put
  uint64_t out_mask_ = 0;
  bool shared_ = false;
  bool data_input_ = false;  // the shared data line is an input now
  bool data_level_ = false;  // its level while an output
  gpio_v2_line_values off_values_{};
  FaultRelease fault_release_{};
  gpio_v2_line_values step_values_{};
  FaultRelease stepped_[2] = {};  // through a pattern first
};

// The node of CHIP: a path as given, gpiochipN in /dev, or the chip whose
// label it is. Empty when no chip has that label.
std::string chip_path(const std::string& chip) {
  if (chip.front() == '/') return chip;
  if (is_chip_name(chip)) return "/dev/" + chip;
  for (const std::string& name : chip_nodes()) {
    std::string label;
    if (chip_label("/dev/" + name, label) && label == chip) return "/dev/" + name;
  }
  return "";
}

// Opens the node of CHIP (see chip_path) and reads its chip information:
// the descriptor, or -1 with `error` set and its hint naming `variable`.
int open_chip_node(const std::string& chip, const std::string& variable, gpiochip_info& info,
                   PortOpenError& error) {
  const std::string path = chip_path(chip);
  if (path.empty()) {
    error.reason = "no GPIO chip labelled '" + chip + "'";
    error.hint = chips_hint(variable);
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int error_number = errno;
    error.reason = system_text(error_number);
    if (error_number == EACCES || error_number == EPERM) {
      error.hint = permission_hint(path, NodeKind::kGpio);
    } else if (error_number == ENOENT || error_number == ENODEV || error_number == ENXIO) {
      error.hint = chips_hint(variable);
    }
    return -1;
  }
  info = {};
  if (ioctl_retry(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
    error.reason = system_text(errno);
    error.hint = "Hint: " + path + " is not a GPIO chip node: name a /dev/gpiochipN node in " +
                 variable + ".";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Requests the lines of `map` on `chip` and makes the port of them; null with
// `error` set when a line is held, by this run's kind or another program.
std::unique_ptr<Port> request_port(const ChipNode& chip, const PinMap& map, uint64_t delay_ns,
                                   PortOpenError& error) {
  // The output lines in one request; the input, or data's line when the
  // input shares it, in one of its own.
  std::vector<unsigned> out_lines, out_offsets;
  uint64_t idle = 0;
  for (unsigned line = 0; line < MAP_OUTPUTS; ++line) {
    if (!map.output(line) || (line == MAP_DATA && map.input_on_data())) continue;
    if (map.level(line, 0x00)) idle |= uint64_t{1} << out_lines.size();
    out_lines.push_back(line);
    out_offsets.push_back(map.output(line)->pin.index);
  }
  const unsigned input_offset = map.input().pin.index;

  std::vector<unsigned> all = out_offsets;
  all.push_back(input_offset);
  for (unsigned offset : all) {
    error.reason = chip.holder(offset);
    if (!error.reason.empty()) return nullptr;
  }
  // A line taken between the look above and the request: name its holder.
  auto refused = [&](int error_number) {
    for (unsigned offset : all) {
      if (error_number == EBUSY && error.reason.empty()) error.reason = chip.holder(offset);
    }
    if (error.reason.empty()) error.reason = system_text(error_number);
  };

  const int outputs = request_lines(chip.fd(), out_offsets, true, idle);
  if (outputs < 0) {
    refused(errno);
    return nullptr;
  }
  const bool shared = map.input_on_data();
  const int input =
      request_lines(chip.fd(), {input_offset}, shared, shared && map.level(MAP_DATA, 0x00) ? 1 : 0);
  if (input < 0) {
    refused(errno);
    ::close(outputs);
    return nullptr;
  }
  return std::make_unique<GpioPort>(map, outputs, out_lines, input, delay_ns);
}

}  // namespace

std::unique_ptr<Port> open_gpio_port(PortSetting& setting, PortOpenError& error) {
  error = {};
  GpioOptions options;
  if (!take_options(setting, options, error)) return nullptr;
  gpiochip_info info{};
  const int fd = open_chip_node(options.chip, setting.variable(), info, error);
  if (fd < 0) return nullptr;
  const ChipNode chip(fd, info);
  const std::optional<PinMap> map = resolve_pin_map(options.pins, chip, error.reason);
  if (!map) return nullptr;
  return request_port(chip, *map, options.delay_ns, error);
}

}  // namespace fernwick
