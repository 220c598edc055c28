// The hint after "Permission denied" on a port's device node. It suggests
// joining the group that owns the node only where that is safe and helps:
// the group may open the node, and it is not one that gives far more than a
// port (root, sudo, disk, ...). Otherwise it gives a udev rule that hands the
// node to a group of its own, with the commands that apply it. The FTDI
// chips' hint says whether the package's own rules are installed.
#pragma once

#include <sys/types.h>

#include <string>

namespace fernwick {

enum class NodeKind { kParport, kGpio };

// What the system says of a node and of the user who could not open it.
struct NodeAccess {
  std::string node;    // as opened: "/dev/parport0"
  bool known = false;  // the node could be looked at; nothing below holds otherwise
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;                // permission bits
  std::string owner_name;         // "root"; the number when it has no name
  std::string group_name;         // "lp"
  bool user_in_group = false;     // by the group database
  bool session_in_group = false;  // this process has the group now
};

// The facts for `node` and the user running the tool.
NodeAccess look_at_node(const std::string& node);

// The hint text (one or more lines, without the last line feed).
std::string access_hint(const NodeAccess& access, NodeKind kind);

std::string permission_hint(const std::string& node, NodeKind kind);

// The hint after libusb could not open an FTDI chip: `installed_rules` is
// where the package's rules file was found, empty when it was not.
std::string ftdi_access_hint(const std::string& installed_rules);

// The package's rules file, where udev reads it; empty when it is not there.
std::string find_installed_ftdi_rules();

}  // namespace fernwick
