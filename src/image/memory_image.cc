#include "image/memory_image.h"

namespace fernwick {

void fill_blank(memory_image& image) {
  for (auto& w : image.program_memory) w = BLANK_WORD;
  for (auto& w : image.config_memory) w = BLANK_WORD;
  for (auto& w : image.data_memory) w = BLANK_WORD;
}

}  // namespace fernwick
