#pragma once
// export_meeting: a meeting saved where the user chooses, as the minutes in
// PDF (the page printed by the web view), minutes and transcript in one
// Markdown file, or the transcript as plain text. Every file is written like
// the app's own: 0600, replaced in one step.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "platform/shell.h"

namespace corvalen::app {

inline constexpr std::string_view kUnknownExportFormat = "알 수 없는 내보내기 형식";
inline constexpr std::string_view kNothingToExport = "내보낼 내용 없음";

// What an export needs from the window. Both block until answered; never
// called on the main thread.
struct ExportHooks {
  // The chosen file, or nothing when the user cancelled.
  std::function<Result<std::optional<std::filesystem::path>>(const platform::SaveRequest&)> choose_path;
  // Prints the page as it shows now to `path` as PDF.
  std::function<Result<void>(const std::filesystem::path&)> print_page;
};

// The hooks of the window: its save dialog and its printing, waited for.
// `preset_folder` set answers every dialog with that folder and the suggested
// name instead (the test build; see preset_save_folder in endpoints.h).
ExportHooks window_export_hooks(platform::Shell& shell, std::optional<std::filesystem::path> preset_folder);

// Exports meeting `id` as `format` ("pdf", "markdown", "text"). Answers the
// saved file's name, or null when the user cancelled the dialog. Fails with
// kNoSuchMeeting, kUnknownExportFormat, kNothingToExport (the part the format
// holds is empty), or the write's or printing's error.
Result<json::Value> export_meeting(const ExportHooks& hooks, std::string_view id, std::string_view format);

}  // namespace corvalen::app
