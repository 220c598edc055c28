#include "standin_socket.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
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
  // Once the file was written whole by this process: its bytes, the cells'
  // values they show, and the file, open for the cells written over in place.
  std::string text;
  std::vector<uint16_t> cells;
  int fd = -1;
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

namespace {

// "AAAA VVVV\n" a cell, the value at VALUE_AT.
constexpr size_t LINE = 10;
constexpr size_t VALUE_AT = 5;

void put_word(char* at, unsigned word) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  for (int i = 0; i < 4; ++i) at[i] = DIGITS[(word >> (12 - 4 * i)) & 0xF];
}

// The range lies within one page of the file: one write puts it in place
// whole, which the process's end cannot cut (the kernel copies a write to
// the page cache page by page, and looks for a fatal signal only between
// pages).
bool within_page(size_t offset, size_t size) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return offset / page == (offset + size - 1) / page;
}

// A cycle that completed and changed the chip is in its file at once, as in
// a real chip whatever becomes of the process that drives it: the cells that
// changed are written over in place when their bytes lie within one page,
// otherwise (an erase) the file is written whole and renamed into place.
void keep() {
  if (socket_->chip.changes() == socket_->saved_changes) return;
  if (socket_->fd < 0) {
    standin_socket_save();
    return;
  }
  socket_->saved_changes = socket_->chip.changes();
  memory_image image = socket_->chip.contents();
  size_t first = socket_->text.size();
  size_t last = 0;
  size_t cell = 0;
  for_each_cell(image, [&](int, uint16_t& value) {
    if (value != socket_->cells[cell]) {
      socket_->cells[cell] = value;
      const size_t at = LINE * cell + VALUE_AT;
      put_word(&socket_->text[at], value);
      first = std::min(first, at);
      last = std::max(last, at + 3);
    }
    ++cell;
  });
  if (first > last) return;
  const size_t size = last + 1 - first;
  if (!within_page(first, size) || pwrite(socket_->fd, socket_->text.data() + first, size,
                                          static_cast<off_t>(first)) != static_cast<ssize_t>(size))
    standin_socket_save();
}

}  // namespace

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
  std::string text;
  std::vector<uint16_t> cells;
  for_each_cell(image, [&](int address, uint16_t& value) {
    cells.push_back(value);
    text.resize(text.size() + LINE, ' ');
    char* line = &text[text.size() - LINE];
    put_word(line, static_cast<unsigned>(address));
    put_word(line + VALUE_AT, value);
    line[LINE - 1] = '\n';
  });
  const std::string temporary = socket_->path + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!written || std::rename(temporary.c_str(), socket_->path.c_str()) != 0) {
    close(fd);
    return;
  }
  if (socket_->fd >= 0) close(socket_->fd);
  socket_->fd = fd;
  socket_->text = std::move(text);
  socket_->cells = std::move(cells);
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
