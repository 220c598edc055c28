// ioctl() on a device node, made again while a signal interrupts it: a
// signal that only sets a flag never fails a call on the port.
#pragma once

namespace fernwick {

// Its result: 0 or more, or -1 with errno set (never EINTR).
int ioctl_retry(int fd, unsigned long request, void* arg);

}  // namespace fernwick
