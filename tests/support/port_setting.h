// A backend opened on a setting as the factory opens it: the value read into
// its fields first, then handed to the backend, which takes its options. A
// value the reading refuses (a blank at the end of a field) gives that error
// and never reaches the backend.
#pragma once

#include <memory>
#include <string>

#include "ports/options.h"
#include "ports/port.h"

namespace fernwick::testing {

// `open` is called as open(setting, error); `kind` names the kind in the
// list of its options ("a ppdev node", "sim:").
template <class Open>
std::unique_ptr<Port> open_setting(Open open, const std::string& kind, const std::string& value,
                                   PortOpenError& error,
                                   const std::string& variable = "FERNWICK_LPT1") {
  error = {};
  PortSetting setting;
  if (!PortSetting::read(variable, kind, value, setting, error.reason)) return nullptr;
  return open(setting, error);
}

}  // namespace fernwick::testing
