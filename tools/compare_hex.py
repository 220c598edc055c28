#!/usr/bin/python3
"""Checks that every word an Intel HEX file names for a PIC came back in a
file read from the chip: program and configuration words on 14 bits, data
EEPROM bytes (word addresses 0x2100-0x21FF) on their low 8 bits. Installed
as fernwick-compare."""
import sys

USAGE = """usage: fernwick-compare SOURCE.hex READBACK.hex

Checks that the chip read back into READBACK.hex (fernwick /1 -r READBACK.hex)
holds every word that SOURCE.hex sets: program and configuration words on
their 14 bits, data EEPROM bytes on their low 8 bits. Words the source does
not set are not compared.

Prints "All N words of SOURCE.hex are on the chip." and ends with status 0,
or one line for each word that differs and ends with status 1. Status 2: a
file that cannot be read or is not Intel HEX.
"""


class BadFile(Exception):
    pass


def words(path):
    out = {}
    try:
        with open(path, newline=None, encoding="latin-1") as f:
            lines = f.read().split("\x1a")[0].splitlines()
    except OSError as e:
        raise BadFile("cannot read %s: %s" % (path, e.strerror))
    records = 0
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line.startswith(":"):
            continue
        try:
            raw = bytes.fromhex(line[1:])
        except ValueError:
            raise BadFile("%s, line %d: not an Intel HEX record" % (path, number))
        if len(raw) < 5 or len(raw) != 5 + raw[0]:
            raise BadFile("%s, line %d: not an Intel HEX record" % (path, number))
        records += 1
        count, addr, rtype = raw[0], (raw[1] << 8) | raw[2], raw[3]
        if rtype == 1:
            break
        if rtype != 0:
            continue
        data = raw[4:4 + count]
        for i in range(0, count - 1, 2):
            out[(addr + i) // 2] = data[i] | (data[i + 1] << 8)
    if records == 0:
        raise BadFile("%s is not an Intel HEX file: no line starts with ':'" % path)
    return out


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        sys.stdout.write(USAGE)
        return 0
    if len(argv) != 3:
        sys.stderr.write(USAGE)
        return 2
    try:
        want, got = words(argv[1]), words(argv[2])
    except BadFile as e:
        sys.stderr.write("fernwick-compare: %s\n" % e)
        return 2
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
    print("All %d words of %s are on the chip." % (len(want), argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
