#include "device/write_device.h"

#include <vector>

namespace fernwick {

namespace {

struct Verify {
  bool good = true;  // no location that counts differs
  bool read = true;  // the link did not stop
};

// Reads the area back and compares every location.
Verify verify_area(Link& link, const ChipRow& row, const Family& family, Area area,
                   const uint16_t* words, int count, JobEvents& events) {
  Verify result;
  std::vector<uint16_t> back(static_cast<size_t>(count));
  if (!family.read_area(link, row, area, back.data(), count)) {
    result.good = result.read = false;
    return result;
  }
  const AreaPlace& place = row.map.place(area);
  for (int i = 0; i < count; ++i) {
    const unsigned address = place.device_base + static_cast<unsigned>(i);
    const ConfigCell* cell = area == Area::kConfig ? row.map.cell(address) : nullptr;
    const CellRole role = cell ? cell->role : CellRole::kUserId;
    if (role == CellRole::kDeviceId) continue;  // no file can set it
    const uint16_t mask = family.verify_mask(row, area, address);
    const uint16_t read = back[static_cast<size_t>(i)] & place.mask;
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

}  // namespace

bool write_device(Link& link, memory_image& image, const ChipRow& row, const Family& family,
                  JobEvents& events) {
  if (!family.enter(link) || !family.keep_factory_cells(link, row, image, events)) return false;
  events.erasing();
  if (!family.erase(link, row) || !family.restore_factory_cells(link, row, image, events))
    return false;
  events.erased();

  bool good = true;
  const struct {
    Area area;
    const uint16_t* words;
  } areas[] = {{Area::kProgram, image.program_memory},
               {Area::kData, image.data_memory},
               {Area::kConfig, image.config_memory}};
  for (const auto& [area, words] : areas) {
    const int count = row.map.place(area).words;
    events.writing(area);
    if (!family.program_area(link, row, area, words, count, events)) return false;
    events.verifying(area);
    const Verify verify = verify_area(link, row, family, area, words, count, events);
    if (!verify.read) return false;
    events.verified(area);
    good &= verify.good;
  }
  return good;
}

}  // namespace fernwick
