#pragma once
// The processes of the machine as /proc shows them, for ending the web
// view's helpers before a restart and for reporting a restart that did not
// come up.

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvalen::platform {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;   // the process group
  char state = '?';  // 'R', 'S', 'Z' (ended, not yet waited for), …
  long threads = 0;
  uid_t uid = 0;
  std::string name;  // the kernel's short name (at most 15 bytes)
};

// Every process that could be read; those ending meanwhile are left out.
std::vector<ProcessInfo> list_processes();

// The processes whose parent is `parent`.
std::vector<ProcessInfo> children_of(pid_t parent);

}  // namespace corvalen::platform
