#include "image/memory_image.h"

namespace fernwick {

void fill_blank(memory_image& image) {
  for (auto& w : image.program_memory) w = BLANK_WORD;
  for (auto& w : image.config_memory) w = BLANK_WORD;
  for (auto& w : image.data_memory) w = BLANK_WORD;
}

image_location locate(memory_image& image, uint16_t a) {
  if (a < PROGRAM_WORDS) return {image.program_memory, a, PROGRAM_WORDS};
  if (a >= CONFIG_BASE && a < CONFIG_BASE + CONFIG_WORDS)
    return {image.config_memory, a - CONFIG_BASE, CONFIG_WORDS};
  if (a >= DATA_BASE && a < DATA_BASE + DATA_BYTES)
    return {image.data_memory, a - DATA_BASE, DATA_BYTES};
  return {};
}

}  // namespace fernwick
