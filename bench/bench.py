#!/usr/bin/env python3
"""Times fernwick's jobs on the simulated programmer.

1. The write job on `sim:...,realtime`, three times: its floor is the
   protocol's fixed waits, 1097 of 15 ms and 7 mode entries of 10 ms (the
   probe of the chip's ID and the job's six), 16.525 s. Reported as the
   ratio of wall time to the floor and the share of one CPU used.
2. The write and read jobs on the virtual clock: wall time, and the tool's
   own cost per port call (wall time divided by the calls the job makes).
3. The write job through the gpio backend, its GPIO chip the stand-in
   (libgpio_standin.so beside the tool) with the simulated chip in its
   socket: the same floor, ratio and CPU share; the stand-in answers in
   microseconds, so what is over the floor is the tool's own cost and the
   real system calls' (the stand-in's own work is counted in, too).
4. With the USB stand-in built (build-bench/libftdi_usb_standin.so), both
   jobs on `ftdi:` on the real libftdi1 over it, in real time with its model
   of an FT232R (1 ms USB frames, 19 packets of 64 bytes each, for both
   directions): wall time, ratio to the floor, USB transfers submitted
   (libftdi's own resubmits included), CPU with the stand-in's own model
   counted apart, and beside them the unbatched figure, one 1 ms round trip
   per port call, computed from the calls of the job. A job that does not
   end within FTDI_LIMIT_S is stopped and reported so.
5. The same small program written to a simulated PIC16F628A in real time,
   on `sim:...,chip=16F628A,realtime` and on ppdev through its stand-in
   (libppdev_standin.so beside the tool) with that chip in the socket, on
   the real clock. The floor is every wait the chip's row asks for: its two
   erase waits, one cycle for each word and EEPROM byte the file sets (the
   others are blank after the erase and get none), and the seven mode
   entries. Reported against 1.05 x the floor + 50 ms (sim) and + 100 ms
   (ppdev).
6. The same for a simulated PIC12F629 fresh from the factory: its erase
   waits 6 + 6 ms, 3 ms a word (its calibration word at 0x3FF, written back,
   counted in) and 6 ms an EEPROM byte; its look at 0x3FF and 0x2007
   before the erase needs no wait of its own; right after the erase, a mode
   entry of its own and two cycles write the calibration back (0x3FF, and
   0x2007's bandgap bits), before the passes write both again.
7. The same as 5 on a simulated PIC16F88, whose four program latches take one
   cycle (24, its wait, 23) for each aligned group of four words that holds
   a word of the file; its erase is one Chip Erase.
8. The same on a simulated PIC16F877A: one cycle for each aligned block of
   eight words that holds a word of the file (24, 2 ms, 23, and the 1 ms
   the chip discharges after it), 12 ms for each configuration word and
   EEPROM byte (Begin Erase/Programming), its Chip Erase 15 ms. Its verify
   reads 8192 program words, twice the 16F88's: on ppdev the bound grows by
   100 ms for each 4096 of them.
9. The same as 5 on a simulated PIC16F886: one cycle (8, 3 ms) for each
   aligned group of four words that holds a word of the file, 6 ms an
   EEPROM byte, its two bulk erases of 10 ms each; its calibration word,
   read before the erase and again after, needs no wait. The ppdev bound is
   + 100 ms for each 4096 program words.
10. The same for a small program that gpasm builds for a PIC16F1847, named
    by FERNWICK_CHIP and worked through its low-voltage entry: the floor is
    the two entries (10 ms of VDD with MCLR held, the key, 1 ms), the two
    bulk erases of 10 ms, 3 ms for each group of 32 latches that holds a
    word of the file, 5 ms for each EEPROM byte, user ID and configuration
    word that is not blank, and the 10 ms that VDD stands off with MCLR held
    before the release. Its verify reads 8192 program words: the ppdev bound
    is 1.05 x the floor + 100 ms for each 4096 of them.
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

FLOOR_S = (1097 * 15 + 7 * 10) / 1000.0

# Port calls of one job. A command frame is 12 writes and 2 reads, a data
# frame out 32 + 2, a data frame in 32 writes, 16 samples and 2 reads; a mode
# entry is 2 writes; the insertion pattern and the release are 1 each.
CMD, OUT, IN, ENTRY = 14, 34, 50, 2
# The probe of the chip's ID adds an entry, nine commands, a frame out, a frame
# in and the insertion pattern.
WRITE_CALLS = (5512 * CMD + 1100 * OUT + 1105 * IN + 7 * ENTRY + 3)
READ_CALLS = (1096 * 2 + 1) * CMD + 1 * OUT + 1096 * IN + 1 * ENTRY + 2


ROUND_TRIP_S = 0.001
FTDI_LIMIT_S = 60

# The gpio write job's map: clock and reset inverted, as the stand-in's
# socket is wired.
GPIO_PORT = "gpio:gpiochip0,data=GPIO17,clock=~27,read=22,reset=~23,power=24,input=25"
GPIO_WIRING = "data=17,clock=~27,read=22,reset=~23,power=24,input=25"


def run(tool, args, keys, chip, expect=0, port=None, extra=None, limit=None):
    env = dict(os.environ, FERNWICK_LPT1=port or "sim:" + chip)
    env.update(extra or {})
    env.pop("FERNWICK_TRACE", None)
    start = time.monotonic()
    proc = subprocess.Popen([tool] + args, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, env=env)
    proc.stdin.write(keys)
    proc.stdin.close()
    deadline = start + limit if limit is not None else None
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG if deadline else 0)
        if pid:
            break
        if time.monotonic() > deadline:
            proc.kill()
            os.wait4(proc.pid, 0)
            return None
        time.sleep(0.002)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != expect:
        sys.exit("fernwick %s failed with status %d" % (" ".join(args), status))
    return wall, usage.ru_utime + usage.ru_stime


def print_against_floor(wall, cpu):
    print("  wall %.4f s, floor %.3f s, ratio %.5f" % (wall, FLOOR_S, wall / FLOOR_S))
    print("  CPU %.3f s, %.2f %% of one CPU" % (cpu, 100.0 * cpu / wall))


def main():
    tool, hexfile = sys.argv[1], sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    with tempfile.TemporaryDirectory() as d:
        chip = os.path.join(d, "chip.hex")
        out = os.path.join(d, "out.hex")

        walls = {"write": [], "read": []}
        # A run that only prints its help: process start and exit, no port.
        base = statistics.median(
            run(tool, ["-h"], b"", chip, expect=1)[0] for _ in range(repeats))
        for _ in range(repeats):
            walls["write"].append(run(tool, ["/1", "-w", hexfile], b"\ry", chip)[0])
            walls["read"].append(run(tool, ["/1", "-r", out], b"\r", chip)[0])
        print("Virtual clock, median of %d runs (a help run, %.4f s, is the process's own start):"
              % (repeats, base))
        for job, calls in (("write", WRITE_CALLS), ("read", READ_CALLS)):
            w = statistics.median(walls[job])
            print("  %-5s job  %7.4f s wall  %6d port calls  %5.1f ns a call beyond the start"
                  % (job, w, calls, max(w - base, 0) / calls * 1e9))

        # Three runs: what other work on the machine does to one shows.
        print("Real time write job, three runs:")
        for _ in range(3):
            wall, cpu = run(tool, ["/1", "-w", hexfile], b"\ry", chip + ",realtime")
            print_against_floor(wall, cpu)

        standin = os.path.join(os.path.dirname(tool), "libgpio_standin.so")
        if not os.path.exists(standin):
            print("gpio write job: %s is missing, not measured" % standin)
        else:
            gpio_write_job(tool, hexfile, chip, d, standin)
        ftdi_jobs(tool, hexfile, chip, out, d)
        row_write_jobs(tool, hexfile, d, "16F628A")
        f12f629_write_jobs(tool, hexfile, d)
        row_write_jobs(tool, hexfile, d, "16F88")
        row_write_jobs(tool, hexfile, d, "16F877A")
        row_write_jobs(tool, hexfile, d, "16F886")
        f1847_write_jobs(tool, d)


def hex_words(path):
    """Word address -> word of every word an Intel HEX file sets, extended
    linear address records (INHX32) taken."""
    words = {}
    base = 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith(":"):
                continue
            raw = bytes.fromhex(line[1:])
            count, addr, rtype = raw[0], (raw[1] << 8) | raw[2], raw[3]
            if rtype == 1:
                break
            if rtype == 4:
                base = ((raw[4] << 8) | raw[5]) << 16
                continue
            for i in range(0, count - 1, 2):
                words[(base + addr + i) // 2] = raw[4 + i] | (raw[5 + i] << 8)
    return words


# What the floor of a small write job takes from a chip's row: its program
# words, configuration words (from 0x2000) and EEPROM bytes, its program
# latches, its erase waits, and the waits of a program word's (or group's)
# cycle, a configuration word's (config_ms, if not the same) and an EEPROM
# byte's, in ms.
ROW_WAITS = {
    "16F628A": dict(program=2048, config=8, data=128, latches=1, erase_ms=6 + 6,
                    word_ms=4, byte_ms=6),
    "16F88": dict(program=4096, config=9, data=256, latches=4, erase_ms=10,
                  word_ms=2, byte_ms=2),
    # 0x2009, its calibration word, is never programmed.
    "16F886": dict(program=8192, config=9, data=256, latches=4, erase_ms=10 + 10,
                   word_ms=3, byte_ms=6),
    "16F877A": dict(program=8192, config=8, data=256, latches=8, erase_ms=15,
                    word_ms=2 + 1, config_ms=12, byte_ms=12),
}


def row_floor_s(hexfile, chip):
    """Every wait the chip's write job of `hexfile` makes: the erase waits;
    one cycle for each group of latches (a word, on a chip of one) and each
    configuration word and EEPROM byte the file sets (the others are blank
    after the erase and get none; the device ID at 0x2006 never); 7 mode
    entries of 10 ms."""
    row = ROW_WAITS[chip]
    words = hex_words(hexfile)
    groups = {a // row["latches"] for a, w in words.items()
              if a < row["program"] and w != 0x3FFF}
    config = sum(1 for a, w in words.items()
                 if 0x2000 <= a < 0x2000 + row["config"] and a != 0x2006 and w != 0x3FFF)
    data = sum(1 for a, w in words.items()
               if 0x2100 <= a < 0x2100 + row["data"] and (w & 0xFF) != 0xFF)
    ms = (row["erase_ms"] + row["word_ms"] * len(groups)
          + row.get("config_ms", row["word_ms"]) * config + row["byte_ms"] * data + 7 * 10)
    return ms / 1000.0, len(groups), config, data


def row_write_jobs(tool, hexfile, d, chip):
    floor, groups, config, data = row_floor_s(hexfile, chip)
    what = "program words" if ROW_WAITS[chip]["latches"] == 1 else "groups of program words"
    print("PIC%s write job of %s in real time: floor %.3f s (%d %s, %d configuration words, "
          "%d EEPROM bytes, the erase waits, 7 mode entries):"
          % (chip, hexfile, floor, groups, what, config, data))
    # On ppdev, 100 ms for each 4096 program words the verify passes read.
    ppdev_slack = 0.100 * max(1, ROW_WAITS[chip]["program"] // 4096)
    for name, port, extra, slack in (
            ("sim", "sim:%s,chip=%s,realtime" % (os.path.join(d, chip + ".hex"), chip), {}, 0.050),
            ("ppdev", "", None, ppdev_slack)):
        if extra is None:
            standin = os.path.join(os.path.dirname(tool), "libppdev_standin.so")
            if not os.path.exists(standin):
                print("  ppdev: %s is missing, not measured" % standin)
                continue
            extra = {"LD_PRELOAD": standin, "PPDEV_STANDIN_CHIP": os.path.join(d, chip + ".txt"),
                     "STANDIN_SOCKET_CHIP": chip, "STANDIN_CLOCK": "",
                     "PPDEV_STANDIN_LOG": "", "PPDEV_STANDIN_CONSOLE": ""}
        bound = 1.05 * floor + slack
        for _ in range(3):
            wall, cpu = run(tool, ["/1", "-w", hexfile], b"\ry", None, port=port or "/dev/parport0",
                            extra=dict(extra, FERNWICK_CHIP=""))
            print("  %-5s wall %.4f s, floor %.3f s, ratio %.4f, bound %.3f s (%s), CPU %.3f s"
                  % (name, wall, floor, wall / floor, bound,
                     "within" if wall <= bound else "OVER", cpu))


def f12f629_floor_s(hexfile):
    """Every wait a 12F629's write job of `hexfile` makes on a chip fresh
    from the factory (its row: erase 6 + 6 ms, a word 3 ms, an EEPROM byte
    6 ms; a mode entry 10 ms). The calibration word at 0x3FF is written
    back whatever the file holds there: right after the erase, from a mode
    entry of its own, with 0x2007's bandgap bits (two cycles), and again in
    the program pass."""
    words = hex_words(hexfile)
    program = sum(1 for a, w in words.items() if a < 0x3FF and w != 0x3FFF) + 1
    config = sum(1 for a, w in words.items()
                 if 0x2000 <= a <= 0x2007 and a != 0x2006 and w != 0x3FFF)
    data = sum(1 for a, w in words.items() if 0x2100 <= a < 0x2180 and (w & 0xFF) != 0xFF)
    ms = 6 + 6 + 3 * 2 + 10 + 3 * (program + config) + 6 * data + 7 * 10
    return ms / 1000.0, program, config, data


def f12f629_write_jobs(tool, hexfile, d):
    floor, program, config, data = f12f629_floor_s(hexfile)
    print("PIC12F629 write job of %s in real time: floor %.3f s (%d program words with "
          "0x3FF, %d configuration words, %d EEPROM bytes, two erase waits, the calibration's "
          "write-back, 8 mode entries):"
          % (hexfile, floor, program, config, data))
    standin = os.path.join(os.path.dirname(tool), "libppdev_standin.so")
    for name, slack in (("sim", 0.050), ("ppdev", 0.100)):
        if name == "ppdev" and not os.path.exists(standin):
            print("  ppdev: %s is missing, not measured" % standin)
            continue
        bound = 1.05 * floor + slack
        for _ in range(3):
            # A new chip each run: its factory calibration, written back.
            for f in ("f12f629.hex", "f12f629.txt"):
                if os.path.exists(os.path.join(d, f)):
                    os.remove(os.path.join(d, f))
            if name == "sim":
                port, extra = "sim:%s,chip=12F629,realtime" % os.path.join(d, "f12f629.hex"), {}
            else:
                port = "/dev/parport0"
                extra = {"LD_PRELOAD": standin,
                         "PPDEV_STANDIN_CHIP": os.path.join(d, "f12f629.txt"),
                         "STANDIN_SOCKET_CHIP": "12F629", "STANDIN_CLOCK": "",
                         "PPDEV_STANDIN_LOG": "", "PPDEV_STANDIN_CONSOLE": ""}
            wall, cpu = run(tool, ["/1", "-w", hexfile], b"\ry", None, port=port,
                            extra=dict(extra, FERNWICK_CHIP="", FERNWICK_OSCCAL=""))
            print("  %-5s wall %.4f s, floor %.3f s, ratio %.4f, bound %.3f s (%s), CPU %.3f s"
                  % (name, wall, floor, wall / floor, bound,
                     "within" if wall <= bound else "OVER", cpu))


F1847_SOURCE = """        processor 16f1847
        include <p16f1847.inc>
        __config _CONFIG1, _FOSC_INTOSC & _WDTE_OFF & _MCLRE_ON & _CP_OFF
        __config _CONFIG2, _LVP_ON & _PLLEN_OFF
        __idlocs 0x1234
        org 0
        goto main
        org 4
        retfie
main:   movlw 0x3F
        goto main
        org 0xF000
        de "fernwick", 0
        end
"""


def f1847_floor_s(hexfile):
    """Every wait the 16F1847's write job of `hexfile` makes (its row: 3 ms
    a group of 32 latches, 5 ms an EEPROM byte, user ID or configuration
    word, 10 ms each bulk erase; 11 ms each of the two low-voltage entries,
    10 ms of VDD off before the release)."""
    words = hex_words(hexfile)
    groups = {a // 32 for a, w in words.items() if a < 8192 and (w & 0x3FFF) != 0x3FFF}
    masks = {0x8007: 0x3FFF, 0x8008: 0x3703}
    config = 0
    for a, w in words.items():
        if 0x8000 <= a <= 0x8003 and (w & 0x3FFF) != 0x3FFF:
            config += 1
        elif a in masks and ((w & masks[a]) | (0x3FFF & ~masks[a])) != 0x3FFF:
            config += 1
    data = sum(1 for a, w in words.items() if 0xF000 <= a < 0xF100 and (w & 0xFF) != 0xFF)
    ms = 2 * 11 + 2 * 10 + 3 * len(groups) + 5 * (config + data) + 10
    return ms / 1000.0, len(groups), config, data


def f1847_write_jobs(tool, d):
    source = os.path.join(d, "f1847.asm")
    hexfile = os.path.join(d, "f1847.hex")
    with open(source, "w") as f:
        f.write(F1847_SOURCE)
    if subprocess.run(["gpasm", "-o", hexfile, source], cwd=d, stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        print("PIC16F1847 write job: gpasm (Debian package gputils) failed or is missing: "
              "not measured")
        return
    floor, groups, config, data = f1847_floor_s(hexfile)
    print("PIC16F1847 write job of a small program in real time, FERNWICK_CHIP=16F1847: floor "
          "%.3f s (%d groups of 32 program words, %d user IDs and configuration words, %d "
          "EEPROM bytes, two erase waits, two low-voltage entries, the power-down):"
          % (floor, groups, config, data))
    standin = os.path.join(os.path.dirname(tool), "libppdev_standin.so")
    for name, slack in (("sim", 0.050), ("ppdev", 0.100 * 8192 / 4096)):
        if name == "ppdev" and not os.path.exists(standin):
            print("  ppdev: %s is missing, not measured" % standin)
            continue
        if name == "sim":
            port, extra = "sim:%s,chip=16F1847,realtime" % os.path.join(d, "f1847.chip"), {}
        else:
            port = "/dev/parport0"
            extra = {"LD_PRELOAD": standin, "PPDEV_STANDIN_CHIP": os.path.join(d, "f1847.txt"),
                     "STANDIN_SOCKET_CHIP": "16F1847", "STANDIN_CLOCK": "",
                     "PPDEV_STANDIN_LOG": "", "PPDEV_STANDIN_CONSOLE": ""}
        bound = 1.05 * floor + slack
        for _ in range(3):
            wall, cpu = run(tool, ["/1", "-w", hexfile], b"\ry", None, port=port,
                            extra=dict(extra, FERNWICK_CHIP="16F1847"))
            print("  %-5s wall %.4f s, floor %.3f s, ratio %.4f, bound %.3f s (%s), CPU %.3f s"
                  % (name, wall, floor, wall / floor, bound,
                     "within" if wall <= bound else "OVER", cpu))


def gpio_write_job(tool, hexfile, chip, d, standin):
    extra = {"LD_PRELOAD": standin, "GPIO_STANDIN_CHIP": os.path.join(d, "socket.txt"),
             "GPIO_STANDIN_PINS": GPIO_WIRING}
    for k in ("GPIO_STANDIN_LOG", "GPIO_STANDIN_CONSOLE", "GPIO_STANDIN_FAIL",
              "GPIO_STANDIN_USED"):
        extra[k] = ""
    wall, cpu = run(tool, ["/1", "-w", hexfile], b"\ry", chip, port=GPIO_PORT, extra=extra)
    print("gpio write job through the stand-in (%s):" % GPIO_PORT)
    print_against_floor(wall, cpu)


def ftdi_jobs(tool, hexfile, chip, out, d):
    standin = os.path.join(os.path.dirname(os.path.abspath(tool)), "libftdi_usb_standin.so")
    if not os.path.exists(standin):
        print("ftdi: no USB stand-in (build without libftdi1): skipped")
        return
    print("ftdi: real libftdi1 over the USB stand-in (FT232R), in real time:")
    for job, args, keys, calls, floor in (
            ("write", ["/1", "-w", hexfile], b"\ry", WRITE_CALLS, FLOOR_S),
            ("read", ["/1", "-r", out], b"\r", READ_CALLS, 0.0)):
        log = os.path.join(d, "ftdi-%s.log" % job)
        env = {"LD_PRELOAD": standin, "FTDI_STANDIN_MODE": "realtime",
               "FTDI_STANDIN_DEVICES": "6001:FTSIM1",
               "FTDI_STANDIN_LOG": log, "FTDI_STANDIN_CHIP": os.path.join(d, "ftdi.chip")}
        for k in ("FTDI_STANDIN_FAIL", "FTDI_STANDIN_PINLOG", "FTDI_STANDIN_UNPLUG_AFTER",
                  "FTDI_STANDIN_HANG_AFTER", "FTDI_STANDIN_IDLE", "FTDI_STANDIN_PINS"):
            env[k] = ""
        result = run(tool, args, keys, chip, port="ftdi:", extra=env, limit=FTDI_LIMIT_S)
        if result is None:
            print("  ftdi %-5s job  did not end within %d s: stopped" % (job, FTDI_LIMIT_S))
            continue
        wall, cpu = result
        with open(log) as f:
            summary = [l for l in f if l.startswith("transfers")][-1].split()
        transfers = int(summary[2]) + int(summary[4])
        model_cpu = float(summary[8])
        unbatched = floor + calls * ROUND_TRIP_S
        ratio = (" ratio %.4f to the floor %.3f s," % (wall / floor, floor)) if floor else ""
        print("  ftdi %-5s job  wall %7.3f s,%s unbatched %.1f s (%d calls x 1 ms)"
              % (job, wall, ratio, unbatched, calls))
        print("  ftdi %-5s job  %d USB transfers (%s write, %s read), %s bytes clocked"
              % (job, transfers, summary[2], summary[4], summary[6]))
        print("  ftdi %-5s job  CPU %.3f s: stand-in model %.3f s, tool and libftdi calls %.3f s"
              % (job, cpu, model_cpu, max(cpu - model_cpu, 0.0)))


if __name__ == "__main__":
    main()
