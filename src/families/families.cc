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
const Family& enhanced_family();
const Family& f88x_family();
const Family& f684_family();
const Family& f609_family();
const Family& f87x_family();
const Family& f87xa_family();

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
    case FamilyId::kEnhanced:
      return enhanced_family();
    case FamilyId::kF88x:
      return f88x_family();
    case FamilyId::kF684:
      return f684_family();
    case FamilyId::kF609:
      return f609_family();
    case FamilyId::kF87x:
      return f87x_family();
    case FamilyId::kF87xa:
      return f87xa_family();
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

// Families that read the same variables take each value one of them takes
// (FERNWICK_OSCCAL is a RETLW on the 12F629 family, any word on the
// families with a calibration word in the configuration space): the chip's
// own family, known once it is identified, refuses what it does not take.
bool check_family_variables(std::string& error) {
  std::vector<const Family*> families;
  for (const ChipRow& row : chip_table()) {
    const Family* family = &family_of(row);
    if (std::find(families.begin(), families.end(), family) == families.end())
      families.push_back(family);
  }
  const auto same_variables = [](const Family* a, const Family* b) {
    const auto x = a->variables(), y = b->variables();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
  };
  for (const Family* family : families) {
    std::string refused;
    if (family->check_variables(refused)) continue;
    bool taken = false;
    for (const Family* other : families) {
      std::string ignored;
      taken = taken ||
              (other != family && same_variables(family, other) && other->check_variables(ignored));
    }
    if (!taken) {
      error = refused;
      return false;
    }
  }
  return true;
}

}  // namespace fernwick
