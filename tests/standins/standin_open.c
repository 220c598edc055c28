/* The open calls of a stand-in that takes over some device nodes: a path the
 * stand-in owns (standin_owns_path) goes to its standin_open_owned, any other
 * to the real call with its flags and mode. Linked into each such stand-in,
 * beside its own file. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>

#include "standin_common.h"

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = standin_mode_argument(flags, args);
  va_end(args);
  if (standin_owns_path(path)) return standin_open_owned(path);
  standin_resolve();
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int __open_2(const char* path, int flags) {
  if (standin_owns_path(path)) return standin_open_owned(path);
  standin_resolve();
  return real_open(path, flags, 0);
}

int __open64_2(const char* path, int flags) __attribute__((alias("__open_2")));

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = standin_mode_argument(flags, args);
  va_end(args);
  if (standin_owns_path(path)) return standin_open_owned(path);
  standin_resolve();
  return real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));
