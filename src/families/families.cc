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

bool reads(const Family& family, std::string_view variable) {
  for (std::string_view name : family.variables())
    if (name == variable) return true;
  return false;
}

}  // namespace

std::string_view variable_not_read(const Family& family) {
  for (const ChipRow& row : chip_table()) {
    for (std::string_view name : family_of(row).variables()) {
      const char* value = std::getenv(std::string(name).c_str());
      if (value != nullptr && *value != '\0' && !reads(family, name)) return name;
    }
  }
  return {};
}

std::vector<const ChipRow*> rows_reading(std::string_view variable) {
  std::vector<const ChipRow*> rows;
  for (const ChipRow& row : chip_table())
    if (reads(family_of(row), variable)) rows.push_back(&row);
  return rows;
}

bool check_family_variables(std::string& error) {
  std::vector<const Family*> checked;
  for (const ChipRow& row : chip_table()) {
    const Family* family = &family_of(row);
    if (std::find(checked.begin(), checked.end(), family) != checked.end()) continue;
    checked.push_back(family);
    if (!family->check_variables(error)) return false;
  }
  return true;
}

}  // namespace fernwick
