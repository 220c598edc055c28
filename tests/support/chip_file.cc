#include "support/chip_file.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "hexfile/hex_reader.h"
#include "hexfile/text_stream.h"

namespace fernwick::testing {

memory_image load_chip_file(const std::string& path, const AddressMap& map) {
  memory_image image;
  fill_blank(image);
  FILE* file = std::fopen(path.c_str(), "r");
  EXPECT_NE(file, nullptr) << "the chip file was not saved: " << path;
  if (!file) return image;
  TextReader reader(file);
  EXPECT_GT(load_hex_quietly(reader, image, map).records, 0) << path;
  std::fclose(file);
  return image;
}

}  // namespace fernwick::testing
