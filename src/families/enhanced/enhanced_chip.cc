// The simulated enhanced midrange (12F1822 ... 16F1939, 16F145x, 16F150x):
//
//   0x00  Load Configuration: the counter to 0x8000, then a load frame
//   0x02  Load Data for Program Memory: a load frame into the latch of the
//         counter's low bits
//   0x03  Load Data for Data Memory (a chip with EEPROM): its low 8 bits
//   0x04  Read Data from Program Memory: the word at the counter
//   0x05  Read Data from Data Memory (a chip with EEPROM): the byte at the
//         counter's low bits, bits 8-13 reading 0
//   0x06  Increment Address
//   0x08  Begin Internally Timed Programming, after a program load: the
//         latches into the aligned group of program memory the counter is
//         in (its low bits do not matter), or, in the configuration space,
//         the latch of the counter into that one word; after a data load:
//         the byte into the EEPROM. Flash cells end as old AND latch, so a
//         word is written once after an erase; an EEPROM byte is erased
//         first by the cycle itself. Every cycle leaves the latches blank.
//   0x09  Bulk Erase Program Memory: program memory and the configuration
//         words, the user IDs too with the counter at 0x8000 or above, and
//         the EEPROM too while its protection (CPD) is on; protection goes
//         with the configuration words
//   0x0B  Bulk Erase Data Memory (a chip with EEPROM): the EEPROM, unless
//         its protection is on
//   0x16  Reset Address: the counter to 0
// Codes not listed do nothing and take no frame.
//
// The address counter: program space 0x0000-0x7FFF, the chip's words
// aliasing modulo their number; configuration space 0x8000-0xFFFF, each
// wrapping within itself. The configuration space holds the user IDs at
// 0x8000-0x8003, the revision at 0x8005 on a chip whose device ID is a
// whole word (0x30xx), the device ID at 0x8006, CONFIG1 and CONFIG2 at
// 0x8007-0x8008 (reading 1 in the bits their cell does not give the user),
// and the factory's calibration words at 0x8009-0x800A, which no command
// writes or erases; everything else reads 0x3FFF. With code protection on
// (CP, the row's program_protect bit of CONFIG1) program memory reads as
// zeros and takes no cycle; with data protection on (CPD) so does the
// EEPROM. The configuration space stays readable.
//
// The chip enters program mode by the low-voltage key (ports/sim/chip.h)
// or, as every 16F1xxx also does, with VPP on MCLR; but its MCLR takes at
// most about 9 V, and this programmer's VPP is about 13 V: a chip that sees
// it is marked damaged, and stays so in its chip file, which keeps 0x800F
// for that mark (no cell of the chip: 0x3FFF intact, 0x0000 damaged), and
// its calibration words.
#include <memory>

#include "ports/sim/chip.h"
#include "ports/sim/chip_physics.h"

namespace fernwick {

namespace {

constexpr uint32_t CONFIG_SPACE = 0x8000;
constexpr uint32_t USER_IDS_END = 0x8004;
constexpr uint32_t REVISION = 0x8005;
constexpr uint32_t DEVICE_ID = 0x8006;
constexpr uint32_t CONFIG1 = 0x8007;
constexpr uint32_t CONFIG2 = 0x8008;
constexpr uint32_t CALIBRATION = 0x8009;
constexpr int CALIBRATION_WORDS = 2;
constexpr uint32_t DAMAGE_MARK = 0x800F;
constexpr int FILE_CONFIG_WORDS = 16;  // 0x8000-0x800F
// What the model's factory puts into the calibration words.
constexpr uint16_t FACTORY_CALIBRATION[CALIBRATION_WORDS] = {0x2A5C, 0x1D93};
// The revision word of a chip whose ID is a whole word (model).
constexpr uint16_t REVISION_WORD = 0x2003;
constexpr int MAX_LATCHES = 32;

class EnhancedChip : public ChipPhysics {
 public:
  explicit EnhancedChip(const ChipRow& row) : row_(row) { EnhancedChip::reset(); }

  void new_chip(Chip& chip) override {
    for (int i = 0; i < CALIBRATION_WORDS; ++i)
      *cell(chip, CALIBRATION + static_cast<uint32_t>(i)) = FACTORY_CALIBRATION[i];
  }

  void reset() override {
    pc_ = 0;
    for (uint16_t& latch : latches_) latch = 0x3FFF;
    data_latch_ = 0xFF;
    last_load_ = Load::kNone;
    frame_load_ = Load::kNone;
  }

  Frame command(Chip& chip, unsigned code, uint16_t& read_value) override {
    const bool eeprom = row_.map.data.words > 0;
    switch (code) {
      case 0x00:
        pc_ = CONFIG_SPACE;
        frame_load_ = Load::kProgram;
        return Frame::kLoad;
      case 0x02:
        frame_load_ = Load::kProgram;
        return Frame::kLoad;
      case 0x03:
        if (!eeprom) return Frame::kNone;
        frame_load_ = Load::kData;
        return Frame::kLoad;
      case 0x04:
        read_value = read_word(chip);
        return Frame::kRead;
      case 0x05:
        if (!eeprom) return Frame::kNone;
        read_value = data_protected(chip) ? 0 : chip.memory().data_memory[data_index()];
        return Frame::kRead;
      case 0x06:
        pc_ = (pc_ & CONFIG_SPACE) | ((pc_ + 1) & 0x7FFF);
        return Frame::kNone;
      case 0x08:
        begin(chip, last_load_ == Load::kData ? Kind::kEeprom
                    : pc_ >= CONFIG_SPACE     ? Kind::kConfigWord
                                              : Kind::kProgramGroup);
        return Frame::kNone;
      case 0x09:
        begin(chip, Kind::kBulkProgram);
        return Frame::kNone;
      case 0x0B:
        if (eeprom) begin(chip, Kind::kBulkData);
        return Frame::kNone;
      case 0x16:
        pc_ = 0;
        return Frame::kNone;
      default:
        return Frame::kNone;
    }
  }

  void load(Chip& /*chip*/, uint16_t value) override {
    if (frame_load_ == Load::kData) {
      data_latch_ = value & 0xFF;
    } else {
      latches_[latch_of(pc_)] = value;
    }
    last_load_ = frame_load_;
  }

  void complete_cycle(Chip& chip) override {
    const Pending p = pending_;
    switch (p.kind) {
      case Kind::kProgramGroup: {
        if (program_protected(chip)) return;
        const uint32_t first = (p.pc % program_words()) & ~static_cast<uint32_t>(latches() - 1);
        for (int i = 0; i < latches(); ++i) {
          uint16_t* c = &chip.memory().program_memory[first + static_cast<uint32_t>(i)];
          chip.write_cell(c, first + static_cast<uint32_t>(i), *c & p.group[i]);
        }
        return;
      }
      case Kind::kConfigWord: {
        const uint32_t a = p.pc & 0x800F;
        if (p.pc > 0x800F || (a >= USER_IDS_END && a != CONFIG1 && a != CONFIG2)) return;
        uint16_t* c = cell(chip, a);
        uint16_t value = *c & p.group[latch_of(p.pc)];
        if (a == CONFIG1 || a == CONFIG2) value |= static_cast<uint16_t>(0x3FFF & ~mask_of(a));
        chip.write_cell(c, a, value);
        return;
      }
      case Kind::kEeprom:
        if (data_protected(chip)) return;
        chip.write_cell(&chip.memory().data_memory[p.data_index],
                        row_.map.data.device_base + p.data_index, p.data);
        return;
      case Kind::kBulkProgram: {
        if (data_protected(chip)) blank_data(chip);
        for (int i = 0; i < program_words(); ++i)
          chip.write_cell(&chip.memory().program_memory[i], static_cast<uint32_t>(i), 0x3FFF);
        for (uint32_t a : {CONFIG1, CONFIG2}) chip.write_cell(cell(chip, a), a, 0x3FFF);
        if (p.pc >= CONFIG_SPACE) {
          for (uint32_t a = CONFIG_SPACE; a < USER_IDS_END; ++a)
            chip.write_cell(cell(chip, a), a, 0x3FFF);
        }
        return;
      }
      case Kind::kBulkData:
        if (!data_protected(chip)) blank_data(chip);
        return;
    }
  }

  uint32_t address() const override { return pc_; }

  bool low_voltage() const override { return true; }

  AddressMap file_map(const AddressMap& map) const override {
    AddressMap kept = map;
    kept.config.words = FILE_CONFIG_WORDS;
    return kept;
  }

  void saw_vpp(Chip& chip) override {
    if (damaged(chip)) return;
    chip.write_cell(cell(chip, DAMAGE_MARK), DAMAGE_MARK, 0x0000);
    damaged_now_ = true;
  }
  bool damaged(const Chip& chip) const override {
    return chip.memory().config_memory[DAMAGE_MARK - CONFIG_SPACE] == 0x0000;
  }
  bool damaged_in_run() const override { return damaged_now_; }

 private:
  enum class Load { kNone, kProgram, kData };
  enum class Kind { kProgramGroup, kConfigWord, kEeprom, kBulkProgram, kBulkData };
  struct Pending {
    Kind kind = Kind::kProgramGroup;
    uint32_t pc = 0;
    uint16_t group[MAX_LATCHES] = {};
    uint32_t data_index = 0;
    uint16_t data = 0xFF;
  };

  int latches() const { return row_.latches; }
  int program_words() const { return row_.map.program.words; }
  int latch_of(uint32_t address) const { return static_cast<int>(address) & (latches() - 1); }
  uint32_t data_index() const {
    return pc_ % static_cast<uint32_t>(row_.map.data.words > 0 ? row_.map.data.words : 1);
  }
  static uint16_t* cell(Chip& chip, uint32_t address) {
    return &chip.memory().config_memory[address - CONFIG_SPACE];
  }
  static uint16_t word_at(const Chip& chip, uint32_t address) {
    return chip.memory().config_memory[address - CONFIG_SPACE];
  }
  uint16_t mask_of(uint32_t address) const {
    const ConfigCell* c = row_.map.cell(address);
    return c ? c->mask : 0x3FFF;
  }
  bool program_protected(const Chip& chip) const {
    return (word_at(chip, CONFIG1) & row_.program_protect) != row_.program_protect;
  }
  bool data_protected(const Chip& chip) const {
    return (word_at(chip, CONFIG1) & row_.data_protect) != row_.data_protect;
  }
  bool whole_word_id() const { return (row_.id & 0x3000) == 0x3000; }

  uint16_t read_word(const Chip& chip) const {
    if (pc_ < CONFIG_SPACE)
      return program_protected(chip) ? 0 : chip.memory().program_memory[pc_ % program_words()];
    if (pc_ < USER_IDS_END) return word_at(chip, pc_);
    if (pc_ == REVISION) return whole_word_id() ? REVISION_WORD : 0x3FFF;
    if (pc_ == DEVICE_ID) return chip.device_id();
    if (pc_ == CONFIG1 || pc_ == CONFIG2)
      return word_at(chip, pc_) | static_cast<uint16_t>(0x3FFF & ~mask_of(pc_));
    if (pc_ >= CALIBRATION && pc_ < CALIBRATION + CALIBRATION_WORDS) return word_at(chip, pc_);
    return 0x3FFF;
  }

  void begin(Chip& chip, Kind kind) {
    pending_ = Pending{};
    pending_.kind = kind;
    pending_.pc = pc_;
    for (int i = 0; i < latches(); ++i) {
      pending_.group[i] = latches_[i];
      latches_[i] = 0x3FFF;
    }
    pending_.data_index = data_index();
    pending_.data = data_latch_;
    const ChipTimes& t = row_.cycle;
    const unsigned ms = kind == Kind::kProgramGroup                          ? t.program_ms
                        : kind == Kind::kConfigWord || kind == Kind::kEeprom ? t.data_ms
                                                                             : t.erase_ms;
    chip.begin_cycle(ms);
  }

  void blank_data(Chip& chip) {
    for (int i = 0; i < row_.map.data.words; ++i)
      chip.write_cell(&chip.memory().data_memory[i],
                      row_.map.data.device_base + static_cast<uint32_t>(i), 0xFF);
  }

  const ChipRow& row_;
  uint32_t pc_ = 0;
  uint16_t latches_[MAX_LATCHES];
  uint16_t data_latch_ = 0xFF;
  Load last_load_ = Load::kNone;
  Load frame_load_ = Load::kNone;
  Pending pending_;
  bool damaged_now_ = false;
};

}  // namespace

std::unique_ptr<ChipPhysics> make_enhanced_chip(const ChipRow& row) {
  return std::make_unique<EnhancedChip>(row);
}

}  // namespace fernwick
