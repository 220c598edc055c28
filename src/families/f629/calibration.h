// The factory calibration of the 12F629, 12F675, 16F630 and 16F676: the
// oscillator's, a RETLW 0x34xx in the last program word, and the bandgap's,
// bits 13-12 of 0x2007. A bulk erase destroys both; the family keeps them.
//
// Before the erase, in the write job's first mode entry, both are read (with
// the device ID) and kept, and told to the job's events. Right after the
// erase, before any other word, they are written back: the last word, and
// 0x2007 with the bandgap bits and every other bit 1; the configuration pass
// then programs 0x2007's final value, (file & 0x01FF) | (kept & 0x3000). The
// file's own word at the last address is left out unless the user asks for
// it (FERNWICK_OSCCAL=file, which takes only a RETLW), or gives the word to
// write (FERNWICK_OSCCAL=34XX[,bg=N]). Refused before the erase: a
// code-protected chip (it reads 0 in program memory) and a chip whose word
// is no RETLW (lost already), unless FERNWICK_OSCCAL gives the word or says
// the loss is accepted (lost); and a chip that reads the same 0x3FFF or
// 0x0000 at its ID, its calibration and its configuration word, which no
// chip holds: a stuck read line reads so.
#pragma once

#include <cstdint>
#include <string_view>

#include "chips/chips.h"
#include "device/job_events.h"
#include "image/memory_image.h"
#include "link/link.h"

namespace fernwick {

// The bits of 0x2007 that hold the bandgap calibration: the chip's, never
// the file's, so a verify does not compare them.
constexpr uint16_t BANDGAP_BITS = 0x3000;

// What the user says about the factory calibration the family keeps
// (FERNWICK_OSCCAL): the oscillator calibration word, and the bandgap bits.
struct FamilyChoice {
  enum Source : uint8_t {
    kChip,  // unset: the chip's own word
    kFile,  // "file": the file's word at that address
    kWord,  // a RETLW 0x34xx in hexadecimal: that word
    kLost,  // "lost": the user accepts that the chip's calibration is lost
  };
  Source source = kChip;
  uint16_t word = 0;
  // With a word, ",bg=N": the bandgap bits (BG1:BG0, 0-3) to write in
  // place of those the chip holds; -1 when not given.
  int bandgap = -1;
};

// FERNWICK_OSCCAL's value: empty, "file" or "lost" (any case), or a RETLW
// word in hexadecimal, 3400 to 34FF, with or without "0x", optionally
// followed by ",bg=N" with N from 0 to 3 (the bandgap bits, as a record of
// the chip's calibration gives them: "3480,bg=2"). False for anything else.
bool read_family_choice(std::string_view value, FamilyChoice& choice);

// From address 0 in program mode: reads both cells and puts what is to be
// written into `image`, as `choice` says. False when the job is refused
// (events.refused says why; nothing has been erased) or the link stopped.
// Notes and warnings go to events.note.
bool keep_calibration(Link& link, const ChipRow& row, const FamilyChoice& choice,
                      memory_image& image, JobEvents& events);

// In program mode at address 0, right after the erase (or on the way out of
// a job cut short after it): the last program word written with the word
// keep_calibration put in `image` (unless it is no RETLW, the calibration
// given up), then 0x2007 with the bandgap bits of the image's and every
// other bit 1, each with `program_command` and the row's wait.
// events.calibration_restored() once both are on the chip.
bool restore_calibration(Link& link, const ChipRow& row, const memory_image& image,
                         uint16_t program_command, JobEvents& events);

}  // namespace fernwick
