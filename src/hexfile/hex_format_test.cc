#include "hexfile/hex_format.h"

#include <gtest/gtest.h>

#include <string>

namespace fernwick {
namespace {

TEST(FileLook, TellsWhatAFileThatIsNoInhx8mLooksLike) {
  const struct {
    const char* what;
    std::string head;
    FileLook look;
  } cases[] = {
      {"nothing at all", "", FileLook::kEmpty},
      {"blank lines", "\r\n\n  \t\n", FileLook::kEmpty},
      {"only a Ctrl+Z", "\x1a:00000001FF\n", FileLook::kEmpty},
      {"gpasm source",
       "; blink\n        processor 16f84\n        include <p16f84.inc>\n        org 0\n"
       "start   bsf STATUS,RP0\n        goto start\n        end\n",
       FileLook::kAssembler},
      {"source in upper case", "\tLIST P=16F84\n\tORG 0\n\tGOTO 0\n\tEND\n", FileLook::kAssembler},
      {"a letter", "Dear reader,\nthis is no hex file.\n", FileLook::kText},
      {"a NUL byte",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       FileLook::kBinary},
      {"control bytes", "\x01\x02\x03\x04\x05\x06\x07\x08 abc", FileLook::kBinary},
      // gpasm -a inhx16: 3 words, high byte first, the count in words.
      {"INHX16", ":0300000028002800280085\n:00000001FF\n", FileLook::kInhx16},
      {"INHX8M", ":0600000000280028002882\n:00000001FF\n", FileLook::kHex},
      {"INHX8M with a bad checksum", ":0600000000280028002883\n:00000001FF\n", FileLook::kHex},
      {"INHX32", ":020000040000FA\n:0600000000280028002882\n:00000001FF\n", FileLook::kHex},
      {"only an end record", ":00000001FF\n", FileLook::kHex},
      {"a truncated record", ":0600000000\n", FileLook::kHex},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(look_at_file(c.head), c.look) << c.what;
  }
}

TEST(FileLook, LinesNameTheFileAndTheWayOn) {
  EXPECT_EQ(foreign_file_line(FileLook::kHex, "a.hex"), "");
  EXPECT_EQ(foreign_file_line(FileLook::kEmpty, "a.hex"),
            "a.hex is empty: the write job needs an Intel HEX file (INHX8M), as gpasm -a inhx8m "
            "makes it.");
  EXPECT_EQ(foreign_file_line(FileLook::kAssembler, "blink.asm"),
            "blink.asm is not an Intel HEX file: it looks like assembler source. Assemble it "
            "first: gpasm -a inhx8m blink.asm makes the .hex file.");
  EXPECT_EQ(foreign_file_line(FileLook::kText, "notes.txt"),
            "notes.txt is not an Intel HEX file: no line starts with ':'; it looks like text.");
  EXPECT_EQ(foreign_file_line(FileLook::kBinary, "a.cod"),
            "a.cod is not an Intel HEX file: it holds binary data.");
  EXPECT_EQ(foreign_file_line(FileLook::kInhx16, "a.hex"),
            "a.hex is in INHX16 format (a count of words, each word high byte first), not INHX8M: "
            "build it with gpasm -a inhx8m.");
}

}  // namespace
}  // namespace fernwick
