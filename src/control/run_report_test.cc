#include "control/run_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fernwick {
namespace {

// A whole verify as the write job sees it: every location of the three
// areas read back as `read_of` says, against a blank image but for `wrote`.
// With `config_under`, 0x2007 is compared under those bits, as on a chip
// whose configuration word holds factory bits.
RunReport verify(uint16_t (*read_of)(unsigned address), std::vector<Checked> wrote = {},
                 uint16_t config_under = 0) {
  RunReport report;
  auto pass = [&](unsigned base, unsigned count, uint16_t blank, Area area) {
    for (unsigned i = 0; i < count; ++i) {
      const unsigned address = base + i;
      uint16_t want = blank;
      for (const Checked& w : wrote) {
        if (w.address == address) want = w.wrote;
      }
      const uint16_t read = read_of(address);
      const bool counts = address < 0x2004 || address > 0x2006;
      if (address == 0x2007 && config_under) {
        const uint16_t under = config_under;
        report.checked({address, static_cast<uint16_t>(want & under),
                        static_cast<uint16_t>(read & under), (read & under) != (want & under),
                        counts, under, read, area});
      } else {
        report.checked({address, want, read, read != want, counts, 0, read, area});
      }
    }
  };
  pass(0, 1024, 0x3FFF, Area::kProgram);
  pass(0x2100, 64, 0xFF, Area::kData);
  pass(0x2000, 8, 0x3FFF, Area::kConfig);
  return report;
}

uint16_t as_written(unsigned address) {
  if (address == 0x0003) return 0x2805;
  if (address == 0x2007) return 0x3FF1;
  return address >= 0x2100 ? 0xFF : 0x3FFF;
}

TEST(RunReport, SummarisesTheMismatchesPerAreaWithTheFirstFew) {
  const std::vector<Checked> file = {{0x0003, 0x2805, 0, false, true},
                                     {0x2007, 0x3FF1, 0, false, true}};
  const struct {
    const char* what;
    uint16_t (*read_of)(unsigned);
    std::string summary;
  } cases[] = {
      {"a chip that holds the file", as_written, ""},
      {"one stuck cell",
       [](unsigned a) -> uint16_t { return a == 0x0003 ? 0x3FFF : as_written(a); },
       "Verify: 1 of 1024 program words, 0 of 64 data bytes and 0 of 8 configuration words "
       "differ from the file.\n"
       "  0003h: written 2805h, read 3FFFh\n"},
      {"a data byte and a reserved word",
       [](unsigned a) -> uint16_t {
         return a == 0x2105 ? 0x00 : a == 0x2006 ? 0x0561 : as_written(a);
       },
       "Verify: 0 of 1024 program words, 1 of 64 data bytes and 1 of 8 configuration words "
       "differ from the file.\n"
       "  2105h: written FFh, read 00h\n"
       "  2006h: written 3FFFh, read 0561h (a reserved word: not a failure)\n"},
      {"an empty socket", [](unsigned a) -> uint16_t { return a >= 0x2100 ? 0xFF : 0x3FFF; },
       "Verify: 1 of 1024 program words, 0 of 64 data bytes and 1 of 8 configuration words "
       "differ from the file.\n"
       "  0003h: written 2805h, read 3FFFh\n"
       "  2007h: written 3FF1h, read 3FFFh\n"
       "Every location read back blank (3FFFh, data FFh): is a chip in the socket, the right "
       "way round, and is the programmer powered?\n"},
      {"a data line stuck low", [](unsigned) -> uint16_t { return 0; },
       "Verify: 1024 of 1024 program words, 64 of 64 data bytes and 8 of 8 configuration words "
       "differ from the file.\n"
       "  0000h: written 3FFFh, read 0000h\n"
       "  0001h: written 3FFFh, read 0000h\n"
       "  0002h: written 3FFFh, read 0000h\n"
       "  0003h: written 2805h, read 0000h\n"
       "  0004h: written 3FFFh, read 0000h\n"
       "  0005h: written 3FFFh, read 0000h\n"
       "  0006h: written 3FFFh, read 0000h\n"
       "  0007h: written 3FFFh, read 0000h\n"
       "  and 1088 more.\n"
       "Every location read back 0000h: is a chip in the socket, and is the programmer "
       "powered? (An input line stuck low reads so too.)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify(c.read_of, file).summary(), c.summary) << c.what;
  }
}

// On a chip whose 0x2007 is compared under its user bits (the 12F629's
// 0x01FF), the word shows as it was read, with the bits it was compared
// under; read blank with the rest of the chip, it is an empty socket too.
TEST(RunReport, WordComparedUnderSomeBitsShowsAsReadWithTheBits) {
  const std::vector<Checked> file = {{0x2007, 0x01E4, 0, false, true}};
  const struct {
    const char* what;
    uint16_t (*read_of)(unsigned);
    std::string summary;
  } cases[] = {
      {"a configuration word that never took its value",
       [](unsigned a) -> uint16_t { return a == 0x2007   ? 0x2FFF
                                           : a >= 0x2100 ? 0xFF
                                                         : 0x3FFF; },
       "Verify: 0 of 1024 program words, 0 of 64 data bytes and 1 of 8 configuration words "
       "differ from the file.\n"
       "  2007h: written 01E4h, read 2FFFh (under 01FFh)\n"},
      {"an empty socket", [](unsigned a) -> uint16_t { return a >= 0x2100 ? 0xFF : 0x3FFF; },
       "Verify: 0 of 1024 program words, 0 of 64 data bytes and 1 of 8 configuration words "
       "differ from the file.\n"
       "  2007h: written 01E4h, read 3FFFh (under 01FFh)\n"
       "Every location read back blank (3FFFh, data FFh): is a chip in the socket, the right "
       "way round, and is the programmer powered?\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify(c.read_of, file, 0x01FF).summary(), c.summary) << c.what;
  }
}

TEST(RunReport, ProgressAtMostFourTimesASecondAndNeverAtAPassEnd) {
  RunReport report;
  const uint64_t MS = 1'000'000;
  EXPECT_EQ(report.progress_text(1, 1024, 0), "");  // the pass begins
  EXPECT_EQ(report.progress_text(10, 1024, 150 * MS), "");
  EXPECT_EQ(report.progress_text(17, 1024, 255 * MS), "17/1024");
  EXPECT_EQ(report.progress_text(18, 1024, 270 * MS), "");
  EXPECT_EQ(report.progress_text(34, 1024, 505 * MS), "34/1024");
  EXPECT_EQ(report.progress_text(1024, 1024, 9000 * MS), "");
  EXPECT_EQ(report.progress_text(1, 64, 9010 * MS), "");  // the next pass
  EXPECT_EQ(report.progress_text(5, 64, 9100 * MS), "");
  EXPECT_EQ(report.progress_text(17, 64, 9270 * MS), "17/64");
}

}  // namespace
}  // namespace fernwick
