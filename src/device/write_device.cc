#include "device/write_device.h"

#include <vector>

#include "device/verify_device.h"

namespace fernwick {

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
    std::vector<uint16_t> back(static_cast<size_t>(count));
    const AreaVerify verify =
        verify_area(link, row, family, area, words, count, back.data(), events);
    if (!verify.read) return false;
    events.verified(area);
    good &= verify.good;
  }
  return good;
}

}  // namespace fernwick
