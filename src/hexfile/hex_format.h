// What a file that the hex reader refused looks like, when it is plainly no
// INHX8M file at all: empty, assembler source, some other text, binary data,
// or gpasm's INHX16 (a count of words and each word high byte first, which
// the reader takes for a bad checksum). The write job names it on standard
// error after the reader's own message.
#pragma once

#include <string>
#include <string_view>

namespace fernwick {

enum class FileLook { kHex, kEmpty, kAssembler, kText, kBinary, kInhx16 };

// `head` is the file's first bytes (all of it, or as much as was read).
FileLook look_at_file(std::string_view head);

// The line for `name` (as it may be shown) of that look, without the line
// feed; empty for kHex, which the reader's message says all about.
std::string foreign_file_line(FileLook look, const std::string& name);

}  // namespace fernwick
