/*
 * Resolves per-user folders from environment variables, the user database and xdg-user-dirs'
 * configuration file. Each call reads them afresh, and an empty variable counts as unset. home_dir
 * underlies the fallbacks, so without a home only absolute XDG variables still give a folder.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "build_config.h"

namespace corvalen::platform {

namespace {

// Treating empty as unset makes HOME="" fall through to the user database.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  // A relative value is ignored: XDG_CONFIG_HOME=cfg gives $HOME/.config.
  if (auto value = env(variable); value && value->front() == '/') return std::filesystem::path(*value);
  if (auto home = home_dir()) return *home / fallback;
  return std::nullopt;
}

// Reads XDG_DOCUMENTS_DIR="$HOME/..." from user-dirs.dirs, as xdg-user-dirs writes it.
std::optional<std::filesystem::path> documents_from_user_dirs(const std::filesystem::path& home) {
  // A missing config folder or file yields no lines and so nothing.
  const auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
  while (std::getline(file, line)) {
    // Only lines of the exact form XDG_DOCUMENTS_DIR="..." count; the first usable one wins, and a
    // value neither under $HOME nor absolute is skipped.
    if (!line.starts_with(key) || !line.ends_with('"')) continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // "$HOME" alone means the home folder itself (xdg-user-dirs' way of
    // turning a folder off); meetings then go straight into home.
    if (value == "$HOME") return home;
    // "$HOME/Docs" becomes home / "Docs"; 6 is the length of "$HOME/".
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value.starts_with('/')) return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env("HOME")) return std::filesystem::path(*home);
  // An empty home entry in the user database counts as unknown.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
    return std::filesystem::path(entry->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> documents_dir() {
  const auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto configured = documents_from_user_dirs(*home)) return configured;
  // Returned whether or not the folder exists.
  return *home / "Documents";
}

std::optional<std::filesystem::path> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> app_config_dir() {
  if (auto base = user_config_dir()) return *base / build_config::bundle_id;
  return std::nullopt;
}

std::optional<std::filesystem::path> app_log_dir() {
  if (auto base = xdg_dir("XDG_STATE_HOME", ".local/state")) return *base / build_config::bundle_id;
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  // Used as given; it is not checked to be absolute.
  if (auto value = env("TMPDIR")) return *value;
  return "/tmp";
}

}  // namespace corvalen::platform
