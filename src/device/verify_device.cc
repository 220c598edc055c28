#include "device/verify_device.h"

namespace fernwick {

namespace {

uint16_t* words_of(memory_image& image, Area area) {
  return area == Area::kProgram ? image.program_memory
         : area == Area::kData  ? image.data_memory
                                : image.config_memory;
}

}  // namespace

AreaVerify verify_area(Link& link, const ChipRow& row, const Family& family, Area area,
                       const uint16_t* words, int count, uint16_t* back, JobEvents& events,
                       const std::vector<bool>* compared) {
  AreaVerify result;
  if (!family.read_area(link, row, area, back, count)) {
    result.good = result.read = false;
    return result;
  }
  const AreaPlace& place = row.map.place(area);
  for (int i = 0; i < count; ++i) {
    if (compared && !(*compared)[static_cast<size_t>(i)]) continue;
    const unsigned address = place.device_base + static_cast<unsigned>(i);
    const ConfigCell* cell = area == Area::kConfig ? row.map.cell(address) : nullptr;
    const CellRole role = cell ? cell->role : CellRole::kUserId;
    if (role == CellRole::kDeviceId) continue;  // no file can set it
    const uint16_t mask = family.verify_mask(row, area, address);
    const uint16_t read = back[i] & place.mask;
    const bool differs = (read & mask) != (words[i] & mask);
    const bool counts = role != CellRole::kReserved;
    const bool under = (mask & 0x3FFF) != (place.mask & 0x3FFF);
    events.checked({address, static_cast<uint16_t>(words[i] & mask),
                    static_cast<uint16_t>(read & mask), differs, counts,
                    static_cast<uint16_t>(under ? mask : 0), read, area});
    if (differs && counts) result.good = false;
  }
  return result;
}

bool verify_device(Link& link, const memory_image& image, const SetWords& sets, const ChipRow& row,
                   const Family& family, memory_image& chip, JobEvents& events) {
  // What the file wants where the family keeps the chip's own word.
  memory_image wanted = image;
  SetWords compared = sets;
  for (const KeptWord& kept : family.kept_words(row)) {
    const AreaPlace& place = row.map.place(kept.area);
    const size_t i = kept.address - place.device_base;
    compared.of(kept.area)[i] = kept.compared;
    if (kept.compared) words_of(wanted, kept.area)[i] = kept.word;
  }
  // Entered as the write job enters: a family that reads every area in the
  // one mode entry (the 16F1xxx, through their low-voltage key) has nothing
  // to read from otherwise.
  if (!family.enter(link)) return false;
  bool good = true;
  for (const Area area : {Area::kProgram, Area::kData, Area::kConfig}) {
    events.verifying(area);
    const AreaVerify verify =
        verify_area(link, row, family, area, words_of(wanted, area), row.map.place(area).words,
                    words_of(chip, area), events, &compared.of(area));
    if (!verify.read) return false;
    events.verified(area);
    good &= verify.good;
  }
  return good;
}

}  // namespace fernwick
