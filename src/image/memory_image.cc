#include "image/memory_image.h"

namespace fernwick {

void fill_blank(memory_image& image) {
  for (auto& w : image.program_memory) w = BLANK_WORD;
  for (auto& w : image.config_memory) w = BLANK_WORD;
  for (auto& w : image.data_memory) w = BLANK_WORD;
}

image_location locate(memory_image& image, uint16_t a, const ImageLayout& layout) {
  if (a < layout.program_words) return {image.program_memory, a, layout.program_words};
  if (a >= CONFIG_BASE && a < CONFIG_BASE + layout.config_words)
    return {image.config_memory, a - CONFIG_BASE, layout.config_words};
  if (a >= DATA_BASE && a < DATA_BASE + layout.data_bytes)
    return {image.data_memory, a - DATA_BASE, layout.data_bytes};
  return {};
}

}  // namespace fernwick
