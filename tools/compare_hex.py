#!/usr/bin/python3
"""Checks that every word an Intel HEX file names for a PIC came back in a
file read from the chip, under the chip's rules: program and configuration
words on 14 bits (the configuration word on the bits the chip has), data
EEPROM bytes (word addresses 0x2100-0x21FF, on the 16F1xxx 0xF000-0xF0FF)
on their low 8 bits, and what the chip keeps as its own (its device ID, its
calibration) left out. Installed as fernwick-compare."""
import sys

USAGE = """usage: fernwick-compare [--chip NAME] SOURCE.hex READBACK.hex
       fernwick-compare --chips

Checks that the chip read back into READBACK.hex (fernwick /1 -r READBACK.hex)
holds every word that SOURCE.hex sets, under the chip's own rules: program
and configuration words on their 14 bits, the configuration word on the bits
the chip has, data EEPROM bytes on their low 8 bits. The chip is the one the
device ID in READBACK.hex names (--chip NAME names it, for a chip without
one; without either, a PIC16x84). What the chip keeps as its own is not
compared: its device ID, on the 12F629, 12F675, 16F630 and 16F676 the
oscillator calibration at 0x3FF and the bandgap bits 13-12 of 0x2007, and
the calibration word of the 16F88x (0x2009), the 16F684 family and the 12F609
family (0x2008). A
difference in the reserved words 0x2004-0x2006 is listed but is no failure.
The 16F1xxx (files with extended addresses, as gpasm writes them): the
device ID at 0x8006, CONFIG1 and CONFIG2 at 0x8007-0x8008, the calibration
from 0x8009 not compared, the reserved words 0x8004-0x8005 no failure.
Words the source does not set are not compared.

Prints "All N words of SOURCE.hex are on the chip." and ends with status 0,
or one line for each word that differs and ends with status 1. Status 2: a
file that cannot be read or is not Intel HEX, or a chip it does not know.
--chips lists the chips and their rules.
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
    base = 0  # from extended linear (4) and extended segment (2) address records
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
        if rtype == 4 and count == 2:
            base = ((raw[4] << 8) | raw[5]) << 16
            continue
        if rtype == 2 and count == 2:
            base = ((raw[4] << 8) | raw[5]) << 4
            continue
        if rtype != 0:
            continue
        data = raw[4:4 + count]
        for i in range(0, count - 1, 2):
            out[(base + addr + i) // 2] = data[i] | (data[i + 1] << 8)
    if records == 0:
        raise BadFile("%s is not an Intel HEX file: no line starts with ':'" % path)
    return out


ID_WORD = 0x2006
ID_MASK = 0x3FE0
CONFIG_WORD = 0x2007
CONFIG2_WORD = 0x2008
RESERVED = range(0x2004, 0x2007)

# The chips, as fernwick's table has them (a test holds the two together):
# name, device ID (None: the chip has none), the bits of 0x2007 and 0x2008
# a file sets and the chip keeps as written, and the word the chip keeps as
# its own calibration (None: none).
F629 = 0x3FF    # the last program word, a RETLW
F88X = 0x2009   # in the configuration space
F684 = 0x2008
CHIPS = [
    ("16C84", None, 0x3FFF, None, None),
    ("16F84", None, 0x3FFF, None, None),
    ("16F84A", 0x0560, 0x3FFF, None, None),
    ("16CR84", None, 0x3FFF, None, None),
    ("16F627", 0x07A0, 0x3DFF, None, None),
    ("16F628", 0x07C0, 0x3DFF, None, None),
    ("16F627A", 0x1040, 0x21FF, None, None),
    ("16F628A", 0x1060, 0x21FF, None, None),
    ("16F648A", 0x1100, 0x21FF, None, None),
    ("12F629", 0x0F80, 0x01FF, None, F629),
    ("12F675", 0x0FC0, 0x01FF, None, F629),
    ("16F630", 0x10C0, 0x01FF, None, F629),
    ("16F676", 0x10E0, 0x01FF, None, F629),
    ("16F818", 0x04C0, 0x3FFF, None, None),
    ("16F819", 0x04E0, 0x3FFF, None, None),
    ("16F87", 0x0720, 0x3FFF, 0x0003, None),
    ("16F88", 0x0760, 0x3FFF, 0x0003, None),
    ("16F882", 0x2000, 0x3FFF, 0x0700, F88X),
    ("16F883", 0x2020, 0x3FFF, 0x0700, F88X),
    ("16F884", 0x2040, 0x3FFF, 0x0700, F88X),
    ("16F886", 0x2060, 0x3FFF, 0x0700, F88X),
    ("16F887", 0x2080, 0x3FFF, 0x0700, F88X),
    ("16F631", 0x1420, 0x0FFF, None, F684),
    ("16F677", 0x1440, 0x0FFF, None, F684),
    ("16F685", 0x04A0, 0x0FFF, None, F684),
    ("16F687", 0x1320, 0x0FFF, None, F684),
    ("16F689", 0x1340, 0x0FFF, None, F684),
    ("16F690", 0x1400, 0x0FFF, None, F684),
    ("12F683", 0x0460, 0x0FFF, None, F684),
    ("16F684", 0x1080, 0x0FFF, None, F684),
    ("16F688", 0x1180, 0x0FFF, None, F684),
    ("12F609", 0x2240, 0x03FF, None, F684),
    ("12F615", 0x2180, 0x03FF, None, F684),
    ("16F610", 0x2260, 0x03FF, None, F684),
    ("16F616", 0x1240, 0x03FF, None, F684),
    ("16F873", 0x0960, 0x3BFF, None, None),
    ("16F874", 0x0920, 0x3BFF, None, None),
    ("16F876", 0x09E0, 0x3BFF, None, None),
    ("16F877", 0x09A0, 0x3BFF, None, None),
    ("16F873A", 0x0E40, 0x2FCF, None, None),
    ("16F874A", 0x0E60, 0x2FCF, None, None),
    ("16F876A", 0x0E00, 0x2FCF, None, None),
    ("16F877A", 0x0E20, 0x2FCF, None, None),
]
# The enhanced midrange (16F1xxx): name, device ID (& 0x3FE0, or a whole
# word 0x30xx), the bits of CONFIG1 and CONFIG2 a file sets.
ENHANCED = [
    ("12F1822", 0x2700, 0x3FFF, 0x3703), ("16F1823", 0x2720, 0x3FFF, 0x3703),
    ("16F1824", 0x2740, 0x3FFF, 0x3703), ("16F1825", 0x2760, 0x3FFF, 0x3703),
    ("16F1826", 0x2780, 0x3FFF, 0x3703), ("16F1827", 0x27A0, 0x3FFF, 0x3703),
    ("16F1828", 0x27C0, 0x3FFF, 0x3703), ("16F1829", 0x27E0, 0x3FFF, 0x3703),
    ("12F1840", 0x1B80, 0x3FFF, 0x3703), ("16F1847", 0x1480, 0x3FFF, 0x3703),
    ("16F1933", 0x2300, 0x3FFF, 0x3733), ("16F1934", 0x2340, 0x3FFF, 0x3733),
    ("16F1936", 0x2360, 0x3FFF, 0x3733), ("16F1937", 0x2380, 0x3FFF, 0x3733),
    ("16F1938", 0x23A0, 0x3FFF, 0x3733), ("16F1939", 0x23C0, 0x3FFF, 0x3733),
    ("16F1454", 0x3020, 0x3EFF, 0x3FF3), ("16F1455", 0x3021, 0x3EFF, 0x3FF3),
    ("16F1459", 0x3023, 0x3EFF, 0x2FF3), ("12F1501", 0x2CC0, 0x0EFB, 0x2E03),
    ("16F1503", 0x2CE0, 0x0EFB, 0x2E03), ("16F1507", 0x2D00, 0x0EFB, 0x2E03),
    ("16F1508", 0x2D20, 0x3EFF, 0x3E03), ("16F1509", 0x2D40, 0x3EFF, 0x3E03),
]
CHIPS += [(name, chip_id, config1, config2, None) for name, chip_id, config1, config2 in ENHANCED]
ENHANCED_NAMES = set(c[0] for c in ENHANCED)
ENHANCED_ID_WORD = 0x8006
ENHANCED_RESERVED = range(0x8004, 0x8006)
WITHOUT_ID = "16F84"


def chip_named(name):
    name = name.upper()
    if len(name) > 3 and name.startswith("PIC"):
        name = name[3:]
    for chip in CHIPS:
        if chip[0] == name:
            return chip
    return None


def chip_of(readback):
    for address, family in ((ID_WORD, False), (ENHANCED_ID_WORD, True)):
        word = readback.get(address)
        if word is None:
            continue
        # A word with bits 13-12 set is a whole ID (the 16F145x's).
        key = word if (word & 0x3000) == 0x3000 and word != 0x3FFF else word & ID_MASK
        for chip in CHIPS:
            if chip[1] is not None and key == chip[1] and (chip[0] in ENHANCED_NAMES) == family:
                return chip
    return chip_named(WITHOUT_ID)


def mask_of(chip, addr):
    """The bits of word `addr` compared on `chip`; 0 for a word not compared."""
    name, chip_id, config, config2, calibration = chip
    if name in ENHANCED_NAMES:
        if 0xF000 <= addr <= 0xF0FF:
            return 0xFF
        if addr == ENHANCED_ID_WORD or addr >= 0x8009 and addr < 0xF000:
            return 0
        return {0x8007: config, 0x8008: config2}.get(addr, 0x3FFF)
    if 0x2100 <= addr <= 0x21FF:
        return 0xFF
    if addr == ID_WORD and chip_id is not None:
        return 0
    if addr == calibration:
        return 0
    if addr == CONFIG_WORD:
        return config
    if addr == CONFIG2_WORD and config2 is not None:
        return config2
    return 0x3FFF


def main(argv):
    args = argv[1:]
    if args in (["-h"], ["--help"]):
        sys.stdout.write(USAGE)
        return 0
    if args == ["--chips"]:
        for name, chip_id, config, config2, calibration in CHIPS:
            print("%s %s %04X %s %s" % (name, "none" if chip_id is None else "%04X" % chip_id,
                                        config, "none" if config2 is None else "%04X" % config2,
                                        "-" if calibration is None else "%04X" % calibration))
        return 0
    named = None
    if len(args) == 4 and args[0] == "--chip":
        named = chip_named(args[1])
        if named is None:
            sys.stderr.write("fernwick-compare: no chip %s; it knows %s\n" % (
                args[1], ", ".join(c[0] for c in CHIPS)))
            return 2
        args = args[2:]
    if len(args) != 2:
        sys.stderr.write(USAGE)
        return 2
    try:
        want, got = words(args[0]), words(args[1])
    except BadFile as e:
        sys.stderr.write("fernwick-compare: %s\n" % e)
        return 2
    chip = named or chip_of(got)
    bad = 0
    kept = []
    for addr in sorted(want):
        mask = mask_of(chip, addr)
        if mask == 0:
            kept.append(addr)
            continue
        if addr not in got or (got[addr] & mask) != (want[addr] & mask):
            reserved_words = ENHANCED_RESERVED if chip[0] in ENHANCED_NAMES else RESERVED
            reserved = " (a reserved word: not a failure)" if addr in reserved_words else ""
            print("word %04Xh: wanted %04Xh, read %s%s" % (
                addr, want[addr], "%04Xh" % got[addr] if addr in got else "nothing", reserved))
            if not reserved:
                bad += 1
    # What the chip keeps as its own, said once.
    what = {ID_WORD: "device ID", F88X: "calibration", F684: "calibration",
            F629: "oscillator calibration", ENHANCED_ID_WORD: "device ID"}
    own = ["%04Xh (%s)" % (a, what.get(a, "calibration")) for a in kept]
    if chip[4] == F629 and CONFIG_WORD in want:
        own.append("bits 13-12 of %04Xh (bandgap calibration)" % CONFIG_WORD)
    if own:
        print("Not compared, the PIC%s's own: %s." % (chip[0], ", ".join(own)))
    if bad:
        print("%d of %d words differ" % (bad, len(want)))
        return 1
    print("All %d words of %s are on the chip." % (len(want), args[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
