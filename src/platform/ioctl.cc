#include "platform/ioctl.h"

#include <errno.h>
#include <sys/ioctl.h>

namespace fernwick {

int ioctl_retry(int fd, unsigned long request, void* arg) {
  for (;;) {
    const int result = ioctl(fd, request, arg);
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace fernwick
