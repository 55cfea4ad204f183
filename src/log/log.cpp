#include "log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "core/fs.h"
#include "platform/paths.h"

namespace corvalen::log {

namespace {

constexpr const char* kFileName = "Corvalen.log";

std::string timestamp_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return "00-00 00:00:00";
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

}  // namespace

std::filesystem::path log_path() {
  if (auto folder = platform::app_log_dir()) return *folder / kFileName;
  return kFileName;
}

void log_line(std::string_view message) { log_line_to(log_path(), message); }

void log_line_to(const std::filesystem::path& path, std::string_view message) {
  if (path.has_parent_path()) (void)fs::create_dirs(path.parent_path());

  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, fs::kPrivateFileMode);
  if (fd < 0) return;
  // A log that an older version left readable by others becomes private too.
  (void)fs::make_private_file(fd, path);

  std::string line = timestamp_now();
  line += ' ';
  line += message;
  line += '\n';
  // The whole line goes out in one append so that it lands in one piece.
  // The log has nowhere to report its own failure.
  (void)fs::write_all(fd, line);
  ::close(fd);
}

}  // namespace corvalen::log
