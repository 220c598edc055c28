#include "support/text_scan.h"

namespace fernwick::testing {

std::string between(const std::string& text, const std::string& before, const std::string& after,
                    size_t from) {
  const size_t begin = text.find(before, from);
  if (begin == std::string::npos) return "";
  const size_t start = begin + before.size();
  const size_t end = text.find(after, start);
  if (end == std::string::npos) return "";
  return text.substr(start, end - start);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::set<std::string> names_of(const std::string& list) {
  std::set<std::string> out;
  const std::string commas = replace_all(replace_all(list, " or ", ","), ", ", ",");
  size_t begin = 0;
  while (begin <= commas.size()) {
    const size_t end = std::min(commas.find(',', begin), commas.size());
    if (end > begin) out.insert(commas.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

}  // namespace fernwick::testing
