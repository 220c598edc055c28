#include "standin_socket.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image/memory_image.h"
#include "ports/lines.h"
#include "ports/sim/chip.h"
#include "standin_common.h"

namespace {

using fernwick::Chip;

// The programmer switches VPP with a line of its own.
bool vpp_line_ = false;
using fernwick::memory_image;

// The chip STANDIN_SOCKET_CHIP names (a row of chips/chips.h), or the
// simulator's default PIC16F84. A new chip of a row with a factory
// calibration takes STANDIN_SOCKET_OSCCAL (hexadecimal) and
// STANDIN_SOCKET_BANDGAP (0 to 3) as the simulator's osccal= and bandgap=.
fernwick::ChipConfig socket_chip() {
  fernwick::ChipConfig config;
  if (const char* name = std::getenv("STANDIN_SOCKET_CHIP"))
    config.row = fernwick::chip_by_name(name);
  if (const char* osccal = std::getenv("STANDIN_SOCKET_OSCCAL"))
    config.osccal = static_cast<uint16_t>(std::strtoul(osccal, nullptr, 16) & 0x3FFF);
  if (const char* bandgap = std::getenv("STANDIN_SOCKET_BANDGAP"))
    config.bandgap = static_cast<uint16_t>(std::strtoul(bandgap, nullptr, 10) & 3);
  config.vpp_line = vpp_line_;
  return config;
}

struct Socket {
  std::string path;
  Chip chip{socket_chip()};
  uint64_t last_ns = 0;
  uint64_t saved_changes = 0;  // chip.changes() when the file was last written
  bool said_damaged = false;
};

// STANDIN_SOCKET_RB7=high (or low): the wire that reads RB7 is stuck at that
// level, whatever the chip or the programmer drives (a broken read line);
// -1 when it is not set.
int stuck_rb7() {
  static const int level = [] {
    const char* value = std::getenv("STANDIN_SOCKET_RB7");
    if (value == nullptr) return -1;
    const std::string v = value;
    return v == "high" ? 1 : v == "low" ? 0 : -1;
  }();
  return level;
}

std::unique_ptr<Socket> socket_;

// The lines last driven, and since when; and the patterns before them.
unsigned pattern_ = 0;
uint64_t changed_ns_ = 0;
constexpr size_t HISTORY = 64;
std::vector<unsigned> history_;

uint64_t now_ns() {
  return standin_clock_ns();
}

// Lets the time since the last call pass on the chip, on the stand-in's
// clock (tests/standins/standin_clock.c).
void catch_up() {
  const uint64_t now = now_ns();
  if (now > socket_->last_ns) socket_->chip.advance_ns(now - socket_->last_ns);
  socket_->last_ns = now;
}

template <typename F>
void for_each_cell(memory_image& image, F f) {
  const fernwick::AddressMap map = socket_->chip.file_map();
  for (int i = 0; i < map.program.words; ++i)
    f(map.program.device_base + i, image.program_memory[i]);
  for (int i = 0; i < map.config.words; ++i) f(map.config.device_base + i, image.config_memory[i]);
  for (int i = 0; i < map.data.words; ++i) f(map.data.device_base + i, image.data_memory[i]);
}

}  // namespace

extern "C" void standin_socket_vpp_line(int wired) {
  vpp_line_ = wired != 0;
}

extern "C" int standin_socket_open(const char* path) {
  if (socket_) return 0;
  socket_ = std::make_unique<Socket>();
  socket_->path = path;
  socket_->last_ns = now_ns();
  FILE* in = std::fopen(path, "r");
  if (!in) return 0;  // a blank chip
  memory_image image;
  fernwick::fill_blank(image);
  for (auto& d : image.data_memory) d = 0xFF;
  bool ok = true;
  for_each_cell(image, [&](int address, uint16_t& value) {
    unsigned a = 0, v = 0;
    if (ok && (std::fscanf(in, "%4x %4x\n", &a, &v) != 2 || a != static_cast<unsigned>(address)))
      ok = false;
    if (ok) value = static_cast<uint16_t>(v);
  });
  std::fclose(in);
  if (!ok) return -1;
  socket_->chip.load(image);
  return 0;
}

// A cycle that completed and changed the chip is in its file at once, as
// in a real chip whatever becomes of the process that drives it.
void keep() {
  if (socket_->chip.changes() == socket_->saved_changes) return;
  socket_->saved_changes = socket_->chip.changes();
  standin_socket_save();
}

extern "C" void standin_socket_lines(unsigned lines) {
  if (!socket_) return;
  catch_up();
  socket_->chip.set_lines(static_cast<uint8_t>(lines));
  if (socket_->chip.damaged_in_run() && !socket_->said_damaged) {
    socket_->said_damaged = true;
    std::fprintf(stderr,
                 "Socket: the PIC%s in %s has had about 13 V on its MCLR, which takes at most "
                 "about 9 V.\n",
                 socket_->chip.row().name, socket_->path.c_str());
  }
  keep();
}

extern "C" int standin_socket_rb7(void) {
  if (!socket_) return 1;
  catch_up();
  keep();
  if (stuck_rb7() >= 0) return stuck_rb7();
  return (socket_->chip.read_status() & fernwick::STATUS_ACK) == 0;
}

extern "C" void standin_socket_save(void) {
  if (!socket_) return;
  catch_up();
  memory_image image = socket_->chip.contents();
  const std::string temporary = socket_->path + ".new";
  FILE* out = std::fopen(temporary.c_str(), "w");
  if (!out) return;
  // "AAAA VVVV\n" a cell, formatted here rather than by a printf a line:
  // the file is written after every cycle, 8000 and more lines at a time.
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  for_each_cell(image, [&](int address, uint16_t& value) {
    for (const unsigned word : {static_cast<unsigned>(address), unsigned{value}}) {
      for (int shift = 12; shift >= 0; shift -= 4) text += DIGITS[(word >> shift) & 0xF];
      text += ' ';
    }
    text.back() = '\n';
  });
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) == 0 && written) std::rename(temporary.c_str(), socket_->path.c_str());
  socket_->saved_changes = socket_->chip.changes();
}

extern "C" int standin_socket_drive(unsigned lines, const char* path) {
  if (lines != pattern_ || changed_ns_ == 0) {
    changed_ns_ = now_ns();
    pattern_ = lines;
    if (history_.size() == HISTORY) history_.erase(history_.begin());
    history_.push_back(lines);
  }
  if (path == nullptr) return 0;
  if (standin_socket_open(path) != 0) return -1;
  standin_socket_lines(lines);
  return 0;
}

extern "C" unsigned standin_socket_pattern(void) {
  return pattern_;
}

extern "C" unsigned long long standin_socket_changed_ns(void) {
  return changed_ns_;
}

extern "C" int standin_socket_history(unsigned* out, int max) {
  const size_t n = std::min(history_.size(), static_cast<size_t>(max));
  std::copy(history_.end() - static_cast<long>(n), history_.end(), out);
  return static_cast<int>(n);
}

extern "C" int standin_socket_input(const char* path) {
  if (path != nullptr) return standin_socket_rb7();
  if (stuck_rb7() >= 0) return stuck_rb7();
  return (pattern_ & (fernwick::LINE_DATA | fernwick::LINE_READ)) != 0;
}
