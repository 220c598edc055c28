#include "platform/shutdown.h"

#include <unistd.h>

#include <cstdio>

namespace fernwick {

namespace {
constexpr int MAX_HOOKS = 16;
ExitHook* g_hooks[MAX_HOOKS];
int g_hook_count = 0;
}  // namespace

void register_exit_hook(ExitHook* hook) {
  if (g_hook_count < MAX_HOOKS) g_hooks[g_hook_count++] = hook;
}

void unregister_exit_hook(ExitHook* hook) {
  for (int i = 0; i < g_hook_count; ++i) {
    if (g_hooks[i] != hook) continue;
    for (int j = i + 1; j < g_hook_count; ++j) g_hooks[j - 1] = g_hooks[j];
    --g_hook_count;
    return;
  }
}

void run_exit_hooks() {
  // Each hook is taken off the list before it runs, so a hook that ends the
  // process again (a failure inside a hook) cannot run twice.
  while (g_hook_count > 0) {
    ExitHook* hook = g_hooks[--g_hook_count];
    hook->at_exit();
  }
}

void end_process(int status) {
  run_exit_hooks();
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace fernwick
