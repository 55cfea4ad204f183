/*
 * Saves a stored meeting to a file the user picks. export_meeting parses the format, reads the
 * meeting and checks that the format's part has content. Only then does it ask hooks.choose_path
 * for a target, so a refused export never opens a dialog. Markdown and text are written straight
 * to the target in one replacing step. PDF is printed through hooks.print_page into a private
 * temporary folder and then moved into place the same way. window_export_hooks makes hooks that
 * block the calling thread until the shell answers through a callback, or that answer at once from
 * a preset folder.
 */
#include "app/export_meeting.h"

#include <stdlib.h>

#include <cerrno>
#include <future>
#include <string>
#include <system_error>

#include "core/fs.h"
#include "platform/paths.h"
#include "store/export_content.h"
#include "store/meetings.h"

namespace corvalen::app {

namespace {

constexpr char kDialogTitle[] = "내보내기";

// The filter pattern follows the extension, so Markdown asks for "*.md". Any format other than Pdf
// or Markdown gets the text label.
platform::SaveRequest save_request(const store::Meta& meta, store::ExportFormat format) {
  const auto extension = std::string(store::export_extension(format));
  const char* kind = format == store::ExportFormat::Pdf        ? "PDF 문서"
                     : format == store::ExportFormat::Markdown ? "Markdown 문서"
                                                               : "텍스트 문서";
  return {.title = kDialogTitle,
          .suggested_name = store::export_file_name(meta, format),
          .filter_name = kind,
          .filter_pattern = "*." + extension};
}

// PDF prints the minutes, so it needs the summary. Markdown holds both parts and needs either.
// Text holds only the transcript.
bool has_content(const store::MeetingDetail& detail, store::ExportFormat format) {
  switch (format) {
    case store::ExportFormat::Pdf: return !detail.summary.empty();
    case store::ExportFormat::Markdown: return !detail.summary.empty() || !detail.transcript.empty();
    case store::ExportFormat::Text: break;
  }
  return !detail.transcript.empty();
}

// The printer writes with the process's umask and straight to its target; it
// prints into a folder of our own (0700) and the bytes are then put in place
// like every other file: 0600, in one step.
Result<void> print_privately(const ExportHooks& hooks, const std::filesystem::path& target) {
  // mkdtemp rewrites the trailing six X's in place, so the pattern must be a mutable buffer ending
  // in exactly those characters.
  std::string pattern = (platform::temp_dir() / "corvalen-export-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail(fs::file_error(errno, pattern));
  const std::filesystem::path folder = pattern;
  // The lambda is invoked at once, so a TRY failure inside it returns from the lambda only, and
  // the folder is still removed below on every path.
  auto printed = [&]() -> Result<std::string> {
    const std::filesystem::path file = folder / target.filename();
    TRY_VOID(hooks.print_page(file));
    return fs::read_file(file);
  }();
  // A failed cleanup is ignored so that it cannot hide the print's own result.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  // A printing failure returns after cleanup and before the target is touched, so no file appears
  // at the chosen path.
  if (!printed) return fail(printed.error());
  return fs::replace_file_atomically(target, *printed);
}

// Waits on the main thread's answer to a call that answers through `done`.
template <typename T, typename Start>
T wait_for_main(Start start) {
  // The promise is shared with the callback so it stays alive for as long as the callback is held.
  // done must be called exactly once: without a call, get() blocks forever, and a second call
  // makes set_value throw.
  auto answer = std::make_shared<std::promise<T>>();
  start([answer](T value) { answer->set_value(std::move(value)); });
  return answer->get_future().get();
}

}  // namespace

ExportHooks window_export_hooks(platform::Shell& shell, std::optional<std::filesystem::path> preset_folder) {
  ExportHooks hooks;
  if (preset_folder) {
    // Never cancels and never involves the shell: every request becomes folder / suggested name.
    hooks.choose_path = [folder = *preset_folder](
                            const platform::SaveRequest& request) -> Result<std::optional<std::filesystem::path>> {
      return folder / request.suggested_name;
    };
  } else {
    // shell is captured by reference and must outlive the hooks.
    hooks.choose_path = [&shell](const platform::SaveRequest& request) {
      using Answer = Result<std::optional<std::filesystem::path>>;
      return wait_for_main<Answer>([&](auto done) { shell.choose_save_path(request, std::move(done)); });
    };
  }
  hooks.print_page = [&shell](const std::filesystem::path& path) {
    return wait_for_main<Result<void>>([&](auto done) { shell.print_to_pdf(path, std::move(done)); });
  };
  return hooks;
}

Result<json::Value> export_meeting(const ExportHooks& hooks, std::string_view id, std::string_view format_name) {
  // The format is checked before the meeting is read, so "docx" fails as unknown even for an
  // existing meeting.
  const auto format = store::parse_export_format(format_name);
  if (!format) return fail(std::string(kUnknownExportFormat));
  const store::MeetingDetail detail = TRY(store::read_meeting(id));
  // This check comes before the dialog, so an empty part refuses without asking the user anything.
  if (!has_content(detail, *format)) return fail(std::string(kNothingToExport));

  const std::optional<std::filesystem::path> chosen = TRY(hooks.choose_path(save_request(detail.meta, *format)));
  // A cancel answers null and writes nothing.
  if (!chosen) return json::Value();
  switch (*format) {
    case store::ExportFormat::Pdf: TRY_VOID(print_privately(hooks, *chosen)); break;
    case store::ExportFormat::Markdown:
      TRY_VOID(
          fs::replace_file_atomically(*chosen, store::export_markdown(detail.meta, detail.summary, detail.transcript)));
      break;
    case store::ExportFormat::Text: TRY_VOID(fs::replace_file_atomically(*chosen, detail.transcript)); break;
  }
  // Answers the chosen file's display name, e.g. "2026-03-14 주간 회의.pdf" in the tests.
  return json::Value(fs::display_name(*chosen));
}

}  // namespace corvalen::app
