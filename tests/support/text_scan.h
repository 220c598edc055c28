// Plain searches in a document or in the tool's output, for the tests that
// compare what one says with what the other does. (The standard regex
// library would do, but g++ 12 warns falsely in its headers under the
// sanitizers, and the test command fails on a warning.)
#pragma once

#include <set>
#include <string>

namespace fernwick::testing {

// The text between the first `before` at or after `from` and the next
// `after` behind it; empty when either is missing.
std::string between(const std::string& text, const std::string& before, const std::string& after,
                    size_t from = 0);

// `text` with every `from` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// "A, B, C" or "A, B or C" as a set of names.
std::set<std::string> names_of(const std::string& list);

}  // namespace fernwick::testing
