#include "ports/access_hint.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/printable.h"
#include "ports/options.h"

namespace fernwick {

namespace {

// Groups whose members get far more than one port: the whole machine, its
// disks, its terminals or its logs.
bool grants_too_much(gid_t gid, const std::string& name) {
  static const char* const WIDE[] = {
      "root",  "wheel",           "sudo",  "admin",  "adm", "disk",
      "kmem",  "shadow",          "tty",   "docker", "lxd", "libvirt",
      "staff", "systemd-journal", "input", "video",  "mem"};
  if (gid == 0) return true;
  for (const char* wide : WIDE) {
    if (name == wide) return true;
  }
  return false;
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

struct Rule {
  const char* group;
  const char* file;
  const char* line;
  const char* subsystem;
};

const Rule& rule_for(NodeKind kind) {
  static const Rule PARPORT = {"lp", "/etc/udev/rules.d/60-fernwick-parport.rules",
                               "KERNEL==\"parport[0-9]*\", GROUP=\"lp\", MODE=\"0660\"", "ppdev"};
  static const Rule GPIO = {"gpio", "/etc/udev/rules.d/60-fernwick-gpio.rules",
                            "SUBSYSTEM==\"gpio\", KERNEL==\"gpiochip*\", GROUP=\"gpio\", "
                            "MODE=\"0660\"",
                            "gpio"};
  return kind == NodeKind::kGpio ? GPIO : PARPORT;
}

// The commands that give the node to the rule's group, one a line.
std::string udev_steps(NodeKind kind) {
  const Rule& rule = rule_for(kind);
  std::string steps = "\n  echo '" + std::string(rule.line) + "' | sudo tee " + rule.file +
                      "\n  sudo udevadm control --reload-rules && sudo udevadm trigger "
                      "--subsystem-match=" +
                      rule.subsystem + "\n  ";
  if (kind == NodeKind::kGpio) steps += "sudo groupadd -f --system gpio && ";
  steps += "sudo usermod -aG " + std::string(rule.group) + " $USER, then log in again.";
  return steps;
}

}  // namespace

NodeAccess look_at_node(const std::string& node) {
  NodeAccess access;
  access.node = node;
  struct stat st;
  if (stat(node.c_str(), &st) != 0) return access;
  access.known = true;
  access.owner = st.st_uid;
  access.group = st.st_gid;
  access.mode = st.st_mode & 07777;
  if (const struct passwd* pw = getpwuid(st.st_uid)) {
    access.owner_name = pw->pw_name;
  } else {
    access.owner_name = std::to_string(st.st_uid);
  }
  if (const struct group* gr = getgrgid(st.st_gid)) {
    access.group_name = gr->gr_name;
  } else {
    access.group_name = std::to_string(st.st_gid);
  }
  access.session_in_group = getegid() == st.st_gid;
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
      if (groups[static_cast<size_t>(i)] == st.st_gid) access.session_in_group = true;
    }
  }
  access.user_in_group = access.session_in_group;
  if (const struct passwd* me = getpwuid(getuid())) {
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (getgrouplist(me->pw_name, me->pw_gid, groups.data(), &n) < 0 && n > 64) {
      groups.resize(static_cast<size_t>(n));
      getgrouplist(me->pw_name, me->pw_gid, groups.data(), &n);
    }
    for (int i = 0; i < n && i < static_cast<int>(groups.size()); ++i) {
      if (groups[static_cast<size_t>(i)] == st.st_gid) access.user_in_group = true;
    }
  }
  return access;
}

std::string access_hint(const NodeAccess& access, NodeKind kind) {
  NodeAccess a = access;
  a.node = printable(access.node);
  const Rule& rule = rule_for(kind);
  const bool gpio = kind == NodeKind::kGpio;
  if (!a.known) {
    // Nothing to go by: the usual group, which opens nothing else.
    return "Hint: the user must be a member of the group that owns " + a.node + " (usually " +
           rule.group + ")" + (gpio ? ", or a udev rule must give access to it" : "") +
           ": sudo usermod -aG " + rule.group + " $USER, then log in again.";
  }
  const std::string facts =
      " (" + a.owner_name + ":" + a.group_name + ", mode " + mode_text(a.mode) + ")";
  if ((a.mode & 0006) == 0006) {
    return "Hint: every user may open " + a.node + facts +
           ", yet it was refused: an ACL (getfacl " + a.node + ") or a security module refuses it.";
  }
  const bool group_opens = (a.mode & 0060) == 0060;
  if (group_opens && !grants_too_much(a.group, a.group_name)) {
    if (a.session_in_group) {
      return "Hint: group '" + a.group_name + "', which owns " + a.node +
             ", may open it and the user is in it: an ACL (getfacl " + a.node +
             ") or a security module refuses it.";
    }
    if (a.user_in_group) {
      return "Hint: the user is a member of group '" + a.group_name + "', which owns " + a.node +
             ", but this session is not yet: log in again (id lists the session's groups).";
    }
    return "Hint: the user must be a member of group '" + a.group_name + "', which owns " + a.node +
           (gpio ? ", or a udev rule must give access to it" : "") + ": sudo usermod -aG " +
           a.group_name + " $USER, then log in again.";
  }
  std::string why;
  if (!group_opens) {
    why = a.owner == 0 ? "only root may open " + a.node : "no group may open " + a.node;
  } else if (a.group == 0) {
    why = a.node + " belongs to group root, which no user should join";
  } else {
    why = a.node + " belongs to group '" + a.group_name +
          "', which would give far more than this port";
  }
  return "Hint: " + why + facts + "; a udev rule can give it to group " + rule.group + ":" +
         udev_steps(kind);
}

std::string permission_hint(const std::string& node, NodeKind kind) {
  return access_hint(look_at_node(node), kind);
}

std::string ftdi_access_hint(const std::string& installed_rules) {
  if (installed_rules.empty()) {
    return "Hint: give the user access to the USB chip with a udev rule (README, \"USB chip\"), "
           "e.g. SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", TAG+=\"uaccess\".";
  }
  return "Hint: the udev rules " + installed_rules +
         " that give the USB chip to the user are installed: plug the chip in again (or sudo "
         "udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=usb); at the "
         "machine's own seat that is all, over ssh the user must be a member of group plugdev: "
         "sudo usermod -aG plugdev $USER, then log in again.";
}

std::string find_installed_ftdi_rules() {
  static const char* const DIRS[] = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                     "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                                     "/lib/udev/rules.d"};
  for (const char* dir : DIRS) {
    const std::string path = std::string(dir) + "/60-fernwick.rules";
    if (access(path.c_str(), F_OK) == 0) return path;
  }
  return "";
}

}  // namespace fernwick
