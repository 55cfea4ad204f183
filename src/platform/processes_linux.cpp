#include "platform/processes.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvalen::platform {

namespace {

// /proc/{pid}/stat: "{pid} ({name}) {state} {ppid} {pgrp} …", the thread count the
// 20th field; the name may hold spaces and parentheses, so it ends at the last ')'.
bool parse_stat(const std::string& stat, ProcessInfo& info) {
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) return false;
  info.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::string skip;
  rest >> info.state >> info.parent >> info.group;
  for (int field = 6; field < 20; ++field) rest >> skip;
  rest >> info.threads;
  return static_cast<bool>(rest);
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> found;
  // A listing that fails part way (a process ending as it is read is not
  // such a failure) gives the processes seen so far; it never throws.
  std::error_code code;
  for (std::filesystem::directory_iterator it("/proc", code), end; !code && it != end; it.increment(code)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessInfo info;
    info.pid = static_cast<pid_t>(std::stol(name));
    struct stat owner {};
    if (::stat(entry.path().c_str(), &owner) != 0) continue;
    info.uid = owner.st_uid;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat) || !parse_stat(stat, info)) continue;
    found.push_back(std::move(info));
  }
  return found;
}

std::vector<ProcessInfo> children_of(pid_t parent) {
  std::vector<ProcessInfo> children;
  for (ProcessInfo& info : list_processes())
    if (info.parent == parent) children.push_back(std::move(info));
  return children;
}

}  // namespace corvalen::platform
