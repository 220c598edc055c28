// Stand-in for the USB device under libusb: one FTDI chip, for tests on
// machines without one. Preloaded (LD_PRELOAD) into a program that uses the
// real libftdi1, it defines the libusb-1.0 functions that libftdi1 calls (and
// a few more that a program calling libusb itself would use), so libftdi1
// runs unchanged on top of a model of the chip, with the programmer and the
// simulated PIC (ports/sim/chip.h) on its pins.
//
// The chip itself (its types and buffers, the vendor requests, the tick, the
// pins and the IN packets with the latency timer) is the model of
// ftdi_model.h, which the device below the kernel (ftdi_usbip_device.cc)
// shares. This file is its front end under libusb:
//   descriptors   VID 0403, the type's PID and bcdDevice; one interface per
//                 port, each with a bulk IN and a bulk OUT endpoint
//                 (0x81/0x02 for A, 0x83/0x04 for B, ...), wMaxPacketSize 64
//                 at full speed and 512 at high speed; strings 1
//                 manufacturer, 2 product, 3 serial. An FT-X whose product
//                 string begins "FT230X" has bit-bang pins 0-3 only (TXD,
//                 RXD, RTS, CTS): the others are not there (the programmer
//                 sees them low).
//   requests      take effect at the start of the next USB frame.
//   bulk OUT      a transfer's bytes may move from the USB frame after it
//                 was submitted on; a packet (up to wMaxPacketSize) moves
//                 when the transmit buffer has room for it.
//   bulk IN       IN transfers are served in the order submitted, a packet
//                 a slot once it is due; one ends when full or on a short
//                 packet; a packet larger than the room left ends it with
//                 LIBUSB_TRANSFER_OVERFLOW.
//   the bus       full speed: 1 ms frames of 19 packet slots of 64 bytes,
//                 high speed: 125 us microframes of 13 slots of 512 bytes
//                 (the model's choice: the most bulk packets of 512 a
//                 microframe holds), for both directions together (they take
//                 turns).
//   timeouts      a transfer not done after its timeout ends with
//                 LIBUSB_TRANSFER_TIMED_OUT and what had moved.
// Callbacks run only inside libusb_handle_events* (and the synchronous
// calls), as libusb runs them.
//
// Time: in real time (the default) the model follows CLOCK_MONOTONIC and a
// call that waits sleeps. In instant mode the model's clock moves only while
// the program waits in libusb (handle_events runs the model to the next
// completion at once; a control request moves it to the next frame), so no
// program time passes between calls; the pins keep their own time line at
// the tick all the same.
//
// Environment:
//   FTDI_STANDIN_DEVICES  "PID:SERIAL[:PRODUCT],..." (default "6001:FTSIM1";
//                         empty: none), on bus 1 from address 4 on; PRODUCT
//                         replaces the product string (e.g. "FT230X Basic
//                         UART" for an FT230X)
//   FTDI_STANDIN_MODE     "realtime" (default) or "instant"
//   FTDI_STANDIN_LOG      file that gets one line per call of note, appended
//   FTDI_STANDIN_PINLOG   file that gets the programmer's lines each time
//                         they change: "NS LINES" (model ns on the monotonic
//                         scale, LINE_* bits in hex), and "# ..." notes (open,
//                         tick, mode, signal, close); written anew by each
//                         claim
//   FTDI_STANDIN_CHIP     the PIC's memory, a raw image (missing: blank);
//                         saved on close if the chip was powered. Its
//                         ".lock" beside it is the claim: a second claimer
//                         gets LIBUSB_ERROR_BUSY.
//   FTDI_STANDIN_PINS     which pin carries each programmer line, as
//                         "data=3,clock=5,read=0,reset=6,power=7,input=1"
//                         (the default), "~" for an inverting driver;
//                         "vpp=N" for a separate VPP switch (without it,
//                         power switches VDD and VPP)
//   FTDI_STANDIN_ROW      the PIC's row of the table of chips, by name
//                         (default: a PIC16F84)
//   FTDI_STANDIN_IDLE     when set, no PIC: the input follows the data line,
//                         or reads high while the read line releases it
//   FTDI_STANDIN_TPROG    the PIC's programming cycle time in ms (default 8)
//   FTDI_STANDIN_FAIL     "NAME:K[:CODE],...": the K-th call of libusb
//                         function NAME fails with CODE (default
//                         LIBUSB_ERROR_IO); NAME "*" counts every call;
//                         NAME "transfer" makes the K-th bulk transfer end
//                         with status CODE (default LIBUSB_TRANSFER_ERROR)
//   FTDI_STANDIN_UNPLUG_AFTER=N  the chip is unplugged once N bytes have
//                         been clocked: transfers end with NO_DEVICE, calls
//                         fail with LIBUSB_ERROR_NO_DEVICE
//   FTDI_STANDIN_SIGNAL_AFTER=N:SIG  the process is sent signal number SIG
//                         once N bytes have been clocked (noted in the pin
//                         log as "signal SIG"), so a test can place a signal
//                         in pin time, in the middle of a wait
//   FTDI_STANDIN_HANG_AFTER=N    the chip hangs once N bytes have been
//                         clocked: it clocks nothing more, takes no OUT
//                         packet and answers no request, but goes on
//                         sending IN packets, as a real chip does: the
//                         samples it took before, then its two status
//                         bytes alone each time the latency timer runs out
//                         (so IN transfers complete, and OUT transfers
//                         time out)
//   FTDI_STANDIN_CONSOLE  when set, every write to standard output is noted
//                         in the pin log as "# NS console TEXT" (line feeds
//                         as \n), after the model has caught up with the
//                         time: the pins and the texts in one order
//   FTDI_STANDIN_DRIVER   "none": no serial driver is bound to the chip
//                         (default: bound, as after plugging in)
//   FTDI_STANDIN_UNCONFIGURED  when set, the devices are in no configuration
//                         yet (default: configuration 1, as the kernel sets)
//
// For a test in the same process: ftdi_standin_lines() gives the
// programmer's lines on the pins now (LINE_* bits), ftdi_standin_stood_ns()
// when they began to stand (model ns), ftdi_standin_now_ns() the model's
// time, ftdi_standin_clocked() how many bytes the chip has clocked, ftdi_standin_unplug() and
// ftdi_standin_hang() do what the variables above do, at once;
// ftdi_standin_history() the last lines the PIC saw, oldest first.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <libusb.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ftdi_model.h"
#include "ports/lines.h"
#include "ports/sim/chip.h"
#include "standin_common.h"

namespace {

using fernwick::ChipConfig;
using fernwick::memory_image;

constexpr uint64_t NEVER = UINT64_MAX;

// Whether variable `name` is set to something: empty counts as unset.
bool set(const char* name) {
  const char* value = getenv(name);
  return value && *value;
}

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

void sleep_until_ns(uint64_t when) {
  const timespec ts = {static_cast<time_t>(when / 1000000000),
                       static_cast<long>(when % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
  static const char* const path = getenv("FTDI_STANDIN_LOG");
  va_list args;
  va_start(args, format);
  standin_vlog(path, format, args);
  va_end(args);
}

// ---- Failure injection ----

struct FailRule {
  std::string name;
  long at;
  int code;
  bool has_code;
  long count = 0;
};

// The comma-separated items of variable `name`, or of `fallback` when unset.
std::vector<std::string> items_of(const char* name, const char* fallback) {
  const char* spec = getenv(name);
  const std::string s = spec ? spec : fallback;
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(',', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<FailRule>& fail_rules() {
  static std::vector<FailRule> rules = [] {
    std::vector<FailRule> out;
    for (const std::string& item : items_of("FTDI_STANDIN_FAIL", "")) {
      const size_t colon = item.find(':');
      if (colon == std::string::npos) continue;
      FailRule rule{item.substr(0, colon), strtol(item.c_str() + colon + 1, nullptr, 10), 0, false};
      const size_t second = item.find(':', colon + 1);
      if (second != std::string::npos) {
        rule.code = atoi(item.c_str() + second + 1);
        rule.has_code = true;
      }
      out.push_back(rule);
    }
    return out;
  }();
  return rules;
}

// True when this call of `name` is one to fail; `code` gets its error.
bool fails(const char* name, int* code, int default_code) {
  bool fail = false;
  for (FailRule& rule : fail_rules()) {
    if (rule.name != name && !(rule.name == "*" && strcmp(name, "transfer") != 0)) continue;
    if (++rule.count != rule.at) continue;
    fail = true;
    *code = rule.has_code ? rule.code : default_code;
  }
  if (fail) log_line("%s fails (%d)", name, *code);
  return fail;
}

// ---- The devices on the bus ----

struct Device {
  const FtdiType* type;
  std::string serial, product;
  uint8_t bus, address;
  bool driver_bound;  // the kernel's serial driver
  int configuration;  // 0: not configured
  int handles = 0;
};

std::vector<Device>& devices() {
  static std::vector<Device> list = [] {
    std::vector<Device> out;
    const char* driver = getenv("FTDI_STANDIN_DRIVER");
    const bool bound = !(driver && strcmp(driver, "none") == 0);
    for (const std::string& item : items_of("FTDI_STANDIN_DEVICES", "6001:FTSIM1")) {
      const unsigned pid = static_cast<unsigned>(strtoul(item.c_str(), nullptr, 16));
      const FtdiType* type = ftdi_type(static_cast<uint16_t>(pid));
      if (!type) continue;
      const size_t colon = item.find(':');
      const size_t second = colon == std::string::npos ? colon : item.find(':', colon + 1);
      Device d{type,
               "",
               type->product_string,
               1,
               static_cast<uint8_t>(4 + out.size()),
               bound,
               set("FTDI_STANDIN_UNCONFIGURED") ? 0 : 1};
      if (colon != std::string::npos) d.serial = item.substr(colon + 1, second - colon - 1);
      if (second != std::string::npos) d.product = item.substr(second + 1);
      out.push_back(d);
    }
    return out;
  }();
  return list;
}

struct Handle {
  Device* device;
  int claimed = -1;
  bool auto_detach = false;
};

struct ConfigBlock {
  libusb_config_descriptor config;
  libusb_interface interfaces[4];
  libusb_interface_descriptor settings[4];
  libusb_endpoint_descriptor endpoints[8];
};

// ---- Transfers ----

// What the model keeps beside each transfer; the transfer follows it in the
// same allocation.
struct Extra {
  uint64_t eligible = 0;  // model ns from which its packets may move
  uint64_t deadline = NEVER;
  bool pending = false;  // submitted, callback not yet run
  bool done = false;     // completed, callback not yet run
};

struct Block {
  Extra extra;
  libusb_transfer transfer;  // followed by its isochronous packet descriptors
};

Extra& extra_of(libusb_transfer* t) {
  return reinterpret_cast<Block*>(reinterpret_cast<char*>(t) - offsetof(Block, transfer))->extra;
}

// ---- The chip's port, under libusb ----

// The last lines the PIC saw, oldest first, across models.
std::vector<unsigned> g_history;
void note_history(uint8_t lines) {
  constexpr size_t HISTORY = 64;
  if (g_history.size() == HISTORY) g_history.erase(g_history.begin());
  g_history.push_back(lines);
}

// One claimed port of a chip: the model of the chip, and when its packets
// move over the bus.
struct Model : FtdiHost {
  Device* device;
  int interface;
  uint8_t ep_out, ep_in;
  size_t packet;
  uint64_t frame_ns;
  unsigned slots;
  bool instant = false;
  uint64_t t0 = 0;   // monotonic ns at the claim: model time 0
  uint64_t now = 0;  // model ns since t0

  std::unique_ptr<FtdiModel> port;
  std::string chip_path;
  int lock_fd = -1;
  FILE* pinlog = nullptr;

  uint64_t next_tick = 0;
  uint64_t next_slot = 0;  // index of the next packet slot not yet passed
  bool in_turn = false;    // the directions take turns for the slots
  std::deque<libusb_transfer*> outs, ins, done;

  bool gone = false, hung = false;
  long long unplug_after = -1, hang_after = -1, signal_after = -1;
  int signal_number = 0;
  uint64_t stood = 0;  // model ns when the lines took their value
  long transfers_out = 0, transfers_in = 0;
  uint64_t model_cpu = 0;

  uint64_t abs(uint64_t t) const { return t0 + t; }

  void on_log(const std::string& line) override { log_line("%s", line.c_str()); }
  void on_note(const std::string& text) override { note("%s", text.c_str()); }
  void on_lines(uint8_t lines) override {
    stood = now;
    note_history(lines);
    if (pinlog) fprintf(pinlog, "%llu %02X\n", static_cast<unsigned long long>(abs(now)), lines);
  }

  void note(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!pinlog) return;
    va_list args;
    va_start(args, format);
    fprintf(pinlog, "# %llu ", static_cast<unsigned long long>(abs(now)));
    vfprintf(pinlog, format, args);
    fputc('\n', pinlog);
    va_end(args);
  }

  // ---- Events ----
  bool can_tick() const { return !gone && !hung && port->can_clock(); }
  uint64_t slot_time(uint64_t k) const {
    return (k / slots) * frame_ns + (k % slots) * frame_ns / slots;
  }
  uint64_t first_slot_from(uint64_t t) {
    uint64_t k = t / frame_ns * slots;
    while (slot_time(k) < t) ++k;
    return std::max(k, next_slot);
  }
  bool out_ready() const {
    if (outs.empty()) return false;
    libusb_transfer* x = outs.front();
    const size_t n = std::min(packet, static_cast<size_t>(x->length - x->actual_length));
    return port->tx_room() >= n;
  }
  // When the front transfer of each direction could next move a packet.
  uint64_t out_possible() const {
    return out_ready() ? std::max(extra_of(outs.front()).eligible, now) : NEVER;
  }
  uint64_t in_possible() const {
    if (ins.empty()) return NEVER;
    return std::max(extra_of(ins.front()).eligible, port->in_due(now));
  }
  uint64_t next_deadline() const {
    uint64_t at = NEVER;
    for (const auto* q : {&outs, &ins})
      for (libusb_transfer* x : *q) at = std::min(at, extra_of(x).deadline);
    return at;
  }

  void complete(libusb_transfer* x, libusb_transfer_status status) {
    auto& q = (x->endpoint & LIBUSB_ENDPOINT_IN) ? ins : outs;
    q.erase(std::find(q.begin(), q.end(), x));
    if (status == LIBUSB_TRANSFER_COMPLETED) {
      int code;
      if (fails("transfer", &code, LIBUSB_TRANSFER_ERROR)) {
        status = static_cast<libusb_transfer_status>(code);
      }
    }
    x->status = status;
    extra_of(x).done = true;
    done.push_back(x);
  }

  void tick() {
    port->clock_byte(now);
    next_tick = now + port->tick_ns();
    if (unplug_after >= 0 && port->clocked() >= unplug_after) unplug();
    if (hang_after >= 0 && port->clocked() >= hang_after && !hung) hang();
    if (signal_after >= 0 && port->clocked() >= signal_after) {
      signal_after = -1;
      note("signal %d", signal_number);
      kill(getpid(), signal_number);
    }
  }

  // A hung chip takes no OUT packet; its IN packets carry the samples it
  // took before, then its status bytes alone.
  void slot() {
    const bool out = !hung && now >= out_possible();
    const bool in = now >= in_possible();
    if (!out && !in) return;
    const bool take_in = in && (!out || in_turn);
    in_turn = !take_in;
    if (take_in) {
      libusb_transfer* x = ins.front();
      uint8_t bytes[FTDI_MAX_PACKET];
      const size_t size = port->take_in_packet(bytes, now);
      if (static_cast<size_t>(x->length - x->actual_length) < size) {
        complete(x, LIBUSB_TRANSFER_OVERFLOW);
        return;
      }
      std::copy(bytes, bytes + size, x->buffer + x->actual_length);
      x->actual_length += static_cast<int>(size);
      if (size < packet || x->actual_length == x->length) complete(x, LIBUSB_TRANSFER_COMPLETED);
    } else {
      libusb_transfer* x = outs.front();
      const size_t n = std::min(packet, static_cast<size_t>(x->length - x->actual_length));
      port->take_out(x->buffer + x->actual_length, n);
      x->actual_length += static_cast<int>(n);
      if (x->actual_length == x->length) complete(x, LIBUSB_TRANSFER_COMPLETED);
    }
  }

  // The model runs up to `until`, event by event in time order; with
  // `stop_on_done`, it stops after the first event that completes a transfer.
  void advance(uint64_t until, bool stop_on_done = false) {
    while (!gone) {
      const uint64_t tick_at = can_tick() ? std::max(next_tick, now) : NEVER;
      uint64_t slot_at = NEVER;
      const uint64_t possible = hung ? in_possible() : std::min(out_possible(), in_possible());
      if (possible != NEVER) slot_at = slot_time(first_slot_from(possible));
      const uint64_t deadline = next_deadline();
      const uint64_t at = std::min({tick_at, slot_at, deadline});
      if (at == NEVER || at > until) break;
      now = at;
      if (at == deadline) {
        for (const auto* q : {&outs, &ins}) {
          std::vector<libusb_transfer*> late;
          for (libusb_transfer* x : *q)
            if (extra_of(x).deadline <= now) late.push_back(x);
          for (libusb_transfer* x : late) complete(x, LIBUSB_TRANSFER_TIMED_OUT);
        }
      } else if (at == tick_at) {
        tick();
      } else {
        next_slot = first_slot_from(now);
        slot();
        next_slot = next_slot + 1;
      }
      if (stop_on_done && !done.empty()) return;
    }
    if (until != NEVER && until > now) now = until;
    if (slot_time(next_slot) < now) next_slot = first_slot_from(now);
  }
  void catch_up() {
    if (!instant) advance(wall_ns() - t0);
  }
  uint64_t next_frame() const { return (now / frame_ns + 1) * frame_ns; }

  void unplug() {
    if (gone) return;
    log_line("unplugged after %lld bytes", port->clocked());
    note("unplugged");
    for (auto* q : {&outs, &ins}) {
      while (!q->empty()) complete(q->front(), LIBUSB_TRANSFER_NO_DEVICE);
    }
    gone = true;
    port->float_pins(now);
  }
  void hang() {
    hung = true;
    log_line("hangs after %lld bytes", port->clocked());
    note("hung");
  }
};

std::recursive_mutex g_lock;
Model* g_model = nullptr;
uint8_t g_last_lines = 0;  // of the model closed last
uint64_t g_last_stood = 0;
int g_context_count = 0;

struct CpuCount {
  uint64_t start = cpu_ns();
  ~CpuCount() {
    if (g_model) g_model->model_cpu += cpu_ns() - start;
  }
};

#define LOCKED std::lock_guard<std::recursive_mutex> guard_(g_lock)

ChipConfig chip_config() {
  ChipConfig config;
  if (set("FTDI_STANDIN_TPROG")) config.tprog_ms = atoi(getenv("FTDI_STANDIN_TPROG"));
  if (set("FTDI_STANDIN_ROW")) config.row = fernwick::chip_by_name(getenv("FTDI_STANDIN_ROW"));
  return config;
}

void load_chip(Model& m) {
  const char* path = getenv("FTDI_STANDIN_CHIP");
  if (!path || !*path) return;
  m.chip_path = path;
  memory_image image;
  FILE* f = fopen(path, "rb");
  if (f) {
    if (fread(&image, sizeof image, 1, f) == 1) m.port->chip().load(image);
    fclose(f);
  }
}

void save_chip(Model& m) {
  if (m.chip_path.empty() || !m.port->chip().was_powered()) return;
  const memory_image image = m.port->chip().contents();
  const std::string tmp = m.chip_path + ".new";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return;
  const bool ok = fwrite(&image, sizeof image, 1, f) == 1;
  if (fclose(f) == 0 && ok) rename(tmp.c_str(), m.chip_path.c_str());
}

// The port is let go: what the chip holds still goes to the pins, as far as
// its buffers allow with nobody reading.
void finish_model() {
  Model* m = g_model;
  if (!m) return;
  {
    CpuCount count;
    m->catch_up();
    for (auto* q : {&m->outs, &m->ins}) {
      while (!q->empty()) m->complete(q->front(), LIBUSB_TRANSFER_CANCELLED);
    }
    m->advance(NEVER);
  }
  log_line("close pins 0x%02X lines 0x%02X %s", m->port->pins(), m->port->lines(),
           ftdi_mode_name(m->port->mode()));
  log_line("transfers write %ld read %ld bytes %lld model-cpu %.3f", m->transfers_out,
           m->transfers_in, m->port->clocked(), static_cast<double>(m->model_cpu) / 1e9);
  m->note("close lines %02X", m->port->lines());
  if (m->pinlog) fclose(m->pinlog);
  save_chip(*m);
  g_last_lines = m->port->lines();
  g_last_stood = m->abs(m->stood);
  if (m->lock_fd >= 0) close(m->lock_fd);
  // Callbacks of what was cancelled never run: the program has let go.
  for (libusb_transfer* x : m->done) extra_of(x).pending = extra_of(x).done = false;
  delete m;
  g_model = nullptr;
}

struct AtExit {
  ~AtExit() {
    LOCKED;
    finish_model();
  }
} g_at_exit;

Model* model_for(libusb_device_handle* h) {
  auto* handle = reinterpret_cast<Handle*>(h);
  if (!handle || !g_model || g_model->device != handle->device || handle->claimed < 0)
    return nullptr;
  return g_model;
}

// Runs the callbacks of the transfers that completed, in order; how many.
int deliver(Model* m) {
  int count = 0;
  while (g_model == m && m && !m->done.empty()) {
    libusb_transfer* x = m->done.front();
    m->done.pop_front();
    Extra& e = extra_of(x);
    e.done = e.pending = false;
    ++count;
    const bool free_it = x->flags & LIBUSB_TRANSFER_FREE_TRANSFER;
    if (x->callback) x->callback(x);
    if (free_it) libusb_free_transfer(x);
  }
  return count;
}

// The model waits until model time `t`: the program sleeps in real time.
void wait_model(Model* m, uint64_t t) {
  if (m->instant) {
    m->advance(t);
  } else {
    sleep_until_ns(m->abs(t));
    m->catch_up();
  }
}

int control(Model* m, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
            unsigned char* data, uint16_t length, unsigned timeout) {
  CpuCount count;
  m->catch_up();
  if (m->gone) return LIBUSB_ERROR_NO_DEVICE;
  if (m->hung) {
    wait_model(m, m->now + (timeout ? timeout : 5000) * 1000000ull);
    return LIBUSB_ERROR_TIMEOUT;
  }
  wait_model(m, m->next_frame());
  const FtdiAnswer answer = m->port->control(type, request, value, index, m->now);
  if (answer.stall) return LIBUSB_ERROR_PIPE;
  if (!(type & LIBUSB_ENDPOINT_IN)) return 0;
  if (length < answer.size) return LIBUSB_ERROR_OVERFLOW;
  std::copy(answer.data, answer.data + answer.size, data);
  return static_cast<int>(answer.size);
}

int string_of(const Device& d, uint8_t index, std::string& out) {
  switch (index) {
    case 1:
      out = "FTDI";
      return 0;
    case 2:
      out = d.product;
      return 0;
    case 3:
      if (d.serial.empty()) break;
      out = d.serial;
      return 0;
    default:
      break;
  }
  return LIBUSB_ERROR_PIPE;
}

}  // namespace

// Only libusb's names and the test hooks are seen from outside: the chip
// model inside must not stand in for the program's own copy of it.
#pragma GCC visibility push(default)
extern "C" {

int libusb_init(libusb_context** ctx) {
  LOCKED;
  if (int code; fails("libusb_init", &code, LIBUSB_ERROR_OTHER)) return code;
  ++g_context_count;
  if (ctx) *ctx = reinterpret_cast<libusb_context*>(new int(g_context_count));
  return 0;
}

void libusb_exit(libusb_context* ctx) {
  LOCKED;
  delete reinterpret_cast<int*>(ctx);
}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  LOCKED;
  if (int code; fails("libusb_get_device_list", &code, LIBUSB_ERROR_IO)) return code;
  std::vector<Device>& all = devices();
  auto** out = static_cast<libusb_device**>(calloc(all.size() + 1, sizeof(libusb_device*)));
  size_t n = 0;
  for (Device& d : all) {
    if (g_model && g_model->device == &d && g_model->gone) continue;
    out[n++] = reinterpret_cast<libusb_device*>(&d);
  }
  *list = out;
  log_line("device list %zu", n);
  return static_cast<ssize_t>(n);
}

void libusb_free_device_list(libusb_device** list, int) {
  free(list);
}

libusb_device* libusb_ref_device(libusb_device* dev) {
  return dev;
}

void libusb_unref_device(libusb_device*) {}

uint8_t libusb_get_bus_number(libusb_device* dev) {
  return reinterpret_cast<Device*>(dev)->bus;
}

uint8_t libusb_get_device_address(libusb_device* dev) {
  return reinterpret_cast<Device*>(dev)->address;
}

int libusb_get_device_speed(libusb_device* dev) {
  return reinterpret_cast<Device*>(dev)->type->high_speed ? LIBUSB_SPEED_HIGH : LIBUSB_SPEED_FULL;
}

int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) {
  LOCKED;
  if (int code; fails("libusb_get_device_descriptor", &code, LIBUSB_ERROR_IO)) return code;
  const Device& d = *reinterpret_cast<Device*>(dev);
  *desc = {};
  desc->bLength = LIBUSB_DT_DEVICE_SIZE;
  desc->bDescriptorType = LIBUSB_DT_DEVICE;
  desc->bcdUSB = d.type->high_speed ? 0x0200 : 0x0110;
  desc->bMaxPacketSize0 = d.type->high_speed ? 64 : 8;
  desc->idVendor = FTDI_VENDOR;
  desc->idProduct = d.type->product;
  desc->bcdDevice = d.type->bcd_device;
  desc->iManufacturer = 1;
  desc->iProduct = 2;
  desc->iSerialNumber = d.serial.empty() ? 0 : 3;
  desc->bNumConfigurations = 1;
  return 0;
}

int libusb_get_config_descriptor(libusb_device* dev, uint8_t index,
                                 libusb_config_descriptor** config) {
  LOCKED;
  if (int code; fails("libusb_get_config_descriptor", &code, LIBUSB_ERROR_IO)) return code;
  if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
  const Device& d = *reinterpret_cast<Device*>(dev);
  auto* block = new ConfigBlock{};
  const int ports = d.type->interfaces;
  const uint16_t packet = d.type->high_speed ? 512 : 64;
  block->config.bLength = LIBUSB_DT_CONFIG_SIZE;
  block->config.bDescriptorType = LIBUSB_DT_CONFIG;
  block->config.bNumInterfaces = static_cast<uint8_t>(ports);
  block->config.bConfigurationValue = 1;
  block->config.bmAttributes = 0xA0;
  block->config.MaxPower = 45;
  block->config.interface = block->interfaces;
  for (int i = 0; i < ports; ++i) {
    libusb_interface_descriptor& s = block->settings[i];
    s.bLength = LIBUSB_DT_INTERFACE_SIZE;
    s.bDescriptorType = LIBUSB_DT_INTERFACE;
    s.bInterfaceNumber = static_cast<uint8_t>(i);
    s.bNumEndpoints = 2;
    s.bInterfaceClass = s.bInterfaceSubClass = s.bInterfaceProtocol = 0xFF;
    s.iInterface = 2;
    s.endpoint = &block->endpoints[2 * i];
    for (int e = 0; e < 2; ++e) {
      libusb_endpoint_descriptor& ep = block->endpoints[2 * i + e];
      ep.bLength = LIBUSB_DT_ENDPOINT_SIZE;
      ep.bDescriptorType = LIBUSB_DT_ENDPOINT;
      ep.bEndpointAddress = static_cast<uint8_t>(e == 0 ? (0x81 + 2 * i) : (0x02 + 2 * i));
      ep.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
      ep.wMaxPacketSize = packet;
    }
    block->interfaces[i].altsetting = &s;
    block->interfaces[i].num_altsetting = 1;
  }
  *config = &block->config;
  return 0;
}

void libusb_free_config_descriptor(libusb_config_descriptor* config) {
  delete reinterpret_cast<ConfigBlock*>(config);
}

int libusb_open(libusb_device* dev, libusb_device_handle** handle) {
  LOCKED;
  if (int code; fails("libusb_open", &code, LIBUSB_ERROR_ACCESS)) return code;
  auto* d = reinterpret_cast<Device*>(dev);
  if (g_model && g_model->device == d && g_model->gone) return LIBUSB_ERROR_NO_DEVICE;
  ++d->handles;
  *handle = reinterpret_cast<libusb_device_handle*>(new Handle{d});
  return 0;
}

libusb_device* libusb_get_device(libusb_device_handle* h) {
  return reinterpret_cast<libusb_device*>(reinterpret_cast<Handle*>(h)->device);
}

void libusb_close(libusb_device_handle* h) {
  LOCKED;
  auto* handle = reinterpret_cast<Handle*>(h);
  if (!handle) return;
  if (handle->claimed >= 0 && g_model && g_model->device == handle->device) finish_model();
  --handle->device->handles;
  log_line("close %04x:%04x %s", FTDI_VENDOR, handle->device->type->product,
           handle->device->serial.c_str());
  delete handle;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t index, unsigned char* data,
                                       int length) {
  LOCKED;
  if (int code; fails("libusb_get_string_descriptor_ascii", &code, LIBUSB_ERROR_IO)) return code;
  auto* handle = reinterpret_cast<Handle*>(h);
  std::string s;
  const int code = string_of(*handle->device, index, s);
  if (code < 0) return code;
  if (length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
  const size_t n = std::min(s.size(), static_cast<size_t>(length - 1));
  memcpy(data, s.data(), n);
  data[n] = '\0';
  return static_cast<int>(n);
}

int libusb_get_configuration(libusb_device_handle* h, int* config) {
  LOCKED;
  if (int code; fails("libusb_get_configuration", &code, LIBUSB_ERROR_IO)) return code;
  *config = reinterpret_cast<Handle*>(h)->device->configuration;
  return 0;
}

int libusb_set_configuration(libusb_device_handle* h, int config) {
  LOCKED;
  if (int code; fails("libusb_set_configuration", &code, LIBUSB_ERROR_IO)) return code;
  if (config != 1 && config != -1 && config != 0) return LIBUSB_ERROR_NOT_FOUND;
  reinterpret_cast<Handle*>(h)->device->configuration = config == 1 ? 1 : 0;
  log_line("configuration %d", config);
  return 0;
}

int libusb_kernel_driver_active(libusb_device_handle* h, int) {
  LOCKED;
  return reinterpret_cast<Handle*>(h)->device->driver_bound ? 1 : 0;
}

int libusb_detach_kernel_driver(libusb_device_handle* h, int interface) {
  LOCKED;
  if (int code; fails("libusb_detach_kernel_driver", &code, LIBUSB_ERROR_ACCESS)) return code;
  Device* d = reinterpret_cast<Handle*>(h)->device;
  if (interface < 0 || interface >= d->type->interfaces) return LIBUSB_ERROR_NOT_FOUND;
  if (!d->driver_bound) return LIBUSB_ERROR_NOT_FOUND;
  d->driver_bound = false;
  log_line("detach serial driver from interface %d", interface);
  return 0;
}

int libusb_attach_kernel_driver(libusb_device_handle* h, int interface) {
  LOCKED;
  Device* d = reinterpret_cast<Handle*>(h)->device;
  if (interface < 0 || interface >= d->type->interfaces) return LIBUSB_ERROR_NOT_FOUND;
  d->driver_bound = true;
  log_line("serial driver attached again to interface %d", interface);
  return 0;
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle* h, int enable) {
  LOCKED;
  if (int code; fails("libusb_set_auto_detach_kernel_driver", &code, LIBUSB_ERROR_NOT_SUPPORTED))
    return code;
  reinterpret_cast<Handle*>(h)->auto_detach = enable != 0;
  log_line("auto detach %d", enable);
  return 0;
}

int libusb_claim_interface(libusb_device_handle* h, int interface) {
  LOCKED;
  if (int code; fails("libusb_claim_interface", &code, LIBUSB_ERROR_BUSY)) return code;
  auto* handle = reinterpret_cast<Handle*>(h);
  Device* d = handle->device;
  if (interface < 0 || interface >= d->type->interfaces) return LIBUSB_ERROR_NOT_FOUND;
  if (handle->claimed == interface) return 0;
  if (g_model) return LIBUSB_ERROR_BUSY;  // one port is modelled at a time
  if (d->driver_bound) {
    if (!handle->auto_detach) {
      log_line("claim interface %d: the serial driver holds it", interface);
      return LIBUSB_ERROR_BUSY;
    }
    d->driver_bound = false;
    log_line("detach serial driver from interface %d (auto)", interface);
  }
  auto m = std::make_unique<Model>();
  m->device = d;
  m->interface = interface;
  m->ep_in = static_cast<uint8_t>(0x81 + 2 * interface);
  m->ep_out = static_cast<uint8_t>(0x02 + 2 * interface);
  m->port =
      std::make_unique<FtdiModel>(*d->type, interface, *m, ftdi_wiring(getenv("FTDI_STANDIN_PINS")),
                                  chip_config(), set("FTDI_STANDIN_IDLE"));
  m->packet = m->port->packet();
  // An FT230X brings out only TXD, RXD, RTS and CTS (bits 0-3).
  if (d->product.rfind("FT230X", 0) == 0) m->port->set_present(0x0F);
  m->frame_ns = d->type->high_speed ? 125000 : 1000000;
  m->slots = d->type->high_speed ? 13 : 19;
  const char* mode = getenv("FTDI_STANDIN_MODE");
  m->instant = mode && strcmp(mode, "instant") == 0;
  const char* chip = getenv("FTDI_STANDIN_CHIP");
  if (chip && *chip) {
    const std::string lock = std::string(chip) + ".lock";
    m->lock_fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m->lock_fd >= 0 && flock(m->lock_fd, LOCK_EX | LOCK_NB) != 0) {
      close(m->lock_fd);
      log_line("claim interface %d: busy", interface);
      return LIBUSB_ERROR_BUSY;
    }
  }
  const char* n = getenv("FTDI_STANDIN_UNPLUG_AFTER");
  if (n && *n) m->unplug_after = atoll(n);
  n = getenv("FTDI_STANDIN_HANG_AFTER");
  if (n && *n) m->hang_after = atoll(n);
  n = getenv("FTDI_STANDIN_SIGNAL_AFTER");
  if (n && *n && strchr(n, ':')) {
    m->signal_after = atoll(n);
    m->signal_number = atoi(strchr(n, ':') + 1);
  }
  const char* pinlog = getenv("FTDI_STANDIN_PINLOG");
  if (pinlog && *pinlog) m->pinlog = fopen(pinlog, "w");
  load_chip(*m);
  m->t0 = wall_ns();
  m->note("open %s %s interface %c %s", d->type->name, d->serial.c_str(), 'A' + interface,
          m->instant ? "instant" : "realtime");
  m->port->start(m->now);
  handle->claimed = interface;
  log_line("claim %04x:%04x %s interface %d", FTDI_VENDOR, d->type->product, d->serial.c_str(),
           interface);
  g_model = m.release();
  return 0;
}

int libusb_release_interface(libusb_device_handle* h, int interface) {
  LOCKED;
  if (int code; fails("libusb_release_interface", &code, LIBUSB_ERROR_IO)) return code;
  auto* handle = reinterpret_cast<Handle*>(h);
  if (handle->claimed != interface) return LIBUSB_ERROR_NOT_FOUND;
  const bool gone = g_model && g_model->device == handle->device && g_model->gone;
  if (g_model && g_model->device == handle->device) finish_model();
  handle->claimed = -1;
  if (handle->auto_detach && !gone) {
    handle->device->driver_bound = true;
    log_line("serial driver attached again to interface %d", interface);
  }
  return gone ? LIBUSB_ERROR_NO_DEVICE : 0;
}

int libusb_reset_device(libusb_device_handle* h) {
  LOCKED;
  if (int code; fails("libusb_reset_device", &code, LIBUSB_ERROR_IO)) return code;
  Model* m = model_for(h);
  if (m && m->gone) return LIBUSB_ERROR_NOT_FOUND;
  return 0;
}

int libusb_clear_halt(libusb_device_handle*, unsigned char) {
  return 0;
}

int libusb_control_transfer(libusb_device_handle* h, uint8_t type, uint8_t request, uint16_t value,
                            uint16_t index, unsigned char* data, uint16_t length,
                            unsigned int timeout) {
  LOCKED;
  if (int code; fails("libusb_control_transfer", &code, LIBUSB_ERROR_IO)) return code;
  Model* m = model_for(h);
  if (!m) {
    log_line("control 0x%02X 0x%02X on an interface not claimed", type, request);
    return LIBUSB_ERROR_PIPE;
  }
  return control(m, type, request, value, index, data, length, timeout);
}

libusb_transfer* libusb_alloc_transfer(int iso_packets) {
  LOCKED;
  int code;
  if (fails("libusb_alloc_transfer", &code, 0)) return nullptr;
  const size_t size =
      sizeof(Block) + static_cast<size_t>(iso_packets) * sizeof(libusb_iso_packet_descriptor);
  auto* block = static_cast<Block*>(calloc(1, size));
  new (&block->extra) Extra();
  block->transfer.num_iso_packets = iso_packets;
  return &block->transfer;
}

void libusb_free_transfer(libusb_transfer* t) {
  LOCKED;
  if (!t) return;
  Extra& e = extra_of(t);
  if (e.pending && g_model) {
    // Freed while in flight: a fault of the caller; the model lets it go.
    log_line("transfer freed while in flight");
    for (auto* q : {&g_model->outs, &g_model->ins, &g_model->done}) {
      auto it = std::find(q->begin(), q->end(), t);
      if (it != q->end()) q->erase(it);
    }
  }
  if (t->flags & LIBUSB_TRANSFER_FREE_BUFFER) free(t->buffer);
  free(reinterpret_cast<char*>(t) - offsetof(Block, transfer));
}

int libusb_submit_transfer(libusb_transfer* t) {
  LOCKED;
  if (int code; fails("libusb_submit_transfer", &code, LIBUSB_ERROR_IO)) return code;
  Model* m = model_for(t->dev_handle);
  if (!m) return LIBUSB_ERROR_NOT_FOUND;
  CpuCount count;
  m->catch_up();
  if (m->gone) return LIBUSB_ERROR_NO_DEVICE;
  Extra& e = extra_of(t);
  if (e.pending) return LIBUSB_ERROR_BUSY;
  if (t->type != LIBUSB_TRANSFER_TYPE_BULK || t->length < 0 ||
      (t->endpoint != m->ep_in && t->endpoint != m->ep_out)) {
    log_line("submit to endpoint 0x%02X type %d refused", t->endpoint, t->type);
    return LIBUSB_ERROR_INVALID_PARAM;
  }
  t->actual_length = 0;
  t->status = LIBUSB_TRANSFER_COMPLETED;
  e.pending = true;
  e.done = false;
  e.eligible = m->next_frame();
  e.deadline = t->timeout ? m->now + t->timeout * 1000000ull : NEVER;
  if (t->endpoint == m->ep_in) {
    m->ins.push_back(t);
    ++m->transfers_in;
  } else {
    m->outs.push_back(t);
    ++m->transfers_out;
  }
  return 0;
}

int libusb_cancel_transfer(libusb_transfer* t) {
  LOCKED;
  if (int code; fails("libusb_cancel_transfer", &code, LIBUSB_ERROR_IO)) return code;
  Model* m = g_model;
  Extra& e = extra_of(t);
  if (!m || !e.pending || e.done) return LIBUSB_ERROR_NOT_FOUND;
  m->catch_up();
  if (!e.done) m->complete(t, LIBUSB_TRANSFER_CANCELLED);
  return 0;
}

int libusb_handle_events_timeout_completed(libusb_context*, struct timeval* tv, int* completed) {
  LOCKED;
  if (int code; fails("libusb_handle_events_timeout_completed", &code, LIBUSB_ERROR_IO))
    return code;
  const uint64_t timeout = tv ? static_cast<uint64_t>(tv->tv_sec) * 1000000000 +
                                    static_cast<uint64_t>(tv->tv_usec) * 1000
                              : 60000000000ull;
  const uint64_t until = wall_ns() + timeout;
  for (;;) {
    if (completed && *completed) return 0;
    Model* m = g_model;
    if (!m) {
      if (timeout) sleep_until_ns(until);
      return 0;
    }
    if (m->instant && m->outs.empty() && m->ins.empty() && m->done.empty()) {
      m->advance(m->now + timeout);  // nothing to wait for
      return 0;
    }
    {
      CpuCount count;
      if (m->instant) {
        m->advance(timeout ? m->now + timeout : NEVER, true);
      } else {
        m->catch_up();
      }
    }
    if (deliver(m) > 0 || m->instant) return 0;
    const uint64_t wall = wall_ns();
    if (wall >= until) return 0;
    // Sleep to the next packet slot or the next deadline, whichever is first.
    uint64_t wake = std::min(m->slot_time(m->next_slot), m->next_deadline());
    wake = m->outs.empty() && m->ins.empty() ? until : m->abs(wake);
    sleep_until_ns(std::min(std::max(wake, wall), until));
  }
}

int libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
  return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}

int libusb_handle_events_completed(libusb_context* ctx, int* completed) {
  timeval tv = {60, 0};
  return libusb_handle_events_timeout_completed(ctx, &tv, completed);
}

int libusb_handle_events(libusb_context* ctx) {
  return libusb_handle_events_completed(ctx, nullptr);
}

int libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data,
                         int length, int* transferred, unsigned int timeout) {
  LOCKED;
  if (int code; fails("libusb_bulk_transfer", &code, LIBUSB_ERROR_IO)) return code;
  libusb_transfer* t = libusb_alloc_transfer(0);
  if (!t) return LIBUSB_ERROR_NO_MEM;
  int finished = 0;
  libusb_fill_bulk_transfer(
      t, h, endpoint, data, length,
      [](libusb_transfer* x) { *static_cast<int*>(x->user_data) = 1; }, &finished, timeout);
  int code = libusb_submit_transfer(t);
  if (code < 0) {
    libusb_free_transfer(t);
    return code;
  }
  while (!finished) {
    code = libusb_handle_events_completed(nullptr, &finished);
    if (code < 0 && code != LIBUSB_ERROR_INTERRUPTED) {
      libusb_cancel_transfer(t);
      while (!finished && libusb_handle_events_completed(nullptr, &finished) == 0) {
      }
      if (!finished) {
        libusb_free_transfer(t);
        return code;
      }
    }
  }
  if (transferred) *transferred = t->actual_length;
  switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED:
      code = 0;
      break;
    case LIBUSB_TRANSFER_TIMED_OUT:
      code = LIBUSB_ERROR_TIMEOUT;
      break;
    case LIBUSB_TRANSFER_STALL:
      code = LIBUSB_ERROR_PIPE;
      break;
    case LIBUSB_TRANSFER_OVERFLOW:
      code = LIBUSB_ERROR_OVERFLOW;
      break;
    case LIBUSB_TRANSFER_NO_DEVICE:
      code = LIBUSB_ERROR_NO_DEVICE;
      break;
    default:
      code = LIBUSB_ERROR_IO;
      break;
  }
  libusb_free_transfer(t);
  return code;
}

const char* libusb_error_name(int code) {
  switch (code) {
    case LIBUSB_SUCCESS:
      return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO:
      return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
      return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
      return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
      return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
      return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
      return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
      return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
      return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
      return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
      return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
      return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return "LIBUSB_ERROR_NOT_SUPPORTED";
    default:
      return "LIBUSB_ERROR_OTHER";
  }
}

const char* libusb_strerror(int code) {
  switch (code) {
    case LIBUSB_SUCCESS:
      return "Success";
    case LIBUSB_ERROR_IO:
      return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM:
      return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS:
      return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE:
      return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND:
      return "Entity not found";
    case LIBUSB_ERROR_BUSY:
      return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT:
      return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW:
      return "Overflow";
    case LIBUSB_ERROR_PIPE:
      return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED:
      return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM:
      return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return "Operation not supported or unimplemented on this platform";
    default:
      return "Other error";
  }
}

// A signal the program raises in itself (the tools' test hook does) is noted
// in the pin log at the model's time, so a test can tell how much pin time
// passed before the pins answered it.
int raise(int signal_number) noexcept {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "raise"));
  {
    LOCKED;
    if (g_model) {
      g_model->catch_up();
      g_model->note("signal %d", signal_number);
      log_line("signal %d raised", signal_number);
    }
  }
  return real ? real(signal_number) : -1;
}

// With FTDI_STANDIN_CONSOLE, a text the program writes to standard output
// is noted in the pin log once the model has caught up with the time, so
// the log shows whether the pins changed before it.
ssize_t write(int fd, const void* buffer, size_t size) {
  static const auto real =
      reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
  if (fd == STDOUT_FILENO && set("FTDI_STANDIN_CONSOLE")) {
    LOCKED;
    if (g_model) {
      std::string text;
      for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<const unsigned char*>(buffer)[i];
        text += c == '\n' ? std::string("\\n") : c >= 0x20 && c < 0x7F ? std::string(1, c) : ".";
      }
      g_model->catch_up();
      g_model->note("console %s", text.c_str());
      if (g_model->pinlog) fflush(g_model->pinlog);
    }
  }
  return real ? real(fd, buffer, size) : -1;
}

int ftdi_standin_history(unsigned* out, int max) {
  LOCKED;
  if (g_model) {
    CpuCount count;
    g_model->catch_up();
  }
  const size_t n = std::min(g_history.size(), static_cast<size_t>(max));
  std::copy(g_history.end() - static_cast<long>(n), g_history.end(), out);
  return static_cast<int>(n);
}

unsigned ftdi_standin_lines(void) {
  LOCKED;
  if (!g_model) return g_last_lines;
  CpuCount count;
  g_model->catch_up();
  return g_model->port->lines();
}

unsigned long long ftdi_standin_stood_ns(void) {
  LOCKED;
  if (!g_model) return g_last_stood;
  g_model->catch_up();
  return g_model->abs(g_model->stood);
}

long long ftdi_standin_clocked(void) {
  LOCKED;
  if (!g_model) return 0;
  g_model->catch_up();
  return g_model->port->clocked();
}

unsigned long long ftdi_standin_now_ns(void) {
  LOCKED;
  if (!g_model) return 0;
  g_model->catch_up();
  return g_model->abs(g_model->now);
}

void ftdi_standin_unplug(void) {
  LOCKED;
  if (!g_model) return;
  g_model->catch_up();
  g_model->unplug();
}

void ftdi_standin_hang(void) {
  LOCKED;
  if (!g_model) return;
  g_model->catch_up();
  g_model->hang();
}

}  // extern "C"
#pragma GCC visibility pop
