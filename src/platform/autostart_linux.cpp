#include "platform/autostart.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "build_config.h"
#include "core/fs.h"
#include "platform/paths.h"

namespace corvalen::platform {

namespace {

// A quoted argument of Exec: inside double quotes `"`, `` ` ``, `$` and `\`
// take a backslash, `%` is doubled; the value as a whole then escapes each
// backslash once more (the format's string escapes).
std::string exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') quoted += '%';
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::optional<std::filesystem::path> autostart_entry_path() {
  auto config = user_config_dir();
  if (!config) return std::nullopt;
  return *config / "autostart" / (std::string(build_config::bundle_id) + ".desktop");
}

std::string autostart_entry(const std::filesystem::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} {}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n",
      build_config::product_name, exec_argument(executable.string()), kAutostartFlag, build_config::bundle_id);
}

Result<void> write_autostart_entry(const std::filesystem::path& executable) {
  const auto path = autostart_entry_path();
  if (!path) return fail("자동 시작 항목을 둘 곳이 없음");
  // A folder that cannot be made shows up as the write's own error.
  (void)fs::create_dirs(path->parent_path());
  return fs::replace_file_atomically(*path, autostart_entry(executable));
}

Result<void> remove_autostart_entry() {
  const auto path = autostart_entry_path();
  if (!path) return {};
  std::error_code code;
  std::filesystem::remove(*path, code);
  if (code) return fail(fs::file_error(code.value(), *path));
  return {};
}

}  // namespace corvalen::platform
