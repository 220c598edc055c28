#include "ports/ftdi/ftdi_port.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/signals.h"
#include "ports/access_hint.h"
#include "ports/options.h"
#include "ports/pin_map.h"

#ifdef FERNWICK_HAVE_LIBFTDI
#include <ftdi.h>
#include <libusb.h>
#endif

namespace fernwick {

namespace {

// What the options say, checked before the bus is touched.
struct FtdiOptions {
  std::string device;  // libftdi's description string, or empty
  int interface = 0;   // 0 = A .. 3 = D
  unsigned rate = FTDI_DEFAULT_RATE;
  PinMap map;  // pins are bits 0-7
};

// The bit-bang port's bits, by number, by the names on FT232H boards (D0-D7,
// ADBUS0-ADBUS7) and by the FT232R's UART names.
PinTable ftdi_pins() {
  static const char* const uart[] = {"TXD", "RXD", "RTS", "CTS", "DTR", "DSR", "DCD", "RI"};
  std::vector<PinTableEntry> entries;
  for (unsigned bit = 0; bit < 8; ++bit) {
    const std::string n = std::to_string(bit);
    entries.push_back({bit, {"D" + n, "ADBUS" + n, uart[bit]}, true, true, false});
  }
  return PinTable(std::move(entries), "an FTDI chip");
}

// The device, then "interface=X", "rate=HZ" and the pin map.
bool take_options(PortSetting& setting, FtdiOptions& options, PortOpenError& error) {
  options.device = setting.path();
  std::optional<std::string> interface;
  std::optional<uint64_t> rate;
  PinOptions pins;
  if (!setting.take_value("interface", "interface=A-D", interface, error.reason) ||
      !setting.take_decimal("rate", "rate=HZ", "patterns a second", FTDI_MIN_RATE, FTDI_MAX_RATE,
                            rate, error.reason) ||
      !take_pin_options(setting, pins, error.reason) ||
      !setting.nothing_left(error.reason, error.hint)) {
    return false;
  }
  if (interface) {
    if (interface->size() != 1 || (*interface)[0] < 'A' || (*interface)[0] > 'D') {
      error.reason = invalid_value("interface", *interface, "A, B, C or D");
      return false;
    }
    options.interface = (*interface)[0] - 'A';
  }
  if (rate) options.rate = static_cast<unsigned>(*rate);
  if (!pins.any()) parse_pin_options(FTDI_DEFAULT_MAP, pins, error.reason);
  const std::optional<PinMap> map = resolve_pin_map(pins, ftdi_pins(), error.reason);
  if (!map) return false;
  options.map = *map;
  return true;
}

#ifdef FERNWICK_HAVE_LIBFTDI

constexpr uint64_t NS_PER_S = 1000000000;
constexpr uint64_t NS_PER_MS = 1000000;
constexpr unsigned AHEAD_MS = 20;  // pin time queued ahead of the pins, at most
// libftdi sends a larger write in pieces, each after the one before has
// completed, so a write of more is never made, in case the stream is ever
// handed back to it.
constexpr size_t MAX_OUT = 4096;
constexpr size_t IN_PACKETS = 8;    // packets an IN transfer asks for
constexpr size_t IN_FLIGHT = 4;     // IN transfers kept submitted while samples are due
constexpr size_t STATUS_BYTES = 2;  // at the start of every IN packet
// No transfer moved for this long while bytes are due: the chip hangs. At
// the lowest rate a transfer moves within a few ms, and libusb's own 5 s
// would leave the chip powered far too long.
constexpr uint64_t STALL_NS = 200 * NS_PER_MS;
// libusb ends a transfer after this: a backstop behind STALL_NS.
constexpr unsigned TRANSFER_TIMEOUT_MS = 1000;
// Control requests on the way out (purge, the release) give up after this.
constexpr int CONTROL_TIMEOUT_MS = 200;
// A byte sent when the pipe has run dry stands within the next USB frame.
constexpr uint64_t USB_FRAME_NS = NS_PER_MS;

// The chip's clock may run this much fast (parts per million); a wait counts
// that many bytes more. The chip's clock is the one its USB signalling runs
// on, which USB 2.0 holds within 0.25 % at full speed.
constexpr uint64_t TICK_TOLERANCE_PPM = 3000;

// The text of a libusb transfer status or error code, as libusb words it.
std::string usb_error(int status, bool is_code) {
  if (is_code) {
    switch (status) {
      case LIBUSB_ERROR_NO_DEVICE:
        return "No such device";
      case LIBUSB_ERROR_TIMEOUT:
        return "Operation timed out";
      case LIBUSB_ERROR_PIPE:
        return "Pipe error";
      case LIBUSB_ERROR_OVERFLOW:
        return "Overflow";
      case LIBUSB_ERROR_NO_MEM:
        return "Insufficient memory";
      case LIBUSB_ERROR_BUSY:
        return "Resource busy";
      default:
        return "Input/Output Error";
    }
  }
  switch (status) {
    case LIBUSB_TRANSFER_NO_DEVICE:
      return "No such device";
    case LIBUSB_TRANSFER_TIMED_OUT:
      return "Operation timed out";
    case LIBUSB_TRANSFER_STALL:
      return "Pipe error";
    case LIBUSB_TRANSFER_OVERFLOW:
      return "Overflow";
    default:
      return "Input/Output Error";
  }
}

// The divisor that the chip's baud rate generator is set to, and the
// bit-bang tick it gives. In bit-bang mode the chip clocks one byte per
// tick; the tick is 16 x the baud rate from the 3 MHz reference on R, X and
// BM chips (48 MHz / divisor), and 5 x the baud rate from the 12 MHz
// reference on H chips (60 MHz / divisor). The divisor counts in eighths
// from 2 to 16383.875; value and index are the request's fields, encoded as
// the chip decodes them (FTDI's AN232B-05):
//   value[13:0]  integer part of the divisor
//   value[15:14], index[0]  the eighths, coded 0 1/2 1/4 1/8 3/8 5/8 3/4 7/8
//                (H chips: index[8] in place of index[0])
//   index[9]     H chips: the 12 MHz reference in place of 3 MHz
struct Divisor {
  uint16_t value, index;
  double tick_hz;
};

bool is_h_chip(ftdi_chip_type type) {
  return type == TYPE_2232H || type == TYPE_4232H || type == TYPE_232H;
}

// The slowest divisor whose tick is at most `rate`: no pattern stands less
// than 1/rate.
Divisor divisor_for(unsigned rate, ftdi_chip_type type, int interface_index) {
  static const uint8_t FRACTION_CODE[8] = {0, 3, 2, 4, 1, 5, 6, 7};
  const bool h = is_h_chip(type);
  const uint64_t eighths_clock = h ? 480000000ull : 384000000ull;  // 8 x tick clock
  uint64_t eighths = (eighths_clock + rate - 1) / rate;
  eighths = std::clamp<uint64_t>(eighths, 16, 0x1FFFF);
  const uint32_t encoded = static_cast<uint32_t>(eighths >> 3) |
                           (static_cast<uint32_t>(FRACTION_CODE[eighths & 7]) << 14) |
                           (h ? 0x20000u : 0u);
  Divisor d;
  d.value = static_cast<uint16_t>(encoded & 0xFFFF);
  d.index = h ? static_cast<uint16_t>(((encoded >> 8) & 0xFF00) | interface_index)
              : static_cast<uint16_t>(encoded >> 16);
  d.tick_hz = static_cast<double>(eighths_clock) / static_cast<double>(eighths);
  return d;
}

// Streams through libusb's own asynchronous transfers on the handle that
// libftdi opened and set up: libftdi's asynchronous reads share one buffer
// in the context (at most one may be in flight), its callbacks ignore a
// transfer's status and resubmit for ever, and waiting on them has no
// timeout. Here OUT transfers of at most MAX_OUT bytes and IN transfers
// into buffers of their own are kept in flight, both in order; each IN
// packet begins with the chip's two status bytes, stripped here.
class FtdiPort : public Port {
 public:
  FtdiPort(ftdi_context* ftdi, const FtdiOptions& options, const Divisor& divisor)
      : ftdi_(ftdi),
        tick_hz_(divisor.tick_hz),
        tick_ns_(static_cast<double>(NS_PER_S) / divisor.tick_hz),
        ahead_(std::max<size_t>(static_cast<size_t>(divisor.tick_hz * AHEAD_MS / 1000), 4)),
        chunk_(std::min(MAX_OUT, std::max<size_t>(ahead_ / 4, 1))),
        packet_(ftdi->max_packet_size ? ftdi->max_packet_size : 64),
        map_(options.map) {
    for (unsigned p = 0; p < 32; ++p) {
      uint8_t byte = 0;
      for (unsigned line = 0; line < MAP_OUTPUTS; ++line) {
        if (map_.level(line, static_cast<uint8_t>(p))) byte |= 1 << map_.output(line)->pin.index;
      }
      bytes_[p] = byte;
    }
    current_ = bytes_[0];
    clock_ns_ = monotonic_ns();
    progress_ns_ = clock_ns_;
  }
  ~FtdiPort() override { close(); }
  FtdiPort(const FtdiPort&) = delete;
  FtdiPort& operator=(const FtdiPort&) = delete;

  void set_lines(uint8_t pattern) override {
    if (stopping()) {
      // On the way out after a break: the release takes the place of what
      // is still pending, and nothing powered goes out any more.
      if (!(pattern & LINE_POWER)) release(bytes_[pattern & 0x1F]);
      return;
    }
    put(pattern);
    submit();
  }
  uint8_t read_status() override {
    uint8_t status = 0;
    take(&status);
    collect();
    return status;
  }
  RunTicket run(const PortStep* steps, size_t count, uint8_t* samples) override {
    size_t taken = 0;
    for (size_t i = 0; i < count; ++i) {
      if (steps[i].sample) {
        take(samples ? &samples[taken++] : nullptr);
      } else {
        put(steps[i].pattern);
      }
    }
    return queued_;
  }
  bool landed(RunTicket ticket) override {
    return wants_.empty() || wants_.front().index >= ticket;
  }
  // Every sample due comes in. After a break nothing more is waited for:
  // the samples read as a port without its chip, and the run ends at its
  // next service point.
  void collect() override {
    submit();
    while (!wants_.empty() && !failed_) {
      if (stopping()) {
        let_wants_go();
        return;
      }
      pump(NS_PER_MS);
    }
  }

  // The last pattern stands on for `ms` more, timed by the chip's clock: the
  // pattern repeated for as many ticks, and some more for a chip whose
  // clock runs fast. It returns once the chip shows that the pattern stands
  // (the sample taken before the first repeat has come back), with the rest
  // of the wait still queued for what follows to go behind.
  void wait_ms(unsigned ms) override {
    const uint64_t first = queued_;
    const double ticks = static_cast<double>(ms) * tick_hz_ / 1000.0 *
                         (1.0 + static_cast<double>(TICK_TOLERANCE_PPM) / 1e6);
    size_t repeats = static_cast<size_t>(std::ceil(ticks));
    while (repeats > 0 && !failed_) {
      service_point();
      const size_t n = std::min(repeats, chunk_ - std::min(chunk_, pending_.size()));
      pending_.insert(pending_.end(), n, current_);
      clock_ns_ = next_stamp() + static_cast<uint64_t>(static_cast<double>(n - 1) * tick_ns_);
      queued_ += n;
      repeats -= n;
      if (pending_.size() >= chunk_) submit();
    }
    submit();
    while (!failed_ && received_ <= first && due() > 0) {
      service_point();
      if (stopping()) break;
      pump(NS_PER_MS);
    }
    service_point();
  }

  // When the last step given stands on the pins, counted at the tick while
  // the queue runs; once it has run dry, the time now. The same test as
  // next_stamp(): a clock read just after the queue's last byte went out
  // still gives that byte's time, so the next byte comes a whole tick later.
  uint64_t now_ns() override {
    const uint64_t now = monotonic_ns();
    return queue_ran_dry(now) ? std::max(clock_ns_, now) : clock_ns_;
  }

  // One last attempt at 0x00, which never reports: after a failure or a
  // break straight to the chip when it is still there, else behind what is
  // queued.
  void drop_lines() override {
    if (!ftdi_) return;
    quiet_ = true;
    if (failed_) {
      // Its buffers emptied first: with nobody reading, unread samples may
      // have filled the chip's receive buffer, and it would clock nothing.
      if (!gone_ && in_flight_.empty() && ftdi_tcioflush(ftdi_) == 0) write_directly(bytes_[0]);
    } else if (stopping()) {
      release(bytes_[0]);
    } else {
      put(0x00);
      drain();
    }
  }

  // The release pattern reaches the pins before the chip is let go. The
  // chip stays in bit-bang mode: no re-attach of the serial driver.
  bool close() override {
    if (!ftdi_) return true;
    quiet_ = true;
    if (!failed_) {
      drain();
      if (!in_flight_.empty()) cancel_all();  // IN transfers for samples nobody waits for
    }
    if (in_flight_.empty()) {
      ftdi_usb_close(ftdi_);
      ftdi_free(ftdi_);
    }
    // A transfer that never came back cannot be freed, nor its device
    // closed under it; the process ends with them.
    ftdi_ = nullptr;
    return true;
  }

 private:
  // One transfer and its buffer; done once its callback has run.
  struct Transfer {
    libusb_transfer* usb;
    std::vector<uint8_t> data;
    bool out;
    bool done = false;
  };
  struct Want {
    uint64_t index;  // which received byte
    uint8_t* status;
  };

  static void LIBUSB_CALL transfer_done(libusb_transfer* usb) {
    static_cast<Transfer*>(usb->user_data)->done = true;
  }

  bool stopping() const { return signal_recorded(); }

  // When the next byte will be applied: right after the queue, or, once the
  // queue has run dry, a USB frame from now (a byte sent now stands by then).
  bool queue_ran_dry(uint64_t now) const {
    return queued_ == 0 || clock_ns_ + static_cast<uint64_t>(tick_ns_) < now;
  }
  uint64_t next_stamp() {
    const uint64_t now = monotonic_ns();
    return queue_ran_dry(now) ? now + USB_FRAME_NS : clock_ns_ + static_cast<uint64_t>(tick_ns_);
  }
  void push(uint8_t byte) {
    clock_ns_ = next_stamp();
    pending_.push_back(byte);
    ++queued_;
    if (pending_.size() >= chunk_) submit();
  }
  void put(uint8_t pattern) {
    current_ = bytes_[pattern & 0x1F];
    push(current_);
  }
  // One more tick of the same pattern: its sample, taken just before it is
  // applied, is the level after the pattern before.
  void take(uint8_t* status) {
    const uint64_t index = queued_;
    push(current_);
    if (!status) return;
    if (failed_) {
      *status = nack_status(false);
    } else {
      wants_.push_back({index, status});
    }
  }

  size_t due() const { return static_cast<size_t>(submitted_ - received_); }

  // What is pending goes out in transfers of at most chunk_ bytes, with at
  // most ahead_ bytes on their way to the pins. Once a break is seen,
  // nothing more goes out.
  void submit() {
    if (failed_ || !ftdi_) {
      pending_.clear();
      return;
    }
    size_t sent = 0;
    while (sent < pending_.size() && !failed_ && !stopping()) {
      const size_t n = std::min(chunk_, pending_.size() - sent);
      while (!failed_ && !stopping() && due() > 0 && due() + n > ahead_) pump(NS_PER_MS);
      if (failed_ || stopping()) break;
      // The chip is given time to answer from when it has something to do:
      // an idle spell (the insertion prompt) is not a stall.
      if (due() == 0) progress_ns_ = monotonic_ns();
      if (!start(true, std::vector<uint8_t>(pending_.begin() + static_cast<long>(sent),
                                            pending_.begin() + static_cast<long>(sent + n))))
        break;
      submitted_ += n;
      sent += n;
      feed_in();
    }
    if (failed_) {
      pending_.clear();
    } else {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(sent));
    }
  }

  // A transfer submitted, OUT with `data` or IN into a buffer of its own.
  bool start(bool out, std::vector<uint8_t> data) {
    Transfer& t = in_flight_.emplace_back(Transfer{libusb_alloc_transfer(0), std::move(data), out});
    if (!t.usb) {
      in_flight_.pop_back();
      fail("Insufficient memory");
      return false;
    }
    libusb_fill_bulk_transfer(
        t.usb, ftdi_->usb_dev, static_cast<unsigned char>(out ? ftdi_->in_ep : ftdi_->out_ep),
        t.data.data(), static_cast<int>(t.data.size()), transfer_done, &t, TRANSFER_TIMEOUT_MS);
    const int code = libusb_submit_transfer(t.usb);
    if (code < 0) {
      libusb_free_transfer(t.usb);
      in_flight_.pop_back();
      fail(usb_error(code, true), code == LIBUSB_ERROR_NO_DEVICE);
      return false;
    }
    ++(out ? outs_ : ins_);
    return true;
  }

  // IN transfers enough to carry the samples due.
  void feed_in() {
    while (!failed_ && ins_ < IN_FLIGHT && due() > 0 && (ins_ == 0 || due() > ins_ * packet_)) {
      start(false, std::vector<uint8_t>(IN_PACKETS * packet_));
    }
  }

  // libusb's events for up to `timeout_ns`, then what completed, in order.
  void pump(uint64_t timeout_ns) {
    if (failed_) return;
    if (in_flight_.empty()) {
      feed_in();
      if (in_flight_.empty()) return;
    }
    if (!in_flight_.front().done) {
      timeval tv = {0, static_cast<long>(std::max<uint64_t>(timeout_ns / 1000, 1))};
      int completed = 0;
      libusb_handle_events_timeout_completed(ftdi_->usb_ctx, &tv, &completed);
    }
    bool moved = false;
    // OUT and IN complete each in their own order; a done transfer is taken
    // once every earlier one of its direction is.
    for (bool out : {true, false}) {
      while (true) {
        auto it = std::find_if(in_flight_.begin(), in_flight_.end(),
                               [out](const Transfer& t) { return t.out == out; });
        if (it == in_flight_.end() || !it->done) break;
        const libusb_transfer_status status = it->usb->status;
        const int length = it->usb->actual_length;
        if (status != LIBUSB_TRANSFER_COMPLETED) {
          const bool gone = status == LIBUSB_TRANSFER_NO_DEVICE;
          libusb_free_transfer(it->usb);
          in_flight_.erase(it);
          --(out ? outs_ : ins_);
          fail(usb_error(status, false), gone);
          return;
        }
        if (out) {
          moved = true;
          --outs_;
        } else {
          moved |= receive(it->data.data(), static_cast<size_t>(length));
          --ins_;
        }
        libusb_free_transfer(it->usb);
        in_flight_.erase(it);
      }
    }
    feed_in();
    const uint64_t now = monotonic_ns();
    if (moved || due() == 0) {
      progress_ns_ = now;
    } else if (now - progress_ns_ > STALL_NS) {
      fail("Operation timed out");
    }
  }

  // The data bytes of IN packets; true when there were any.
  bool receive(const uint8_t* data, size_t length) {
    bool any = false;
    for (size_t at = 0; at < length; at += packet_) {
      const size_t end = std::min(length, at + packet_);
      for (size_t i = at + STATUS_BYTES; i < end; ++i) {
        if (received_ >= submitted_) break;  // the chip sent more than was clocked
        while (!wants_.empty() && wants_.front().index == received_) {
          *wants_.front().status = map_.status(((data[i] >> map_.input().pin.index) & 1) != 0);
          wants_.pop_front();
        }
        ++received_;
        any = true;
      }
    }
    return any;
  }

  // Everything queued goes out, and the port waits until the chip has
  // clocked it.
  void drain() {
    submit();
    while (!failed_ && !in_flight_.empty() && (due() > 0 || outs_ > 0)) {
      if (stopping() && !pending_.empty()) break;
      pump(NS_PER_MS);
    }
  }

  // After a break: what is still pending is dropped, what is on its way to
  // the chip is called back, the chip's own buffers are emptied, and `byte`
  // goes to the pins.
  void release(uint8_t byte) {
    if (failed_ || !ftdi_) return;
    let_wants_go();
    pending_.clear();
    cancel_all();
    // A chip that does not give its transfers back would not answer the
    // purge or the release either: the run's way out goes on without them.
    if (failed_ || !in_flight_.empty()) return;
    ftdi_tcioflush(ftdi_);
    current_ = byte;
    write_directly(byte);
  }

  void let_wants_go() {
    for (Want& w : wants_) *w.status = nack_status(false);
    wants_.clear();
  }

  // Cancels what is in flight and waits a bounded time for it to come back.
  void cancel_all() {
    for (Transfer& t : in_flight_)
      if (!t.done) libusb_cancel_transfer(t.usb);
    const uint64_t until = monotonic_ns() + STALL_NS;
    while (!in_flight_.empty() && monotonic_ns() < until) {
      for (auto it = in_flight_.begin(); it != in_flight_.end();) {
        if (it->done) {
          libusb_free_transfer(it->usb);
          it = in_flight_.erase(it);
        } else {
          ++it;
        }
      }
      if (in_flight_.empty()) break;
      timeval tv = {0, 1000};
      int completed = 0;
      libusb_handle_events_timeout_completed(ftdi_->usb_ctx, &tv, &completed);
    }
    outs_ = ins_ = 0;
    for (const Transfer& t : in_flight_) (t.out ? outs_ : ins_)++;
    received_ = submitted_;
  }

  // One byte written and waited for with a bounded timeout, past every
  // queue: the way out's release.
  void write_directly(uint8_t byte) {
    unsigned char b = byte;
    int moved = 0;
    const int code = libusb_bulk_transfer(ftdi_->usb_dev, static_cast<unsigned char>(ftdi_->in_ep),
                                          &b, 1, &moved, CONTROL_TIMEOUT_MS);
    if (code == 0 && moved == 1) {
      ++submitted_;
      ++received_;  // its sample is not read
      ++queued_;
      clock_ns_ = monotonic_ns() + USB_FRAME_NS;
    }
  }

  // Reported once; what is in flight is called back, and from here on the
  // port answers without the chip.
  void fail(const std::string& reason, bool gone = false) {
    if (failed_) return;
    failed_ = true;
    gone_ = gone;
    let_wants_go();
    pending_.clear();
    if (!gone) cancel_all();
    if (!quiet_) port_failed(reason);
  }

  ftdi_context* ftdi_;
  double tick_hz_, tick_ns_;
  size_t ahead_;   // bytes
  size_t chunk_;   // bytes a transfer
  size_t packet_;  // bytes an IN packet, with its status
  PinMap map_;
  uint8_t bytes_[32];  // the pins' byte of each pattern
  uint8_t current_;
  std::vector<uint8_t> pending_;
  std::list<Transfer> in_flight_;
  size_t outs_ = 0, ins_ = 0;
  std::deque<Want> wants_;
  uint64_t queued_ = 0, submitted_ = 0, received_ = 0;
  uint64_t clock_ns_;     // when the last queued byte is applied
  uint64_t progress_ns_;  // when a transfer last moved bytes
  bool failed_ = false;
  bool gone_ = false;   // the device went away
  bool quiet_ = false;  // on the way out: a failure is not reported
};

// "FT232R USB UART FTSIM1, Single RS232-HS FT7X2Q" from the chips found.
std::string chips_found(ftdi_context* ftdi) {
  ftdi_device_list* list = nullptr;
  const int count = ftdi_usb_find_all(ftdi, &list, 0, 0);
  if (count <= 0) {
    if (list) ftdi_list_free(&list);
    return "";
  }
  std::string out;
  for (ftdi_device_list* node = list; node; node = node->next) {
    char description[128] = "", serial[64] = "";
    if (!out.empty()) out += ", ";
    if (ftdi_usb_get_strings(ftdi, node->dev, nullptr, 0, description, sizeof description, serial,
                             sizeof serial) == 0) {
      out += std::string(description) + (serial[0] ? " (serial " + std::string(serial) + ")" : "");
    } else {
      out += "one without access";
    }
  }
  ftdi_list_free(&list);
  return out;
}

void open_failed(ftdi_context* ftdi, int code, const FtdiOptions& options,
                 const std::string& variable, PortOpenError& error) {
  error.reason = ftdi_get_error_string(ftdi);
  switch (code) {
    case -3: {
      // Without a device string the chip was found, and then could not be
      // set up: libftdi's own text says why.
      if (options.device.empty()) break;
      error.reason = "no FTDI chip '" + options.device + "' found";
      const std::string found = chips_found(ftdi);
      error.hint = found.empty()
                       ? "Hint: no FTDI chip was found at all: plug it in (lsusb lists it as "
                         "0403:...) and check its udev rule (README, \"USB chip\"), or " +
                             sim_hint(variable) + "."
                       : "Hint: FTDI chips found: " + found + "; name one of them in " + variable +
                             " (ftdi:s:VID:PID:SERIAL), or leave the device out for the first.";
      break;
    }
    case -4:
      error.hint = ftdi_access_hint(find_installed_ftdi_rules());
      break;
    case -5:
      error.reason = PORT_IN_USE;
      error.hint = options.interface > 0
                       ? "Hint: another program holds it, or the chip has no interface " +
                             std::string(1, static_cast<char>('A' + options.interface)) +
                             ": check interface= in " + variable + "."
                       : "Hint: if no other run is going, another program holds the USB chip: "
                         "end it, or unplug the chip and plug it in again.";
      break;
    case -11:
      if (options.device.empty()) break;  // opening the chip found: libftdi's text
      error.reason = "invalid device '" + options.device +
                     "' (i:VID:PID[:INDEX], s:VID:PID:SERIAL or d:BUS/DEV)";
      break;
    default:
      break;
  }
}

// "0403:6001, 6010, 6011, 6014 or 6015"
std::string known_chips() {
  constexpr size_t COUNT = sizeof FTDI_CHIPS / sizeof FTDI_CHIPS[0];
  char text[16];
  std::snprintf(text, sizeof text, "%04x:", FTDI_VENDOR);
  std::string list = text;
  for (size_t i = 0; i < COUNT; ++i) {
    std::snprintf(text, sizeof text, "%04x", FTDI_CHIPS[i].product);
    list += (i == 0 ? "" : i + 1 == COUNT ? " or " : ", ") + std::string(text);
  }
  return list;
}

// The chip can carry the map: one with synchronous bit-bang, and every
// mapped pin brought out. The FT230X shares its product ID and release
// number with the FT231X but brings out only bits 0 to 3 (TXD, RXD, RTS,
// CTS); its product string tells it apart (FTDI programs the strings at
// indices 1 to 3).
bool chip_takes_map(ftdi_context* ftdi, const FtdiOptions& options, PortOpenError& error) {
  if (ftdi->type == TYPE_AM) {
    error.reason = "the FTDI chip is an FT8U232AM, which has no synchronous bit-bang mode";
    return false;
  }
  if (ftdi->type != TYPE_230X) return true;
  char product[128] = "";
  if (libusb_get_string_descriptor_ascii(
          ftdi->usb_dev, 2, reinterpret_cast<unsigned char*>(product), sizeof product) <= 0 ||
      std::string(product).rfind("FT230X", 0) != 0) {
    return true;
  }
  static const char* const NAMES[] = {"TXD", "RXD", "RTS", "CTS", "DTR", "DSR", "DCD", "RI"};
  for (unsigned line = 0; line <= MAP_OUTPUTS; ++line) {
    const unsigned pin =
        line < MAP_OUTPUTS ? options.map.output(line)->pin.index : options.map.input().pin.index;
    if (pin > 3) {
      error.reason =
          "pin " + std::to_string(pin) + " (" + NAMES[pin] + ") is not brought out on an FT230X";
      error.hint =
          "Hint: the FT230X has only TXD, RXD, RTS and CTS, too few for the "
          "programmer's six lines; use an FT231X, FT232R or FT232H.";
      return false;
    }
  }
  return true;
}

std::unique_ptr<Port> open_chip(const FtdiOptions& options, const std::string& variable,
                                PortOpenError& error) {
  ftdi_context* ftdi = ftdi_new();
  if (!ftdi) {
    error.reason = "libftdi could not start";
    return nullptr;
  }
  auto give_up = [&](bool opened) -> std::unique_ptr<Port> {
    if (error.reason.empty()) error.reason = ftdi_get_error_string(ftdi);
    if (opened) ftdi_usb_close(ftdi);
    ftdi_free(ftdi);
    return nullptr;
  };
  ftdi_set_interface(ftdi, static_cast<ftdi_interface>(INTERFACE_A + options.interface));
  // The serial driver lets go of the chip, and does not get it back.
  ftdi->module_detach_mode = AUTO_DETACH_SIO_MODULE;
  int code;
  if (options.device.empty()) {
    ftdi_device_list* list = nullptr;
    code = ftdi_usb_find_all(ftdi, &list, 0, 0);
    if (code == 0) {
      error.reason = "no FTDI chip found";
      error.hint =
          "Hint: plug in the USB chip (" + known_chips() + "), or " + sim_hint(variable) + ".";
    }
    if (code <= 0) {
      if (list) ftdi_list_free(&list);
      return give_up(false);
    }
    code = ftdi_usb_open_dev(ftdi, list->dev);
    ftdi_list_free(&list);
  } else {
    code = ftdi_usb_open_string(ftdi, options.device.c_str());
  }
  if (code < 0) {
    open_failed(ftdi, code, options, variable, error);
    return give_up(false);
  }
  // Requests answer within CONTROL_TIMEOUT_MS or not at all: libusb's and
  // libftdi's 5 s would keep a hung chip powered that long on the way out.
  ftdi->usb_read_timeout = ftdi->usb_write_timeout = CONTROL_TIMEOUT_MS;
  if (!chip_takes_map(ftdi, options, error)) return give_up(true);
  uint8_t outputs = 0;
  for (unsigned line = 0; line < MAP_OUTPUTS; ++line)
    outputs |= 1 << options.map.output(line)->pin.index;
  if (ftdi_set_bitmode(ftdi, outputs, BITMODE_SYNCBB) < 0) return give_up(true);
  // The tick set as the chip type needs it, not through ftdi_set_baudrate:
  // that one scales for the baud rates of the serial mode, and refuses
  // rates whose divisor it rounds by more than 5 %.
  const Divisor divisor = divisor_for(options.rate, ftdi->type, ftdi->index);
  // libftdi's FTDI_DEVICE_OUT_REQTYPE ors two enumerations, which C++20
  // deprecates; the same request type, spelled out.
  constexpr uint8_t VENDOR_OUT = static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_VENDOR) |
                                 static_cast<uint8_t>(LIBUSB_RECIPIENT_DEVICE) |
                                 static_cast<uint8_t>(LIBUSB_ENDPOINT_OUT);
  if (libusb_control_transfer(ftdi->usb_dev, VENDOR_OUT, SIO_SET_BAUDRATE_REQUEST, divisor.value,
                              divisor.index, nullptr, 0, ftdi->usb_write_timeout) < 0) {
    error.reason = "setting the rate failed";
    return give_up(true);
  }
  if (ftdi_set_latency_timer(ftdi, 1) < 0) return give_up(true);
  if (ftdi_tcioflush(ftdi) < 0) return give_up(true);
  auto port = std::make_unique<FtdiPort>(ftdi, options, divisor);
  // The idle pattern at once: with an inverted line, the pins that bit-bang
  // mode starts with are not idle.
  port->set_lines(0x00);
  return port;
}

#endif  // FERNWICK_HAVE_LIBFTDI

}  // namespace

std::unique_ptr<Port> open_ftdi_port(PortSetting& setting, PortOpenError& error) {
  error = {};
  FtdiOptions options;
  if (!take_options(setting, options, error)) return nullptr;
#ifdef FERNWICK_HAVE_LIBFTDI
  return open_chip(options, setting.variable(), error);
#else
  error.reason = "this fernwick is built without libftdi1";
  error.hint = "Hint: build it with libftdi1 (Debian package libftdi1-dev) for ftdi: ports.";
  return nullptr;
#endif
}

}  // namespace fernwick
