// Stand-in for libftdi1, for tests on machines without an FTDI chip.
// Preloaded into the real binary (LD_PRELOAD), it answers the libftdi calls
// that the ftdi backend makes, refuses what the library or the chip would
// refuse, and puts the simulated PIC (ports/sim/chip.h) on the pins through
// the programmer's wiring.
//
// The chip it models, in synchronous bit-bang mode: one byte of the transmit
// buffer goes to the pins per tick of the rate, and for each byte one sample
// of all eight pins is put into the receive buffer, taken just before that
// byte is applied (so the level after byte k comes back with byte k+1). The
// transmit buffer holds 128 bytes, the receive buffer 256; the chip stops
// clocking while the receive buffer is full. The pattern rate is the value
// given to ftdi_set_baudrate.
//
// USB, full speed, in real time: 1 ms frames of 19 bulk packet slots each
// way (64 bytes a packet, about 1.2 MB a second each way). An OUT packet
// moves up to 64 bytes of the oldest pending write into the transmit buffer
// when that much room is free. An IN packet carries up to 62 bytes (2 more
// are the modem status) of the receive buffer into the oldest pending read,
// once 62 bytes are waiting or once the latency timer has run out since the
// oldest waiting byte arrived. Any number of transfers may be pending; each
// completes when its last byte has moved. Nothing moves while no transfer is
// pending in that direction. The model runs in the calls; while the backend
// waits for a transfer, it sleeps to the model's next event.
//
// Devices (VID 0403): FTDI_STANDIN_DEVICES="PID:SERIAL,..." (default
// "6001:FTSIM1"; empty: none), on bus 1 from address 4 on. Any opened
// device carries the programmer.
//
// Environment:
//   FTDI_STANDIN_LOG      file that gets one line per call of note, appended
//   FTDI_STANDIN_CHIP     the chip's memory, a raw image (missing: blank);
//                         saved on close if the chip was powered. Its
//                         ".lock" beside it keeps a second opener out (-5,
//                         as libusb's claim of an interface in use).
//   FTDI_STANDIN_PINS   which pin carries each programmer line, as
//                         "data=3,clock=5,read=0,reset=6,power=7,input=1"
//                         (the default), "~" for an inverting driver; pins
//                         that are no output read as 0 (pull-downs)
//   FTDI_STANDIN_IDLE     when set, no chip: the input is wired as the
//                         programmer wires it to a chip that is not in
//                         program mode, following the data line, or high
//                         while the read line releases it to the pull-up
//   FTDI_STANDIN_FAIL     "NAME:K[:CODE]": the K-th call of function NAME
//                         fails (CODE, default -1; submits give NULL)
//   FTDI_STANDIN_UNPLUG_AFTER=N  the cable comes out once N bytes have been
//                         clocked: every transfer after that fails
//   FTDI_STANDIN_TPROG    the chip's programming cycle time in ms (default 8)
//
// For a test in the same process: ftdi_standin_lines() gives the
// programmer's lines on the pins now (LINE_* bits), ftdi_standin_stood_ns()
// when they began to stand (monotonic ns), ftdi_standin_clocked() how many
// bytes the chip has clocked, ftdi_standin_unplug() pulls the cable of the
// open chip.
#include <errno.h>
#include <fcntl.h>
#include <ftdi.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ports/lines.h"
#include "ports/sim/chip.h"
#include "standin_common.h"

namespace {

using fernwick::Chip;
using fernwick::ChipConfig;
using fernwick::memory_image;

constexpr uint64_t NS_PER_MS = 1000000;
constexpr int SLOTS_PER_FRAME = 19;
constexpr uint64_t SLOT_NS = NS_PER_MS / SLOTS_PER_FRAME;
constexpr size_t PACKET = 64;
constexpr size_t STATUS_BYTES = 2;
constexpr size_t TX_SIZE = 128;
constexpr size_t RX_SIZE = 256;

uint64_t wall_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000 + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000 + static_cast<uint64_t>(ts.tv_nsec);
}

void log_line(const char* format, ...) {
  static const char* const path = getenv("FTDI_STANDIN_LOG");
  va_list args;
  va_start(args, format);
  standin_vlog(path, format, args);
  va_end(args);
}

// FTDI_STANDIN_FAIL: true when this call of `name` is the one to fail.
bool fails(const char* name, int* code) {
  static std::vector<std::pair<std::string, int>> counts;
  const char* spec = getenv("FTDI_STANDIN_FAIL");
  if (!spec || !*spec) return false;
  const std::string s = spec;
  const size_t colon = s.find(':');
  if (colon == std::string::npos || s.substr(0, colon) != name) return false;
  int* count = nullptr;
  for (auto& c : counts)
    if (c.first == name) count = &c.second;
  if (!count) count = &counts.emplace_back(name, 0).second;
  const long want = strtol(s.c_str() + colon + 1, nullptr, 10);
  const size_t second = s.find(':', colon + 1);
  if (code) *code = second == std::string::npos ? -1 : atoi(s.c_str() + second + 1);
  return ++*count == want;
}

struct Device {
  int pid;
  std::string serial;
  int bus, address;
};

const char* description_of(int pid) {
  switch (pid) {
    case 0x6001:
      return "FT232R USB UART";
    case 0x6010:
      return "Dual RS232-HS";
    case 0x6011:
      return "Quad RS232-HS";
    case 0x6014:
      return "Single RS232-HS";
    case 0x6015:
      return "FT231X USB UART";
    default:
      return "USB device";
  }
}

ftdi_chip_type type_of(int pid) {
  switch (pid) {
    case 0x6010:
      return TYPE_2232H;
    case 0x6011:
      return TYPE_4232H;
    case 0x6014:
      return TYPE_232H;
    case 0x6015:
      return TYPE_230X;
    default:
      return TYPE_R;
  }
}

std::vector<Device>& devices() {
  static std::vector<Device> list = [] {
    std::vector<Device> out;
    const char* spec = getenv("FTDI_STANDIN_DEVICES");
    std::string s = spec ? spec : "6001:FTSIM1";
    size_t start = 0;
    while (start < s.size()) {
      size_t end = s.find(',', start);
      if (end == std::string::npos) end = s.size();
      const std::string item = s.substr(start, end - start);
      const size_t colon = item.find(':');
      out.push_back({static_cast<int>(strtol(item.c_str(), nullptr, 16)),
                     colon == std::string::npos ? "" : item.substr(colon + 1), 1,
                     4 + static_cast<int>(out.size())});
      start = end + 1;
    }
    return out;
  }();
  return list;
}

// The programmer between the pins and the chip.
struct Wiring {
  int bit[6] = {3, 5, 0, 6, 7, 1};  // data clock read reset power input
  bool inverted[6] = {};
};

Wiring read_wiring() {
  Wiring w;
  const char* spec = getenv("FTDI_STANDIN_PINS");
  if (!spec || !*spec) return w;
  static const char* names[] = {"data", "clock", "read", "reset", "power", "input"};
  std::string s = spec;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(',', start);
    if (end == std::string::npos) end = s.size();
    const std::string item = s.substr(start, end - start);
    const size_t eq = item.find('=');
    for (int i = 0; i < 6; ++i) {
      if (item.substr(0, eq) != names[i]) continue;
      std::string pin = item.substr(eq + 1);
      w.inverted[i] = !pin.empty() && pin[0] == '~';
      if (w.inverted[i]) pin = pin.substr(1);
      w.bit[i] = atoi(pin.c_str());
    }
    start = end + 1;
  }
  return w;
}

struct Transfer {
  ftdi_transfer_control* tc;
  bool write;
};

// One opened chip with the programmer and the PIC on its pins.
struct Model {
  Device device;
  Wiring wiring = read_wiring();
  std::unique_ptr<Chip> chip;
  std::string chip_path;
  int lock_fd = -1;

  bool syncbb = false;
  uint8_t direction = 0;  // 1: output
  uint8_t pins = 0;       // the levels driven by output pins
  unsigned rate = 0;      // patterns a second; 0 until set
  unsigned latency_ms = 16;
  bool gone = false;
  bool idle = getenv("FTDI_STANDIN_IDLE") != nullptr;
  long long unplug_after = -1;
  uint64_t stood_ns = 0;  // when the lines took their present value

  uint64_t t = 0;          // model time (monotonic ns)
  uint64_t next_tick = 0;  // when the next byte may be clocked
  uint64_t tick_rest = 0;  // fraction of a tick carried, in ns * rate
  uint64_t rx_since = 0;   // when the oldest byte of the receive buffer arrived
  uint64_t slot_t = 0;     // the next packet slot not yet served
  std::deque<uint8_t> tx, rx;
  std::deque<Transfer> writes, reads;

  uint8_t sample = 0;  // the pins as an input read sees them, after the last byte
  long long clocked = 0;
  long write_transfers = 0, read_transfers = 0;
  uint64_t model_cpu = 0;

  uint8_t lines() const {
    uint8_t pattern = 0;
    for (int line = 0; line < 5; ++line) {
      const int b = wiring.bit[line];
      bool level = (direction >> b) & 1 ? (pins >> b) & 1 : false;
      if (level != wiring.inverted[line]) pattern |= 1 << line;
    }
    return pattern;
  }
  // Output pins read back their own level; the input pin reads RB7 (a chip
  // sending a 1 has STATUS_ACK clear); other input pins float high.
  uint8_t read_pins() const {
    uint8_t value = static_cast<uint8_t>((pins & direction) | ~direction);
    const int in = wiring.bit[5];
    if (!((direction >> in) & 1)) {
      const uint8_t l = lines();
      bool rb7 = idle ? (l & (fernwick::LINE_READ | fernwick::LINE_DATA)) != 0
                      : (chip->read_status() & fernwick::STATUS_ACK) == 0;
      if (wiring.inverted[5]) rb7 = !rb7;
      value = static_cast<uint8_t>(rb7 ? value | (1 << in) : value & ~(1 << in));
    }
    return value;
  }
  void apply(uint8_t value, uint64_t when) {
    if (when > chip->now_ns()) chip->advance_ns(when - chip->now_ns());
    if (value == pins) return;
    const uint8_t before = lines();
    pins = value;
    const uint8_t after = lines();
    if (after != before) {
      chip->set_lines(after);
      stood_ns = when;
    }
    sample = read_pins();
  }

  // The pins changed outside the clock (a mode change): the chip sees them.
  void settle() {
    if (t > chip->now_ns()) chip->advance_ns(t - chip->now_ns());
    chip->set_lines(lines());
    stood_ns = t;
    sample = read_pins();
  }

  uint64_t tick_ns_and_carry() {
    const uint64_t whole = 1000000000ull / rate;
    tick_rest += 1000000000ull % rate;
    if (tick_rest >= rate) {
      tick_rest -= rate;
      return whole + 1;
    }
    return whole;
  }

  bool can_tick() const { return syncbb && rate && !tx.empty() && rx.size() < RX_SIZE && !gone; }
  static uint64_t next_slot(uint64_t after) { return (after / SLOT_NS + 1) * SLOT_NS; }

  void out_packet() {
    Transfer& w = writes.front();
    ftdi_transfer_control* tc = w.tc;
    const size_t n = std::min(PACKET, static_cast<size_t>(tc->size - tc->offset));
    if (TX_SIZE - tx.size() < n) return;  // NAK: no room
    for (size_t i = 0; i < n; ++i) tx.push_back(tc->buf[tc->offset + i]);
    tc->offset += static_cast<int>(n);
    if (tc->offset == tc->size) {
      tc->completed = 1;
      writes.pop_front();
    }
  }
  void in_packet() {
    if (rx.empty()) return;  // status bytes only
    if (rx.size() < PACKET - STATUS_BYTES && t - rx_since < latency_ms * NS_PER_MS) return;
    size_t n = std::min(PACKET - STATUS_BYTES, rx.size());
    while (n > 0 && !reads.empty()) {
      ftdi_transfer_control* tc = reads.front().tc;
      while (n > 0 && tc->offset < tc->size) {
        tc->buf[tc->offset++] = rx.front();
        rx.pop_front();
        --n;
      }
      if (tc->offset == tc->size) {
        tc->completed = 1;
        reads.pop_front();
      }
    }
    // What did not fit stays waiting; the timer starts again.
    rx_since = t;
  }
  void tick() {
    if (rx.empty()) rx_since = t;
    rx.push_back(sample);
    const uint8_t value = tx.front();
    tx.pop_front();
    apply(value, t);
    ++clocked;
    if (unplug_after >= 0 && clocked >= unplug_after) unplug();
  }
  void unplug() {
    if (gone) return;
    gone = true;
    log_line("unplugged after %lld bytes", clocked);
    for (auto* queue : {&writes, &reads}) {
      for (Transfer& x : *queue) x.tc->completed = 1;
      queue->clear();
    }
  }

  // Runs the model up to `until`, event by event in time order.
  void advance(uint64_t until) {
    constexpr uint64_t NEVER = UINT64_MAX;
    while (!gone) {
      const uint64_t tick_at = can_tick() ? std::max(next_tick, t) : NEVER;
      const uint64_t slot_at = writes.empty() && reads.empty() ? NEVER : std::max(slot_t, t);
      const uint64_t at = std::min(tick_at, slot_at);
      if (at == NEVER || at > until) break;
      t = at;
      if (at == tick_at) {
        tick();
        next_tick = t + tick_ns_and_carry();
      } else {
        if (!writes.empty()) out_packet();
        if (!reads.empty()) in_packet();
        slot_t = next_slot(t);
      }
    }
    if (until > t) t = until;
    if (slot_t < t) slot_t = next_slot(t);
  }
  void catch_up() { advance(wall_ns()); }
};

Model* g_model = nullptr;
uint8_t g_last_lines = 0;  // of the chip closed last
uint64_t g_last_stood_ns = 0;

struct CpuCount {
  uint64_t start = cpu_ns();
  ~CpuCount() {
    if (g_model) g_model->model_cpu += cpu_ns() - start;
  }
};

void load_chip(Model& m) {
  ChipConfig config;
  if (const char* tprog = getenv("FTDI_STANDIN_TPROG")) config.tprog_ms = atoi(tprog);
  m.chip = std::make_unique<Chip>(config);
  const char* path = getenv("FTDI_STANDIN_CHIP");
  if (!path || !*path) return;
  m.chip_path = path;
  memory_image image;
  FILE* f = fopen(path, "rb");
  if (f) {
    if (fread(&image, sizeof image, 1, f) == 1) m.chip->load(image);
    fclose(f);
  }
}

void save_chip(Model& m) {
  if (m.chip_path.empty() || !m.chip->was_powered()) return;
  const memory_image image = m.chip->contents();
  const std::string tmp = m.chip_path + ".new";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return;
  const bool ok = fwrite(&image, sizeof image, 1, f) == 1;
  if (fclose(f) == 0 && ok) rename(tmp.c_str(), m.chip_path.c_str());
}

void finish_model(ftdi_context* ftdi) {
  Model* m = g_model;
  if (!m) return;
  {
    CpuCount count;
    m->catch_up();
  }
  log_line("close pins 0x%02X lines 0x%02X %s%s", m->pins, m->lines(),
           m->syncbb ? "bitbang" : "serial",
           ftdi && ftdi->module_detach_mode == AUTO_DETACH_REATACH_SIO_MODULE
               ? ", serial driver attached again"
               : "");
  log_line("transfers write %ld read %ld bytes %lld model-cpu %.3f", m->write_transfers,
           m->read_transfers, m->clocked, m->model_cpu / 1e9);
  save_chip(*m);
  g_last_lines = m->lines();
  g_last_stood_ns = m->stood_ns;
  if (m->lock_fd >= 0) close(m->lock_fd);
  delete m;
  g_model = nullptr;
}

struct AtExit {
  ~AtExit() { finish_model(nullptr); }
} g_at_exit;

int fail_with(ftdi_context* ftdi, int code, const char* text) {
  if (ftdi) ftdi->error_str = text;
  return code;
}

const char* open_error_text(int code) {
  switch (code) {
    case -3:
      return "unable to config device";
    case -4:
      return "libusb_open() failed";
    case -5:
      return "unable to claim usb device. Make sure the default FTDI driver is not in use";
    default:
      return "libusb error";
  }
}

int open_device(ftdi_context* ftdi, Device* dev) {
  int code = -4;
  if (fails("ftdi_usb_open_dev", &code)) {
    log_line("open %04x:%04x %s failed %d", 0x0403, dev->pid, dev->serial.c_str(), code);
    return fail_with(ftdi, code, open_error_text(code));
  }
  if (g_model) return fail_with(ftdi, -5, open_error_text(-5));
  if (ftdi->module_detach_mode == DONT_DETACH_SIO_MODULE) {
    // The kernel's serial driver still holds the interface.
    log_line("open %04x:%04x %s: serial driver not detached", 0x0403, dev->pid,
             dev->serial.c_str());
    return fail_with(ftdi, -5, open_error_text(-5));
  }
  const ftdi_chip_type type = type_of(dev->pid);
  const int interfaces = type == TYPE_2232H ? 2 : type == TYPE_4232H ? 4 : 1;
  if (ftdi->interface >= interfaces) return fail_with(ftdi, -5, open_error_text(-5));
  auto m = std::make_unique<Model>();
  m->device = *dev;
  const char* chip = getenv("FTDI_STANDIN_CHIP");
  if (chip && *chip) {
    const std::string lock = std::string(chip) + ".lock";
    m->lock_fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m->lock_fd >= 0 && flock(m->lock_fd, LOCK_EX | LOCK_NB) != 0) {
      close(m->lock_fd);
      log_line("open %04x:%04x %s busy", 0x0403, dev->pid, dev->serial.c_str());
      return fail_with(ftdi, -5, open_error_text(-5));
    }
  }
  if (const char* n = getenv("FTDI_STANDIN_UNPLUG_AFTER")) m->unplug_after = atoll(n);
  load_chip(*m);
  // Serial mode: TXD idles high, RTS# and DTR# high while no program has
  // opened the port; the other pins are inputs.
  m->direction = 0x15;
  m->pins = 0x15;
  m->t = m->next_tick = wall_ns();
  m->settle();
  m->slot_t = Model::next_slot(m->t);
  ftdi->type = type;
  ftdi->usb_dev = reinterpret_cast<libusb_device_handle*>(dev);
  log_line("open %04x:%04x %s interface %c detach %s", 0x0403, dev->pid, dev->serial.c_str(),
           'A' + ftdi->interface,
           ftdi->module_detach_mode == AUTO_DETACH_SIO_MODULE ? "auto" : "auto, reattach");
  g_model = m.release();
  return 0;
}

Model* model_of(ftdi_context* ftdi) {
  return ftdi && ftdi->usb_dev && g_model ? g_model : nullptr;
}

ftdi_transfer_control* submit(ftdi_context* ftdi, unsigned char* buf, int size, bool write) {
  Model* m = model_of(ftdi);
  CpuCount count;
  if (fails(write ? "ftdi_write_data_submit" : "ftdi_read_data_submit", nullptr) || !m || m->gone ||
      size <= 0) {
    if (ftdi) ftdi->error_str = "libusb_submit_transfer() failed";
    return nullptr;
  }
  if (!m->syncbb) {
    log_line("%s in serial mode", write ? "write" : "read");
    ftdi->error_str = "not in bit-bang mode";
    return nullptr;
  }
  m->catch_up();
  auto* tc = static_cast<ftdi_transfer_control*>(calloc(1, sizeof(ftdi_transfer_control)));
  tc->buf = buf;
  tc->size = size;
  tc->ftdi = ftdi;
  (write ? m->writes : m->reads).push_back({tc, write});
  ++(write ? m->write_transfers : m->read_transfers);
  return tc;
}

}  // namespace

// Only libftdi's own names are seen from outside: the chip model inside must
// not stand in for the tool's copy of it.
#pragma GCC visibility push(default)
extern "C" {

ftdi_context* ftdi_new(void) {
  auto* ftdi = static_cast<ftdi_context*>(calloc(1, sizeof(ftdi_context)));
  ftdi->module_detach_mode = AUTO_DETACH_SIO_MODULE;
  ftdi->usb_read_timeout = 5000;
  ftdi->usb_write_timeout = 5000;
  ftdi->error_str = "";
  return ftdi;
}

void ftdi_free(ftdi_context* ftdi) {
  if (!ftdi) return;
  if (ftdi->usb_dev) ftdi_usb_close(ftdi);
  free(ftdi);
}

int ftdi_set_interface(ftdi_context* ftdi, enum ftdi_interface interface) {
  if (ftdi->usb_dev)
    return fail_with(ftdi, -3, "Interface can not be changed on an already open device");
  if (interface < INTERFACE_ANY || interface > INTERFACE_D)
    return fail_with(ftdi, -1, "Unknown interface");
  ftdi->interface = interface == INTERFACE_ANY ? 0 : interface - 1;
  ftdi->index = ftdi->interface + 1;
  return 0;
}

const char* ftdi_get_error_string(ftdi_context* ftdi) {
  return ftdi ? ftdi->error_str : "";
}

int ftdi_usb_find_all(ftdi_context* ftdi, ftdi_device_list** devlist, int vendor, int product) {
  int code = -1;
  if (fails("ftdi_usb_find_all", &code))
    return fail_with(ftdi, code, "libusb_get_device_list() failed");
  static const int default_pids[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};
  ftdi_device_list** tail = devlist;
  *devlist = nullptr;
  int count = 0;
  for (Device& d : devices()) {
    bool match = false;
    if (vendor == 0 && product == 0) {
      for (int pid : default_pids) match |= d.pid == pid;
    } else {
      match = vendor == 0x0403 && product == d.pid;
    }
    if (!match) continue;
    auto* node = static_cast<ftdi_device_list*>(calloc(1, sizeof(ftdi_device_list)));
    node->dev = reinterpret_cast<libusb_device*>(&d);
    *tail = node;
    tail = &node->next;
    ++count;
  }
  log_line("find_all %04x:%04x %d", vendor, product, count);
  return count;
}

void ftdi_list_free(ftdi_device_list** devlist) {
  for (ftdi_device_list* node = *devlist; node;) {
    ftdi_device_list* next = node->next;
    free(node);
    node = next;
  }
  *devlist = nullptr;
}

int ftdi_usb_get_strings(ftdi_context* ftdi, libusb_device* dev, char* manufacturer, int mnf_len,
                         char* description, int desc_len, char* serial, int serial_len) {
  auto* d = reinterpret_cast<Device*>(dev);
  if (fails("ftdi_usb_get_strings", nullptr)) return fail_with(ftdi, -4, "libusb_open() failed");
  if (manufacturer) snprintf(manufacturer, mnf_len, "FTDI");
  if (description) snprintf(description, desc_len, "%s", description_of(d->pid));
  if (serial) snprintf(serial, serial_len, "%s", d->serial.c_str());
  return 0;
}

int ftdi_usb_open_dev(ftdi_context* ftdi, libusb_device* dev) {
  return open_device(ftdi, reinterpret_cast<Device*>(dev));
}

// "d:BUS/ADDR", "i:VID:PID[:INDEX]", "s:VID:PID:SERIAL", as libftdi reads them.
int ftdi_usb_open_string(ftdi_context* ftdi, const char* description) {
  log_line("open_string %s", description);
  const std::string s = description;
  if (s.size() < 2 || s[1] != ':' || (s[0] != 'd' && s[0] != 'i' && s[0] != 's')) {
    return fail_with(ftdi, -11, "illegal description format");
  }
  const char* p = s.c_str() + 2;
  char* end = nullptr;
  if (s[0] == 'd') {
    const long bus = strtol(p, &end, 10);
    if (end == p || *end != '/') return fail_with(ftdi, -11, "illegal description format");
    const long address = strtol(end + 1, nullptr, 10);
    for (Device& d : devices()) {
      if (d.bus == bus && d.address == address) return open_device(ftdi, &d);
    }
    return fail_with(ftdi, -3, "device not found");
  }
  const long vid = strtol(p, &end, 0);
  if (end == p || *end != ':') return fail_with(ftdi, -11, "illegal description format");
  p = end + 1;
  const long pid = strtol(p, &end, 0);
  if (end == p || (*end != ':' && *end != '\0')) {
    return fail_with(ftdi, -11, "illegal description format");
  }
  std::string rest = *end == ':' ? end + 1 : "";
  if (s[0] == 's' && rest.empty()) return fail_with(ftdi, -11, "illegal description format");
  long index = s[0] == 'i' && !rest.empty() ? strtol(rest.c_str(), nullptr, 0) : 0;
  for (Device& d : devices()) {
    if (vid != 0x0403 || d.pid != pid) continue;
    if (s[0] == 's' && d.serial != rest) continue;
    if (index-- > 0) continue;
    return open_device(ftdi, &d);
  }
  return fail_with(ftdi, -3, "device not found");
}

int ftdi_usb_close(ftdi_context* ftdi) {
  if (!ftdi || !ftdi->usb_dev) return 0;
  finish_model(ftdi);
  ftdi->usb_dev = nullptr;
  return 0;
}

int ftdi_set_latency_timer(ftdi_context* ftdi, unsigned char latency) {
  Model* m = model_of(ftdi);
  if (!m) return fail_with(ftdi, -3, "USB device unavailable");
  int code = -1;
  if (fails("ftdi_set_latency_timer", &code))
    return fail_with(ftdi, code, "unable to set latency timer");
  if (latency < 1) return fail_with(ftdi, -1, "latency out of range. Only valid for 1-255");
  m->catch_up();
  m->latency_ms = latency;
  log_line("latency %u", latency);
  return 0;
}

int ftdi_set_baudrate(ftdi_context* ftdi, int baudrate) {
  Model* m = model_of(ftdi);
  if (!m) return fail_with(ftdi, -3, "USB device unavailable");
  int code = -1;
  if (fails("ftdi_set_baudrate", &code))
    return fail_with(ftdi, code, "Setting new baudrate failed");
  if (baudrate <= 0) return fail_with(ftdi, -1, "Silly baudrate <= 0.");
  m->catch_up();
  m->rate = static_cast<unsigned>(baudrate);
  log_line("baudrate %d", baudrate);
  return 0;
}

int ftdi_set_bitmode(ftdi_context* ftdi, unsigned char bitmask, unsigned char mode) {
  Model* m = model_of(ftdi);
  if (!m) return fail_with(ftdi, -2, "USB device unavailable");
  int code = -1;
  if (fails("ftdi_set_bitmode", &code))
    return fail_with(ftdi, code,
                     "unable to configure bitbang mode. Perhaps not a BM/2232C type chip?");
  CpuCount count;
  m->catch_up();
  log_line("bitmode 0x%02X mode 0x%02X", bitmask, mode);
  // Outputs start low in bit-bang mode; back in serial mode TXD, RTS and
  // DTR are driven high again.
  m->syncbb = mode == BITMODE_SYNCBB;
  m->direction = m->syncbb ? bitmask : 0x15;
  m->pins = m->syncbb ? 0x00 : 0x15;
  m->settle();
  ftdi->bitbang_enabled = mode != BITMODE_RESET;
  ftdi->bitbang_mode = mode;
  return 0;
}

int ftdi_tcioflush(ftdi_context* ftdi) {
  Model* m = model_of(ftdi);
  if (!m) return fail_with(ftdi, -3, "USB device unavailable");
  m->catch_up();
  m->tx.clear();
  m->rx.clear();
  log_line("tcioflush");
  return 0;
}

ftdi_transfer_control* ftdi_write_data_submit(ftdi_context* ftdi, unsigned char* buf, int size) {
  return submit(ftdi, buf, size, true);
}

ftdi_transfer_control* ftdi_read_data_submit(ftdi_context* ftdi, unsigned char* buf, int size) {
  return submit(ftdi, buf, size, false);
}

unsigned ftdi_standin_lines(void) {
  if (!g_model) return g_last_lines;
  CpuCount count;
  g_model->catch_up();
  return g_model->lines();
}

unsigned long long ftdi_standin_stood_ns(void) {
  if (!g_model) return g_last_stood_ns;
  g_model->catch_up();
  return g_model->stood_ns;
}

long long ftdi_standin_clocked(void) {
  if (!g_model) return 0;
  g_model->catch_up();
  return g_model->clocked;
}

void ftdi_standin_unplug(void) {
  if (g_model) g_model->unplug();
}

int ftdi_transfer_data_done(ftdi_transfer_control* tc) {
  Model* m = g_model;
  int result = -1;
  if (m) {
    CpuCount count;
    for (;;) {
      m->catch_up();
      if (tc->completed || m->gone) break;
      // Nothing can move: a read of more than was ever written.
      const bool stuck = m->tx.empty() && m->writes.empty() && m->rx.empty();
      bool is_read = false;
      for (const Transfer& r : m->reads) is_read |= r.tc == tc;
      if (stuck && is_read) {
        log_line("read never completes");
        break;
      }
      // Sleep to the next packet slot, or later when the bytes this read
      // waits for cannot have been clocked before.
      uint64_t wake = Model::next_slot(m->t);
      if (is_read && m->rate) {
        const long missing = tc->size - tc->offset - static_cast<long>(m->rx.size());
        if (missing > 0) {
          const uint64_t clocked_by =
              m->t + static_cast<uint64_t>(missing) * (1000000000ull / m->rate);
          if (clocked_by > wake + SLOT_NS) wake = clocked_by - SLOT_NS;
        }
      }
      const timespec ts = {static_cast<time_t>(wake / 1000000000),
                           static_cast<long>(wake % 1000000000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
    }
    if (tc->completed && !m->gone) result = tc->offset;
  }
  int code = -1;
  if (fails("ftdi_transfer_data_done", &code)) result = code;
  if (m && m->gone) result = -1;
  free(tc);
  return result;
}

}  // extern "C"
#pragma GCC visibility pop
