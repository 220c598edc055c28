#include "ports/gpio/gpio_port.h"

#include <gtest/gtest.h>

#include <string>

#include "support/port_setting.h"

namespace fernwick {
namespace {

TEST(GpioPort, OptionsAreCheckedBeforeTheChipIsOpened) {
  // The chip does not exist: a refusal that names the option proves the
  // options were checked first. Only `read` may be missing at this point
  // (the chip decides whether input and data share a line).
  const std::string chip = "/nonexistent/gpiochip9";
  const std::string map = ",data=1,clock=2,read=3,reset=4,power=5,input=6";
  const std::string KEYS =
      "Hint: the options for gpio: are delay=US, data=P, clock=P, read=P, reset=P, power=P, "
      "input=P and vpp=P.";
  const struct {
    std::string setting;
    std::string reason;
    std::string hint = "";
  } cases[] = {
      {"", "no GPIO chip given"},
      {",data=1", "no GPIO chip given"},
      {chip, "no pin for line data"},
      {chip + ",data=1,clock=2,read=3,reset=4,input=6", "no pin for line power"},
      {chip + ",data=1,clock=2,read=3,reset=4,power=5", "no pin for line input"},
      {chip + map + ",speed=3", "unknown option 'speed=3'", KEYS},
      {chip + map + ",", "unknown option ''", KEYS},
      {chip + map + ",dealy=3", "unknown option 'dealy=3'",
       "Hint: did you mean `delay=3`? The" + KEYS.substr(9)},
      {chip + map + ",clock=7", "option 'clock' is given twice"},
      {chip + ",data=~,clock=2,read=3,reset=4,power=5,input=6", "no pin for line data"},
      {chip + map + ",delay=20000", "invalid delay '20000' (microseconds, 0 to 10000)"},
      {chip + map + ",delay=x", "invalid delay 'x' (microseconds, 0 to 10000)"},
      // What the map says without the chip: a clash, a line in the wrong place.
      {chip + ",data=1,clock=2,read=3,reset=4,power=2,input=6",
       "lines clock and power share pin 2"},
      {chip + ",data=GPIO5,clock=2,read=GPIO5,reset=4,power=5,input=6",
       "lines data and read share pin GPIO5"},
      // A chip left out, or a mistyped comma after it.
      {"data=1,clock=2,read=3,reset=4,power=5,input=6", "the path 'data=1' is an option",
       "Hint: the path comes first, then the options: "
       "gpio:PATH,data=1,clock=2,read=3,reset=4,power=5,input=6."},
      {"gpiochip0;data=1,clock=2,read=3,reset=4,power=5,input=6",
       "the path 'gpiochip0;data=1' holds an option after ';'",
       "Hint: options are separated by commas: did you mean "
       "`gpio:gpiochip0,data=1,clock=2,read=3,reset=4,power=5,input=6`? "
       "(FERNWICK_LPT1=gpio:gpiochip0,data=1,clock=2,read=3,reset=4,power=5,input=6)"},
      {" gpiochip0" + map, "' gpiochip0' begins with a space"},
  };
  for (const auto& c : cases) {
    PortOpenError error;
    EXPECT_EQ(testing::open_setting(open_gpio_port, "gpio:", c.setting, error), nullptr)
        << c.setting;
    EXPECT_EQ(error.reason, c.reason) << c.setting;
    EXPECT_EQ(error.hint, c.hint) << c.setting;
  }
}

TEST(GpioPort, ANodeThatIsNoGpioChipGetsTheHint) {
  PortOpenError error;
  const std::string setting = "/dev/null,data=1,clock=2,read=3,reset=4,power=5,input=6";
  EXPECT_EQ(testing::open_setting(open_gpio_port, "gpio:", setting, error), nullptr);
  EXPECT_EQ(error.reason, "Inappropriate ioctl for device");
  EXPECT_EQ(
      error.hint,
      "Hint: /dev/null is not a GPIO chip node: name a /dev/gpiochipN node in FERNWICK_LPT1.");
}

}  // namespace
}  // namespace fernwick
