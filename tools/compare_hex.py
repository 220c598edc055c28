#!/usr/bin/env python3
"""Checks that every word an Intel HEX file names for a PIC16x8x came back in
a file read from the chip: program and configuration words on 14 bits, data
EEPROM bytes (word addresses from 0x2100) on their low 8 bits."""
import sys


def words(path):
    out = {}
    with open(path, newline=None) as f:
        for line in f:
            line = line.strip()
            if not line.startswith(":"):
                continue
            raw = bytes.fromhex(line[1:])
            count, addr, rtype = raw[0], (raw[1] << 8) | raw[2], raw[3]
            if rtype == 1:
                break
            if rtype != 0:
                continue
            data = raw[4:4 + count]
            for i in range(0, count - 1, 2):
                out[(addr + i) // 2] = data[i] | (data[i + 1] << 8)
    return out


def main():
    want, got = words(sys.argv[1]), words(sys.argv[2])
    bad = 0
    for addr in sorted(want):
        mask = 0xFF if 0x2100 <= addr <= 0x21FF else 0x3FFF
        if addr not in got or (got[addr] & mask) != (want[addr] & mask):
            print("word %04Xh: wanted %04Xh, read %s" % (
                addr, want[addr], "%04Xh" % got[addr] if addr in got else "nothing"))
            bad += 1
    if bad:
        print("%d of %d words differ" % (bad, len(want)))
        return 1
    print("All %d words of %s are on the chip." % (len(want), sys.argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
