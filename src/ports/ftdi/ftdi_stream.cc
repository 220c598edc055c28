#include "ports/ftdi/ftdi_stream.h"

#ifdef FERNWICK_HAVE_LIBFTDI

#include <algorithm>
#include <cmath>
#include <deque>
#include <list>
#include <vector>

#include "platform/clock.h"
#include "platform/signals.h"

namespace fernwick {

namespace {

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
// would leave the chip powered far too long. A hung chip may go on sending
// IN packets of its two status bytes: only bytes that move count.
constexpr uint64_t STALL_NS = 200 * NS_PER_MS;
// And for this many looks at libusb's events in a row, each of which waits
// up to 1 ms: a process that waited for a CPU on a busy machine has looked
// far fewer times, and its chip is not taken as hung for it.
constexpr unsigned STALL_LOOKS = 100;
// libusb ends a transfer after this: a backstop behind STALL_NS.
constexpr unsigned TRANSFER_TIMEOUT_MS = 1000;
// The release past the queue (after a break or a failure) gives up after this.
constexpr unsigned RELEASE_TIMEOUT_MS = 200;
// A byte sent when the pipe has run dry stands within the next USB frame.
constexpr uint64_t USB_FRAME_NS = NS_PER_MS;

// The chip's clock may run this much fast (parts per million); a wait counts
// that many bytes more. The chip's clock is the one its USB signalling runs
// on, which USB 2.0 holds within 0.25 % at full speed.
constexpr uint64_t TICK_TOLERANCE_PPM = 3000;

constexpr char TIMED_OUT[] = "Operation timed out";

// The text of a libusb transfer status or error code, as libusb words it.
std::string usb_error(int status, bool is_code) {
  if (is_code) {
    switch (status) {
      case LIBUSB_ERROR_NO_DEVICE:
        return "No such device";
      case LIBUSB_ERROR_TIMEOUT:
        return TIMED_OUT;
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
      return TIMED_OUT;
    case LIBUSB_TRANSFER_STALL:
      return "Pipe error";
    case LIBUSB_TRANSFER_OVERFLOW:
      return "Overflow";
    default:
      return "Input/Output Error";
  }
}

// libftdi's asynchronous reads share one buffer in the context (at most one
// may be in flight), its callbacks ignore a transfer's status and resubmit
// for ever, and waiting on them has no timeout. Here OUT transfers of at
// most MAX_OUT bytes and IN transfers into buffers of their own are kept in
// flight, both in order; each IN packet begins with the chip's two status
// bytes, stripped here.
class FtdiPort : public Port {
 public:
  FtdiPort(std::unique_ptr<FtdiDevice> device, const PinMap& map)
      : device_(std::move(device)),
        tick_hz_(device_->tick_hz()),
        tick_ns_(static_cast<double>(NS_PER_S) / tick_hz_),
        ahead_(std::max<size_t>(static_cast<size_t>(tick_hz_ * AHEAD_MS / 1000), 4)),
        chunk_(std::min(MAX_OUT, std::max<size_t>(ahead_ / 4, 1))),
        packet_(device_->packet()),
        map_(map) {
    for (unsigned p = 0; p < LINE_PATTERNS; ++p) {
      uint8_t byte = 0;
      for (unsigned line = 0; line < MAP_OUTPUTS; ++line) {
        if (map_.output(line) && map_.level(line, static_cast<uint8_t>(p)))
          byte |= 1 << map_.output(line)->pin.index;
      }
      bytes_[p] = byte;
    }
    for (unsigned line = 0; line < MAP_OUTPUTS; ++line)
      if (map_.output(line)) outputs_ |= 1 << map_.output(line)->pin.index;
    current_ = bytes_[0];
    clock_ns_ = monotonic_ns();
    progress_ns_ = clock_ns_;
  }
  ~FtdiPort() override { close(); }
  FtdiPort(const FtdiPort&) = delete;
  FtdiPort& operator=(const FtdiPort&) = delete;

  // After a break nothing more goes out: the release takes the place of
  // what is still pending.
  void set_lines(uint8_t pattern) override {
    if (!failure().empty() || stopping()) return;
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
  // Every sample due comes in. After a break or a failure nothing more is
  // waited for: the samples read as a port without its chip.
  void collect() override {
    submit();
    while (!wants_.empty() && failure().empty()) {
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
  bool wait_ms(unsigned ms) override {
    const uint64_t first = queued_;
    if (!repeat(ticks_of(ms), true)) return false;
    submit();
    while (failure().empty() && received_ <= first && due() > 0) {
      if (break_pending()) return false;
      pump(NS_PER_MS);
    }
    return failure().empty() && !break_pending();
  }

  // When the last step given stands on the pins, counted at the tick while
  // the queue runs; once it has run dry, the time now. The same test as
  // next_stamp(): a clock read just after the queue's last byte went out
  // still gives that byte's time, so the next byte comes a whole tick later.
  bool has_vpp_line() const override { return map_.has_vpp(); }

  uint64_t now_ns() override {
    const uint64_t now = monotonic_ns();
    return queue_ran_dry(now) ? std::max(clock_ns_, now) : clock_ns_;
  }

  // On a normal end the release goes behind what is queued, and one tick
  // more shows it on the pins. After a break or a failure it goes past the
  // queue, straight to the chip. A pattern on the way stands its time at
  // the tick on both paths; a failed port gets 0x00 alone.
  bool release() override { return release_through(0x00, 0); }
  bool release_through(uint8_t pattern, unsigned ms) override {
    if (!device_ || gone_) return false;
    const uint8_t before = last_;
    if (failure().empty() && !stopping()) {
      queue_release(pattern, ms);
      uint8_t pins = 0;
      take(&pins, true);
      collect();
      if (failure().empty() && !stopping()) return shows_release(pins);
    }
    return release_past_queue(before, pattern, ms);
  }

  // What is queued goes out (the insertion pattern of a run that ends at
  // its prompt), then the chip is let go. It stays in bit-bang mode: no
  // re-attach of the serial driver.
  bool close() override {
    if (!device_) return true;
    if (failure().empty()) drain();
    if (!in_flight_.empty()) cancel_all();  // IN transfers for samples nobody waits for
    if (in_flight_.empty()) {
      device_->close();
    } else {
      device_->abandon();
    }
    device_.reset();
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
    bool raw;  // the eight pins as sampled, not the input's status
  };

  static void LIBUSB_CALL transfer_done(libusb_transfer* usb) {
    static_cast<Transfer*>(usb->user_data)->done = true;
  }

  // Once a signal has come nothing more goes out but the release.
  bool stopping() const { return signal_recorded() && !releasing_; }

  // The ticks that hold the pins for `ms` by the chip's clock, with room for
  // a clock that runs fast.
  size_t ticks_of(unsigned ms) const {
    return static_cast<size_t>(std::ceil(static_cast<double>(ms) * tick_hz_ / 1000.0 *
                                         (1.0 + static_cast<double>(TICK_TOLERANCE_PPM) / 1e6)));
  }
  // The last pattern for `ticks` more ticks. False when a break ends it
  // (`breakable`) or nothing more can go out.
  bool repeat(size_t ticks, bool breakable) {
    while (ticks > 0 && failure().empty()) {
      if ((breakable && break_pending()) || stopping()) return false;
      const size_t n = std::min(ticks, chunk_ - std::min(chunk_, pending_.size()));
      pending_.insert(pending_.end(), n, current_);
      clock_ns_ = next_stamp() + static_cast<uint64_t>(static_cast<double>(n - 1) * tick_ns_);
      queued_ += n;
      ticks -= n;
      if (pending_.size() >= chunk_) submit();
    }
    return failure().empty();
  }
  // VPP's drop where it is due, `pattern` for `ms` (none for 0), then 0x00.
  void queue_release(uint8_t pattern, unsigned ms) {
    if (const uint8_t drop = vpp_drop_before(last_, ms > 0 ? pattern : 0x00)) put(drop);
    if (ms > 0) {
      put(pattern);
      repeat(ticks_of(ms), false);
    }
    put(0x00);
  }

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
    last_ = pattern;
    current_ = bytes_[pattern & LINE_ALL];
    push(current_);
  }
  // One more tick of the same pattern: its sample, taken just before it is
  // applied, is the level after the pattern before.
  void take(uint8_t* status, bool raw = false) {
    const uint64_t index = queued_;
    push(current_);
    if (!status) return;
    if (!failure().empty()) {
      *status = nack_status(false);
    } else {
      wants_.push_back({index, status, raw});
    }
  }

  // The sample of the tick after the release: every output pin at its
  // release level.
  bool shows_release(uint8_t pins) {
    if (((pins ^ bytes_[0]) & outputs_) == 0) return true;
    note_failure("the pins do not show the release pattern");
    return false;
  }

  size_t due() const { return static_cast<size_t>(submitted_ - received_); }

  // What is pending goes out in transfers of at most chunk_ bytes, with at
  // most ahead_ bytes on their way to the pins. Once a break is seen,
  // nothing more goes out.
  void submit() {
    if (!failure().empty() || !device_) {
      pending_.clear();
      return;
    }
    size_t sent = 0;
    while (sent < pending_.size() && failure().empty() && !stopping()) {
      const size_t n = std::min(chunk_, pending_.size() - sent);
      while (failure().empty() && !stopping() && due() > 0 && due() + n > ahead_) pump(NS_PER_MS);
      if (!failure().empty() || stopping()) break;
      // The chip is given time to answer from when it has something to do:
      // an idle spell (the insertion prompt) is not a stall.
      if (due() == 0) {
        progress_ns_ = monotonic_ns();
        idle_looks_ = 0;
      }
      if (!start(true, std::vector<uint8_t>(pending_.begin() + static_cast<long>(sent),
                                            pending_.begin() + static_cast<long>(sent + n))))
        break;
      submitted_ += n;
      sent += n;
      feed_in();
    }
    if (!failure().empty()) {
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
        t.usb, device_->handle(), out ? device_->to_chip() : device_->from_chip(), t.data.data(),
        static_cast<int>(t.data.size()), transfer_done, &t, TRANSFER_TIMEOUT_MS);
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
    while (failure().empty() && ins_ < IN_FLIGHT && due() > 0 &&
           (ins_ == 0 || due() > ins_ * packet_)) {
      start(false, std::vector<uint8_t>(IN_PACKETS * packet_));
    }
  }

  // libusb's events for up to `timeout_ns`, then what completed, in order.
  void pump(uint64_t timeout_ns) {
    if (!failure().empty()) return;
    if (in_flight_.empty()) {
      feed_in();
      if (in_flight_.empty()) return;
    }
    if (!in_flight_.front().done) {
      timeval tv = {0, static_cast<long>(std::max<uint64_t>(timeout_ns / 1000, 1))};
      int completed = 0;
      libusb_handle_events_timeout_completed(device_->usb(), &tv, &completed);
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
      idle_looks_ = 0;
    } else if (++idle_looks_ >= STALL_LOOKS && now - progress_ns_ > STALL_NS) {
      fail(TIMED_OUT);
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
          const Want& w = wants_.front();
          *w.status = w.raw ? data[i] : map_.status(((data[i] >> map_.input().pin.index) & 1) != 0);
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
    while (failure().empty() && !in_flight_.empty() && (due() > 0 || outs_ > 0)) {
      if (stopping() && !pending_.empty()) break;
      pump(NS_PER_MS);
    }
  }

  // After a break or a failure: what is still pending is dropped, what is
  // on its way to the chip is called back, the chip's own buffers are
  // emptied, and the release goes to the pins twice, the second sample
  // showing the first on the pins; behind VPP's drop, where VPP may be on
  // after `before`. With a pattern on the way (a port that works: after a
  // break), the stream starts again from the empty chip with the release
  // alone, as the normal end queues it, and no break cuts it short.
  bool release_past_queue(uint8_t before, uint8_t pattern, unsigned ms) {
    let_wants_go();
    pending_.clear();
    cancel_all();
    // A chip that does not give its transfers back would not answer the
    // purge or the release either.
    if (!in_flight_.empty()) {
      note_failure(TIMED_OUT);
      return false;
    }
    if (!device_->purge()) {
      note_failure(TIMED_OUT);
      return false;
    }
    if (ms > 0 && failure().empty()) {
      queued_ = submitted_;
      clock_ns_ = 0;  // the queue has run dry
      last_ = before;
      releasing_ = true;
      queue_release(pattern, ms);
      uint8_t pins = 0;
      take(&pins, true);
      collect();
      releasing_ = false;
      return failure().empty() && shows_release(pins);
    }
    const uint8_t drop = vpp_drop_before(before, 0x00);
    last_ = 0x00;
    current_ = bytes_[0];
    unsigned char out[3] = {bytes_[drop], current_, current_};
    const int count = drop != 0 ? 3 : 2;
    unsigned char* first = drop != 0 ? out : out + 1;
    int moved = 0;
    int code = libusb_bulk_transfer(device_->handle(), device_->to_chip(), first, count, &moved,
                                    RELEASE_TIMEOUT_MS);
    if (code != 0 || moved != count) {
      note_failure(usb_error(code != 0 ? code : LIBUSB_ERROR_TIMEOUT, true));
      return false;
    }
    submitted_ = received_ = queued_ += static_cast<uint64_t>(count);
    clock_ns_ = monotonic_ns() + USB_FRAME_NS;
    // The samples, as IN packets bring them.
    std::vector<uint8_t> samples;
    std::vector<uint8_t> in(packet_);
    const uint64_t until = monotonic_ns() + RELEASE_TIMEOUT_MS * NS_PER_MS;
    while (samples.size() < static_cast<size_t>(count)) {
      const uint64_t now = monotonic_ns();
      if (now >= until) break;
      int got = 0;
      code = libusb_bulk_transfer(device_->handle(), device_->from_chip(), in.data(),
                                  static_cast<int>(in.size()), &got,
                                  static_cast<unsigned>((until - now) / NS_PER_MS + 1));
      if (code != 0 && code != LIBUSB_ERROR_TIMEOUT) {
        note_failure(usb_error(code, true));
        return false;
      }
      for (int i = STATUS_BYTES; i < got; ++i) samples.push_back(in[static_cast<size_t>(i)]);
    }
    if (samples.size() < static_cast<size_t>(count)) {
      note_failure(TIMED_OUT);
      return false;
    }
    return shows_release(samples[static_cast<size_t>(count) - 1]);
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
      libusb_handle_events_timeout_completed(device_->usb(), &tv, &completed);
    }
    outs_ = ins_ = 0;
    for (const Transfer& t : in_flight_) (t.out ? outs_ : ins_)++;
    received_ = submitted_;
  }

  // Noted once; what is in flight is called back, and from here on the
  // port answers without the chip.
  void fail(const std::string& reason, bool gone = false) {
    if (!failure().empty()) return;
    note_failure(reason);
    gone_ = gone;
    let_wants_go();
    pending_.clear();
    if (!gone) cancel_all();
  }

  std::unique_ptr<FtdiDevice> device_;  // null once closed
  double tick_hz_, tick_ns_;
  size_t ahead_;   // bytes
  size_t chunk_;   // bytes a transfer
  size_t packet_;  // bytes an IN packet, with its status
  PinMap map_;
  uint8_t bytes_[LINE_PATTERNS];  // the pins' byte of each pattern
  uint8_t last_ = 0;              // the last pattern queued
  uint8_t outputs_ = 0;           // the pins the map drives
  uint8_t current_;
  std::vector<uint8_t> pending_;
  std::list<Transfer> in_flight_;
  size_t outs_ = 0, ins_ = 0;
  std::deque<Want> wants_;
  uint64_t queued_ = 0, submitted_ = 0, received_ = 0;
  uint64_t clock_ns_;        // when the last queued byte is applied
  uint64_t progress_ns_;     // when a transfer last moved bytes
  unsigned idle_looks_ = 0;  // pumps since then
  bool gone_ = false;        // the device went away
  bool releasing_ = false;   // the release past the queue is going out
};

}  // namespace

std::unique_ptr<Port> open_ftdi_stream(std::unique_ptr<FtdiDevice> device, const PinMap& map) {
  auto port = std::make_unique<FtdiPort>(std::move(device), map);
  // The idle pattern at once: with an inverted line, the pins that bit-bang
  // mode starts with are not idle.
  port->set_lines(0x00);
  return port;
}

}  // namespace fernwick

#endif  // FERNWICK_HAVE_LIBFTDI
