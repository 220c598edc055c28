// An FTDI chip in synchronous bit-bang mode, with the programmer and the
// simulated PIC (ports/sim/chip.h) on its pins, modelled below the kernel: it
// plugs itself into usbip's virtual host controller (vhci-hcd) through one end
// of a Unix socket pair and answers the USB requests the kernel sends down
// it. So the kernel enumerates it, usbfs and the real libusb and libftdi1 run
// on top of it unchanged, and nothing here speaks IP.
//
//   ftdi_usbip_device PID CHIP LOG [pins=MAP] [port=N] [unplug=N] [hang=N]
//                     [signal=NAME@N] [pidfile=PATH]
//
// PID      6001 (FT232R: full speed, 64-byte packets, bcdDevice 0x0600,
//          buffers 128 toward the pins / 256 toward the host) or 6014
//          (FT232H: high speed, 512-byte packets, bcdDevice 0x0900, 1 KB / 1 KB)
// CHIP     the PIC's memory, one cell a line "AAAA VVVV" (tests/standins/standin_socket.h);
//          missing: a blank chip; written back when the model ends, if the
//          chip was ever powered
// LOG      what happened, one line each (below)
// pins     which pin carries each programmer line (default
//          "data=3,clock=5,read=0,reset=6,power=7,input=1", "~" inverts)
// port     the vhci port (default 0)
// unplug   once N bytes have been clocked the model detaches itself from the
//          virtual controller, as `usbip detach` does
// hang     once N bytes have been clocked the chip answers nothing more: no
//          transfer and no control request completes (unlinks still do, as a
//          host controller takes a request back from any device)
// signal   once N bytes have been clocked, signal NAME goes to the process
//          whose number is in `pidfile`; the chip then stops clocking and
//          taking data until the host purges its transmit buffer (or 2 s have
//          passed), so whatever the tool does about the transfers in flight
//          decides what reaches the pins
//
// The protocol (usbip, every field big-endian), a 48-byte header each way:
//   0 command  1 CMD_SUBMIT, 2 CMD_UNLINK, 3 RET_SUBMIT, 4 RET_UNLINK
//   4 seqnum   8 devid   12 direction (0 out, 1 in)   16 endpoint number
//   CMD_SUBMIT: 20 transfer_flags  24 length  28 start_frame  32 packets
//               36 interval  40 setup (8 bytes, as on the wire); OUT data follows
//   RET_SUBMIT: 20 status (-errno)  24 actual_length  28 start_frame
//               32 packets  36 error_count; IN data follows
//   CMD_UNLINK: 20 seqnum of the request to take back
//   RET_UNLINK: 20 status: -ECONNRESET when it was taken back, 0 when it had
//               completed already
// A request must never complete after its unlink was answered: vhci would
// not find it and drops the device.
//
// The chip itself (the vendor requests, the tick, the pins, the buffers and
// the IN packets with the latency timer) is the model of ftdi_model.h, which
// the stand-in under libusb (ftdi_usb_standin.cc) shares. Here it is paced
// by the guest's clock, and:
//   the pins  each byte is applied at its tick; the PIC's time is the ticks
//             counted, so the guest's speed does not change what it sees.
//   bulk OUT  a transfer completes when all its bytes are in the buffer
//             toward the pins; taken back, its bytes not yet there are lost
//   bulk IN   a transfer takes packets as they fall due and ends when full
//             or on a short packet
//
// The log, a line each: "attach ...", "request ... stalled", the model's
// lines ("baudrate ...: BAUD baud, bit-bang tick HZ Hz", "latency MS",
// "reset", "purge tx", "purge rx", "request ... refused", ...), "bitmode
// 0xMODE mask 0xMASK", "unplug at UPTIME clocked N", "hang N", "signal NAME
// N", "resume MS unlinked N" (how long the chip stood after the signal, and
// the requests taken back by then), "unlink SEQ taken|done", "detach WHY";
// at the end "end clocked N lines 0xLL mode 0xMM unlinked N after-signal
// powered-bytes N powered-submits N taken-back N" (the bytes clocked with
// power on after the signal, the powered transfers sent after it that
// completed, and those taken back). UPTIME is CLOCK_BOOTTIME in s, the clock
// of /proc/uptime.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ftdi_model.h"
#include "image/memory_image.h"
#include "ports/lines.h"
#include "ports/sim/chip.h"
#include "standin_common.h"

namespace {

using fernwick::Chip;
using fernwick::memory_image;

constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t RESUME_AFTER_NS = 2000 * NS_PER_MS;
constexpr size_t HEADER = 48;
enum : uint32_t { CMD_SUBMIT = 1, CMD_UNLINK = 2, RET_SUBMIT = 3, RET_UNLINK = 4 };

uint64_t clock_ns(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000 + static_cast<uint64_t>(ts.tv_nsec);
}
uint64_t now_ns() {
  return clock_ns(CLOCK_MONOTONIC);
}

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

FILE* g_log = nullptr;
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
  if (!g_log) return;
  va_list args;
  va_start(args, format);
  vfprintf(g_log, format, args);
  va_end(args);
  fputc('\n', g_log);
  fflush(g_log);
}

volatile sig_atomic_t g_stop = 0;
void on_stop(int) {
  g_stop = 1;
}

// The chip's memory in the socket file's form, "AAAA VVVV" a cell.
template <typename F>
void for_each_cell(const Chip& chip, memory_image& image, F f) {
  const fernwick::AddressMap& map = chip.row().map;
  for (int i = 0; i < map.program.words; ++i)
    f(map.program.device_base + i, image.program_memory[i]);
  for (int i = 0; i < map.config.words; ++i) f(map.config.device_base + i, image.config_memory[i]);
  for (int i = 0; i < map.data.words; ++i) f(map.data.device_base + i, image.data_memory[i]);
}

struct Out {
  uint32_t seqnum;
  std::vector<uint8_t> data;
  size_t moved = 0;
  bool after_signal = false;
  bool powered = false;
};
struct In {
  uint32_t seqnum = 0;
  size_t length = 0;
  std::vector<uint8_t> got;
  size_t packets = 0;
};

// The options of the command line.
struct Options {
  std::string pins;
  int port = 0;
  long long unplug_at = -1, hang_at = -1, signal_at = -1;
  std::string signal_name, pidfile;
  int signal = 0;

  // One option; false for one not known.
  bool take(const std::string& item) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "pins") {
      pins = value;
    } else if (key == "port") {
      port = atoi(value.c_str());
    } else if (key == "unplug") {
      unplug_at = atoll(value.c_str());
    } else if (key == "hang") {
      hang_at = atoll(value.c_str());
    } else if (key == "signal") {
      const size_t at = value.find('@');
      if (at == std::string::npos) return false;
      signal_name = value.substr(0, at);
      signal_at = atoll(value.c_str() + at + 1);
      if (signal_name == "SIGINT") {
        signal = SIGINT;
      } else if (signal_name == "SIGTERM") {
        signal = SIGTERM;
      } else {
        return false;
      }
    } else if (key == "pidfile") {
      pidfile = value;
    } else {
      return false;
    }
    return true;
  }
};

class Device : FtdiHost {
 public:
  Device(const FtdiType& type, std::string chip_path, const Options& options)
      : type_(type),
        chip_path_(std::move(chip_path)),
        packet_(type.high_speed ? 512 : 64),
        options_(options),
        model_(type, 0, *this, ftdi_wiring(options.pins.c_str()), fernwick::ChipConfig{}, false) {
    load_chip();
    model_.start(pin_ns_);
  }

  // Plugs the chip into the virtual controller; false if the kernel refused.
  bool attach() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    sock_ = fds[0];
    char line[64];
    // devid: bus 1, device 2 on the (pretended) remote side.
    snprintf(line, sizeof line, "%d %d %u %d", options_.port, fds[1], (1u << 16) | 2,
             type_.high_speed ? 3 : 2);
    const bool ok = write_sysfs("attach", line);
    close(fds[1]);  // the kernel holds its own reference
    log_line("attach %s", ok ? "done" : strerror(errno));
    return ok;
  }

  // Serves until the kernel lets go of the socket.
  void serve() {
    for (;;) {
      if (g_stop && !detached_) detach("stop");
      const uint64_t now = now_ns();
      step(now);
      const uint64_t next = next_event(now);
      pollfd p = {sock_, POLLIN, 0};
      const uint64_t wait = next > now ? next - now : 0;
      const timespec ts = {static_cast<time_t>(wait / 1000000000),
                           static_cast<long>(wait % 1000000000)};
      const int r = ppoll(&p, 1, next == UINT64_MAX ? nullptr : &ts, nullptr);
      if (r < 0 && errno != EINTR) break;
      if (r > 0 && !read_pdu()) break;
    }
    finish();
  }

 private:
  bool write_sysfs(const char* file, const std::string& text) {
    const std::string path = "/sys/devices/platform/vhci_hcd.0/" + std::string(file);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
  }
  void detach(const char* why) {
    detached_ = true;
    const bool ok = write_sysfs("detach", std::to_string(options_.port));
    log_line("detach %s%s", why, ok ? "" : " refused");
  }

  bool read_exact(uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t r = read(sock_, p, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  void write_exact(const uint8_t* p, size_t n) {
    while (n > 0 && !gone_) {
      const ssize_t r = write(sock_, p, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        gone_ = true;
        return;
      }
      p += r;
      n -= static_cast<size_t>(r);
    }
  }

  void reply_submit(uint32_t seqnum, bool in, int status, const uint8_t* data, size_t length) {
    std::vector<uint8_t> pdu(HEADER + (in ? length : 0));
    put32(&pdu[0], RET_SUBMIT);
    put32(&pdu[4], seqnum);
    put32(&pdu[20], static_cast<uint32_t>(status));
    put32(&pdu[24], static_cast<uint32_t>(length));
    if (in && length) memcpy(&pdu[HEADER], data, length);
    write_exact(pdu.data(), pdu.size());
  }
  void reply_unlink(uint32_t seqnum, int status) {
    uint8_t pdu[HEADER] = {};
    put32(&pdu[0], RET_UNLINK);
    put32(&pdu[4], seqnum);
    put32(&pdu[20], static_cast<uint32_t>(status));
    write_exact(pdu, sizeof pdu);
  }

  // One request from the kernel; false when the socket has closed.
  bool read_pdu() {
    uint8_t h[HEADER];
    if (!read_exact(h, sizeof h)) return false;
    const uint32_t command = get32(&h[0]), seqnum = get32(&h[4]);
    const bool in = get32(&h[12]) == 1;
    const uint32_t ep = get32(&h[16]);
    if (command == CMD_UNLINK) {
      unlink(seqnum, get32(&h[20]));
      return true;
    }
    if (command != CMD_SUBMIT) {
      log_line("command %u not known", command);
      return false;
    }
    const size_t length = get32(&h[24]);
    std::vector<uint8_t> data;
    if (!in) {
      data.resize(length);
      if (!read_exact(data.data(), length)) return false;
    }
    if (ep == 0) {
      if (hung_) {
        held_.push_back(seqnum);  // never answered, until taken back
      } else {
        control(seqnum, &h[40], data);
      }
    } else if (ep == 2 && !in) {
      Out o{seqnum, std::move(data)};
      o.after_signal = signalled_;
      for (uint8_t byte : o.data) o.powered |= (model_.lines_for(byte) & fernwick::LINE_POWER) != 0;
      outs_.push_back(std::move(o));
    } else if (ep == 1 && in) {
      In request;
      request.seqnum = seqnum;
      request.length = length;
      ins_.push_back(std::move(request));
    } else {
      reply_submit(seqnum, in, -EPIPE, nullptr, 0);
    }
    return true;
  }

  void unlink(uint32_t seqnum, uint32_t target) {
    bool taken = false;
    for (auto it = outs_.begin(); it != outs_.end(); ++it) {
      if (it->seqnum != target) continue;
      if (it->after_signal && it->powered) ++cancelled_powered_;
      outs_.erase(it);
      taken = true;
      break;
    }
    for (auto it = ins_.begin(); !taken && it != ins_.end(); ++it) {
      if (it->seqnum != target) continue;
      ins_.erase(it);
      taken = true;
      break;
    }
    for (auto it = held_.begin(); !taken && it != held_.end(); ++it) {
      if (*it != target) continue;
      held_.erase(it);
      taken = true;
      break;
    }
    if (taken) ++unlinked_;
    log_line("unlink %u %s", target, taken ? "taken" : "done");
    reply_unlink(seqnum, taken ? -ECONNRESET : 0);
  }

  // ---- Control requests ----
  //   setup: 0 bmRequestType  1 bRequest  2 wValue  4 wIndex  6 wLength
  //   (16-bit fields little-endian)
  void control(uint32_t seqnum, const uint8_t* setup, const std::vector<uint8_t>& data) {
    const uint8_t type = setup[0], request = setup[1];
    const uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
    const uint16_t index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
    const size_t length = static_cast<size_t>(setup[6] | setup[7] << 8);
    std::vector<uint8_t> answer;
    bool ok = true;
    if (type == 0x80 && request == 6) {  // GET_DESCRIPTOR
      ok = descriptor(value, answer);
    } else if (type == 0x80 && request == 0) {  // GET_STATUS
      answer = {0, 0};
    } else if (type == 0x00 && request == 9) {   // SET_CONFIGURATION
    } else if (type == 0x01 && request == 11) {  // SET_INTERFACE
    } else if (type == FTDI_VENDOR_OUT || type == FTDI_VENDOR_IN) {
      const FtdiAnswer vendor = model_.control(type, request, value, index, pin_ns_);
      ok = !vendor.stall;
      answer.assign(vendor.data, vendor.data + vendor.size);
    } else {
      ok = false;
    }
    (void)data;
    if (!ok) {
      log_line("request 0x%02X 0x%02X value 0x%04X stalled", type, request, value);
      reply_submit(seqnum, true, -EPIPE, nullptr, 0);
      return;
    }
    if (answer.size() > length) answer.resize(length);
    const bool in = (type & 0x80) != 0;
    reply_submit(seqnum, in, 0, answer.data(), in ? answer.size() : 0);
  }

  static void put_string(std::vector<uint8_t>& out, const std::string& text) {
    out = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
  }
  bool descriptor(uint16_t value, std::vector<uint8_t>& out) {
    const uint8_t kind = value >> 8, index = value & 0xFF;
    const uint8_t max = static_cast<uint8_t>(packet_ & 0xFF), max_high = packet_ >> 8;
    switch (kind) {
      case 1:  // device
        out = {18,
               1,
               0x00,
               0x02,  // USB 2.0
               0,
               0,
               0,
               static_cast<uint8_t>(type_.high_speed ? 64 : 8),
               0x03,
               0x04,  // 0403
               static_cast<uint8_t>(type_.product & 0xFF),
               static_cast<uint8_t>(type_.product >> 8),
               static_cast<uint8_t>(type_.bcd_device & 0xFF),
               static_cast<uint8_t>(type_.bcd_device >> 8),
               1,
               2,
               3,
               1};
        return true;
      case 2:  // configuration, its interface and the two bulk endpoints
        out = {9, 2, 32,   0, 1,   1,        0,    0xA0, 45,  // config
               9, 4, 0,    0, 2,   0xFF,     0xFF, 0xFF, 2,   // interface
               7, 5, 0x81, 2, max, max_high, 0,               // IN
               7, 5, 0x02, 2, max, max_high, 0};              // OUT
        return true;
      case 3:
        if (index == 0) {
          out = {4, 3, 0x09, 0x04};
        } else if (index == 1) {
          put_string(out, "FTDI");
        } else if (index == 2) {
          put_string(out, type_.product_string);
        } else if (index == 3) {
          put_string(out, type_.high_speed ? "FTUSBIPH" : "FTUSBIPR");
        } else {
          return false;
        }
        return true;
      default:  // no device qualifier: a full-speed chip stalls it
        return false;
    }
  }

  // ---- Time ----
  bool clocking() const { return !paused_ && !hung_ && !detached_; }

  void step(uint64_t now) {
    if (detached_) return;
    if (paused_ && now >= paused_at_ + RESUME_AFTER_NS) resume();
    fill_tx();
    clock(now);
    fill_tx();
    serve_in(now);
  }

  void fill_tx() {
    while (clocking() && !outs_.empty() && model_.tx_room() > 0) {
      Out& o = outs_.front();
      const size_t n = std::min(model_.tx_room(), o.data.size() - o.moved);
      model_.take_out(o.data.data() + o.moved, n);
      o.moved += n;
      if (o.moved < o.data.size()) break;
      if (o.after_signal && o.powered) ++completed_powered_;
      reply_submit(o.seqnum, false, 0, nullptr, o.data.size());
      outs_.pop_front();
    }
  }

  void clock(uint64_t now) {
    if (model_.tx_empty() || !clocking()) {
      idle_ = true;
      return;
    }
    if (idle_) next_tick_ = now;
    idle_ = false;
    while (clocking() && next_tick_ <= now) {
      if (model_.tx_empty()) {
        fill_tx();
        if (model_.tx_empty()) {
          idle_ = true;
          return;
        }
      }
      if (!model_.can_clock()) return;  // stalls until the host reads
      const uint64_t tick = model_.tick_ns();
      pin_ns_ += tick;
      model_.clock_byte(pin_ns_);
      if (signalled_ && (model_.lines() & fernwick::LINE_POWER)) ++powered_after_signal_;
      next_tick_ += tick;
      triggers();
    }
  }

  void triggers() {
    const long long clocked = model_.clocked();
    if (clocked == options_.unplug_at) {
      log_line("unplug at %.3f clocked %lld", static_cast<double>(clock_ns(CLOCK_BOOTTIME)) / 1e9,
               clocked);
      detach("unplug");
    }
    if (clocked == options_.hang_at) {
      hung_ = true;
      log_line("hang %lld", clocked);
    }
    if (clocked == options_.signal_at) {
      int pid = 0;
      FILE* f = fopen(options_.pidfile.c_str(), "r");
      if (f) {
        if (fscanf(f, "%d", &pid) != 1) pid = 0;
        fclose(f);
      }
      const bool sent = pid > 0 && kill(pid, options_.signal) == 0;
      log_line("signal %s %lld%s", options_.signal_name.c_str(), clocked, sent ? "" : " not sent");
      signalled_ = true;
      paused_ = true;
      paused_at_ = now_ns();
    }
  }
  void resume() {
    paused_ = false;
    log_line("resume %.0f unlinked %ld", static_cast<double>(now_ns() - paused_at_) / 1e6,
             unlinked_);
  }

  // The front IN request takes the packets that fall due, up to its length;
  // a short one ends it.
  void serve_in(uint64_t now) {
    while (!hung_ && !detached_ && !ins_.empty()) {
      In& in = ins_.front();
      const size_t slots = std::max<size_t>(in.length / packet_, 1);
      bool ended = false;
      while (!ended && in.packets < slots) {
        if (model_.in_due(now) > now) return;
        uint8_t bytes[FTDI_MAX_PACKET];
        const size_t size = model_.take_in_packet(bytes, now);
        in.got.insert(in.got.end(), bytes, bytes + size);
        ++in.packets;
        ended = size < packet_;
      }
      reply_submit(in.seqnum, true, 0, in.got.data(), in.got.size());
      ins_.pop_front();
    }
  }

  uint64_t next_event(uint64_t now) const {
    if (detached_) return UINT64_MAX;
    uint64_t at = UINT64_MAX;
    if (paused_) at = paused_at_ + RESUME_AFTER_NS;
    if (clocking() && (!model_.tx_empty() || !outs_.empty())) {
      at = std::min(at, idle_ ? now : std::max(next_tick_, now));
    }
    if (!hung_ && !ins_.empty()) at = std::min(at, model_.in_due(now));
    return at;
  }

  // ---- The chip's memory ----
  void load_chip() {
    FILE* in = fopen(chip_path_.c_str(), "r");
    if (!in) return;  // a blank chip
    memory_image image;
    fernwick::fill_blank(image);
    for (auto& d : image.data_memory) d = 0xFF;
    bool ok = true;
    for_each_cell(model_.chip(), image, [&](int address, uint16_t& value) {
      unsigned a = 0, v = 0;
      if (ok && (fscanf(in, "%4x %4x\n", &a, &v) != 2 || a != static_cast<unsigned>(address)))
        ok = false;
      if (ok) value = static_cast<uint16_t>(v);
    });
    fclose(in);
    if (ok) model_.chip().load(image);
    if (!ok) log_line("chip file %s is malformed", chip_path_.c_str());
  }
  void finish() {
    log_line(
        "end clocked %lld lines 0x%02X mode 0x%02X unlinked %ld after-signal powered-bytes "
        "%ld powered-submits %ld taken-back %ld",
        model_.clocked(), model_.lines(), model_.mode(), unlinked_, powered_after_signal_,
        completed_powered_, cancelled_powered_);
    if (!model_.chip().was_powered()) return;
    memory_image image = model_.chip().contents();
    const std::string temporary = chip_path_ + ".new";
    FILE* out = fopen(temporary.c_str(), "w");
    if (!out) return;
    for_each_cell(model_.chip(), image, [&](int address, uint16_t& value) {
      fprintf(out, "%04X %04X\n", static_cast<unsigned>(address), value);
    });
    if (fclose(out) == 0) rename(temporary.c_str(), chip_path_.c_str());
  }

  // What the chip tells of itself goes to the log; a purge of the buffer
  // toward the pins lets a chip that stood after the signal go on.
  void on_log(const std::string& line) override { log_line("%s", line.c_str()); }
  void on_bitmode(uint8_t mask, uint8_t mode) override {
    log_line("bitmode 0x%02X mask 0x%02X", mode, mask);
  }
  void on_purge_tx() override {
    if (paused_) resume();
  }

  const FtdiType& type_;
  std::string chip_path_;
  size_t packet_;
  const Options options_;
  int sock_ = -1;
  FtdiModel model_;
  uint64_t pin_ns_ = 0;  // the ticks counted: the PIC's time

  uint64_t next_tick_ = 0, paused_at_ = 0;
  bool idle_ = true, paused_ = false, hung_ = false, detached_ = false, gone_ = false;
  bool signalled_ = false;
  std::deque<Out> outs_;
  std::deque<In> ins_;
  std::deque<uint32_t> held_;  // control requests of a hung chip
  long unlinked_ = 0, powered_after_signal_ = 0, completed_powered_ = 0, cancelled_powered_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s 6001|6014 CHIP LOG [OPTION=VALUE...]\n", argv[0]);
    return 2;
  }
  const std::string pid = argv[1];
  if (pid != "6001" && pid != "6014") {
    fprintf(stderr, "%s: no chip %s\n", argv[0], argv[1]);
    return 2;
  }
  g_log = fopen(argv[3], "a");
  Options options;
  for (int i = 4; i < argc; ++i) {
    if (!options.take(argv[i])) {
      fprintf(stderr, "%s: option %s not known\n", argv[0], argv[i]);
      return 2;
    }
  }
  Device device(*ftdi_type(pid == "6001" ? 0x6001 : 0x6014), argv[2], options);
  struct sigaction sa = {};
  sa.sa_handler = on_stop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (!device.attach()) return 1;
  device.serve();
  return 0;
}
