// Text from outside (a file name, a port setting, a system's reason) as it
// may be shown on a terminal: nothing in it can move the cursor, change the
// title or the colours, or reach the terminal as a control sequence.
#pragma once

#include <string>
#include <string_view>

namespace fernwick {

// A control byte, DEL, a C1 control character and a byte that is not part
// of valid UTF-8 are written as an escape (\n, \t, \r, \x1b, \x9b), and a
// backslash as \\; everything else, UTF-8 included, is left as it is.
std::string printable(std::string_view text);

}  // namespace fernwick
