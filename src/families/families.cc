// The one file that knows every family's recipe.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "families/family.h"

namespace fernwick {

// Each defined in its family's folder.
const Family& f84_family();
const Family& f627_family();
const Family& f627a_family();
const Family& f629_family();
const Family& f818_family();

const Family& family_of(FamilyId id) {
  switch (id) {
    case FamilyId::kF84:
      return f84_family();
    case FamilyId::kF627:
      return f627_family();
    case FamilyId::kF627a:
      return f627a_family();
    case FamilyId::kF629:
      return f629_family();
    case FamilyId::kF818:
      return f818_family();
  }
  return f84_family();
}

namespace {

// Every family once, in the table's order.
std::vector<const Family*> every_family() {
  std::vector<const Family*> families;
  for (const ChipRow& row : chip_table()) {
    const Family* family = &family_of(row);
    if (std::find(families.begin(), families.end(), family) == families.end())
      families.push_back(family);
  }
  return families;
}

}  // namespace

bool check_family_variables(std::string& error) {
  for (const Family* family : every_family())
    if (!family->check_variables(error)) return false;
  return true;
}

std::string_view variable_for_another_family(const ChipRow& row) {
  const std::span<const std::string_view> own = family_of(row).variables();
  for (const Family* family : every_family()) {
    for (const std::string_view name : family->variables()) {
      const char* value = std::getenv(std::string(name).c_str());
      if (value == nullptr || *value == '\0') continue;
      if (std::find(own.begin(), own.end(), name) == own.end()) return name;
    }
  }
  return {};
}

}  // namespace fernwick
