#include "ports/access_hint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fernwick {
namespace {

NodeAccess node(const char* path, uid_t owner, const char* owner_name, gid_t group,
                const char* group_name, mode_t mode, bool user_in = false,
                bool session_in = false) {
  NodeAccess a;
  a.node = path;
  a.known = true;
  a.owner = owner;
  a.owner_name = owner_name;
  a.group = group;
  a.group_name = group_name;
  a.mode = mode;
  a.user_in_group = user_in || session_in;
  a.session_in_group = session_in;
  return a;
}

const char PARPORT_RULE[] =
    ":\n  echo 'KERNEL==\"parport[0-9]*\", GROUP=\"lp\", MODE=\"0660\"' | sudo tee "
    "/etc/udev/rules.d/60-fernwick-parport.rules\n  sudo udevadm control --reload-rules && sudo "
    "udevadm trigger --subsystem-match=ppdev\n  sudo usermod -aG lp $USER, then log in again.";
const char GPIO_RULE[] =
    ":\n  echo 'SUBSYSTEM==\"gpio\", KERNEL==\"gpiochip*\", GROUP=\"gpio\", MODE=\"0660\"' | sudo "
    "tee /etc/udev/rules.d/60-fernwick-gpio.rules\n  sudo udevadm control --reload-rules && sudo "
    "udevadm trigger --subsystem-match=gpio\n  sudo groupadd -f --system gpio && sudo usermod -aG "
    "gpio $USER, then log in again.";

// Owner, group and mode of the node against what the hint may suggest: a
// group is offered only when it opens the node and opens nothing more.
TEST(AccessHint, JoinsAGroupOnlyWhereThatIsSafeAndHelps) {
  const std::string P = "/dev/parport0", G = "/dev/gpiochip0";
  const struct {
    const char* what;
    NodeAccess access;
    NodeKind kind;
    std::string hint;
  } cases[] = {
      {"group lp may open it", node("/dev/parport0", 0, "root", 7, "lp", 0660), NodeKind::kParport,
       "Hint: the user must be a member of group 'lp', which owns /dev/parport0: sudo usermod "
       "-aG lp $USER, then log in again."},
      {"group gpio may open it", node("/dev/gpiochip0", 0, "root", 997, "gpio", 0660),
       NodeKind::kGpio,
       "Hint: the user must be a member of group 'gpio', which owns /dev/gpiochip0, or a udev "
       "rule must give access to it: sudo usermod -aG gpio $USER, then log in again."},
      {"root:root 0600", node("/dev/parport0", 0, "root", 0, "root", 0600), NodeKind::kParport,
       "Hint: only root may open /dev/parport0 (root:root, mode 0600); a udev rule can give it "
       "to group lp" +
           std::string(PARPORT_RULE)},
      {"root:root 0600 gpio", node("/dev/gpiochip0", 0, "root", 0, "root", 0600), NodeKind::kGpio,
       "Hint: only root may open /dev/gpiochip0 (root:root, mode 0600); a udev rule can give it "
       "to group gpio" +
           std::string(GPIO_RULE)},
      {"root:root 0660: group root is never offered",
       node("/dev/gpiochip0", 0, "root", 0, "root", 0660), NodeKind::kGpio,
       "Hint: /dev/gpiochip0 belongs to group root, which no user should join (root:root, mode "
       "0660); a udev rule can give it to group gpio" +
           std::string(GPIO_RULE)},
      {"group lp without access", node("/dev/parport0", 0, "root", 7, "lp", 0600),
       NodeKind::kParport,
       "Hint: only root may open /dev/parport0 (root:lp, mode 0600); a udev rule can give it to "
       "group lp" +
           std::string(PARPORT_RULE)},
      {"group may only read", node("/dev/parport0", 0, "root", 7, "lp", 0640), NodeKind::kParport,
       "Hint: only root may open /dev/parport0 (root:lp, mode 0640); a udev rule can give it to "
       "group lp" +
           std::string(PARPORT_RULE)},
      {"a group that gives far more", node("/dev/parport0", 0, "root", 6, "disk", 0660),
       NodeKind::kParport,
       "Hint: /dev/parport0 belongs to group 'disk', which would give far more than this port "
       "(root:disk, mode 0660); a udev rule can give it to group lp" +
           std::string(PARPORT_RULE)},
      {"another user's node", node("/dev/parport0", 1000, "ann", 1000, "ann", 0600),
       NodeKind::kParport,
       "Hint: no group may open /dev/parport0 (ann:ann, mode 0600); a udev rule can give it to "
       "group lp" +
           std::string(PARPORT_RULE)},
      {"joined, not yet logged in again",
       node("/dev/parport0", 0, "root", 7, "lp", 0660, true, false), NodeKind::kParport,
       "Hint: the user is a member of group 'lp', which owns /dev/parport0, but this session is "
       "not yet: log in again (id lists the session's groups)."},
      {"in the group and still refused",
       node("/dev/parport0", 0, "root", 7, "lp", 0660, true, true), NodeKind::kParport,
       "Hint: group 'lp', which owns /dev/parport0, may open it and the user is in it: an ACL "
       "(getfacl /dev/parport0) or a security module refuses it."},
      {"open to everyone", node("/dev/gpiochip0", 0, "root", 0, "root", 0666), NodeKind::kGpio,
       "Hint: every user may open /dev/gpiochip0 (root:root, mode 0666), yet it was refused: an "
       "ACL (getfacl /dev/gpiochip0) or a security module refuses it."},
      {"the node cannot be looked at", NodeAccess{.node = P}, NodeKind::kParport,
       "Hint: the user must be a member of the group that owns /dev/parport0 (usually lp): sudo "
       "usermod -aG lp $USER, then log in again."},
      {"the node cannot be looked at, gpio", NodeAccess{.node = G}, NodeKind::kGpio,
       "Hint: the user must be a member of the group that owns /dev/gpiochip0 (usually gpio), or "
       "a udev rule must give access to it: sudo usermod -aG gpio $USER, then log in again."},
      {"a name shown escaped", NodeAccess{.node = "/dev/x\x1b[2J"}, NodeKind::kParport,
       "Hint: the user must be a member of the group that owns /dev/x\\x1b[2J (usually lp): sudo "
       "usermod -aG lp $USER, then log in again."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(access_hint(c.access, c.kind), c.hint) << c.what;
  }
}

TEST(AccessHint, LooksAtTheNodeAndTheUsersGroups) {
  // A file of this user's own group, which the session has.
  char path[] = "/tmp/fernwick-access-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(chmod(path, 0660), 0);
  const NodeAccess a = look_at_node(path);
  EXPECT_TRUE(a.known);
  EXPECT_EQ(a.owner, geteuid());
  EXPECT_EQ(a.group, getegid());
  EXPECT_EQ(a.mode, 0660u);
  EXPECT_TRUE(a.session_in_group);
  EXPECT_TRUE(a.user_in_group);
  EXPECT_FALSE(a.owner_name.empty());
  EXPECT_FALSE(a.group_name.empty());
  unlink(path);
  EXPECT_FALSE(look_at_node(path).known);
}

TEST(AccessHint, FtdiSaysWhetherThePackagesRulesAreInstalled) {
  EXPECT_EQ(ftdi_access_hint(""),
            "Hint: give the user access to the USB chip with a udev rule (README, \"USB chip\"), "
            "e.g. SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", TAG+=\"uaccess\".");
  EXPECT_EQ(ftdi_access_hint("/usr/lib/udev/rules.d/60-fernwick.rules"),
            "Hint: the udev rules /usr/lib/udev/rules.d/60-fernwick.rules that give the USB chip "
            "to the user are installed: plug the chip in again (or sudo udevadm control "
            "--reload-rules && sudo udevadm trigger --subsystem-match=usb); at the machine's own "
            "seat that is all, over ssh the user must be a member of group plugdev: sudo usermod "
            "-aG plugdev $USER, then log in again.");
}

}  // namespace
}  // namespace fernwick
