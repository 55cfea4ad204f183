/*
 * Shows GTK's native save dialog and prints a WebKit view to a PDF file, both answering through a
 * callback run later from the main loop. The dialog's callback is held on the heap by its signal
 * connection and moved out before the dialog is released. The print's callback and any failure
 * text live in a heap PrintJob that the finished handler frees.
 */
#include "platform/save_dialog_gtk.h"

#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/glib_error.h"
#include "platform/paths.h"

namespace corvalen::platform {

namespace {

constexpr char kAccept[] = "저장";
constexpr char kCancel[] = "취소";
constexpr char kNotLocal[] = "이 위치에는 저장할 수 없음";

// GTK names its file printer in the user's language, and a print without a
// dialog finds its printer by that name.
const char* file_printer_name() { return g_dgettext("gtk30", "Print to File"); }

// Where the dialog opens: the documents folder, else the home folder (never
// the process's working folder, GTK's choice when given none).
std::optional<std::filesystem::path> start_folder() {
  std::error_code error;
  // The documents folder wins when both exist, and an is_directory error just moves on to the next
  // folder.
  for (const auto& folder : {documents_dir(), home_dir()})
    if (folder && std::filesystem::is_directory(*folder, error)) return folder;
  return std::nullopt;
}

// Carries the print's callback and the failed handler's text to the finished handler.
struct PrintJob {
  PrintDone done;
  std::string failure;
};

}  // namespace

void show_save_dialog(GtkWindow* parent, const SaveRequest& request, SaveAnswer done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, kAccept, kCancel);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK asks before overwriting, so the answer needs no check for an existing file.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (const auto folder = start_folder()) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
  gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_name.c_str());
  gtk_file_filter_add_pattern(filter, request.filter_pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  // The SaveAnswer moves to the heap and is deleted by the connection's destroy notify when the
  // dialog is finalized.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto& answer = *static_cast<SaveAnswer*>(data);
        std::optional<std::filesystem::path> chosen;
        bool local = true;
        // A cancelled or closed dialog leaves chosen empty and local true, so the answer is an
        // empty path, not a failure.
        if (response == GTK_RESPONSE_ACCEPT) {
          gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
          // A location with no local filename cannot be written, so it answers with a failure.
          local = filename != nullptr;
          if (filename) chosen = std::filesystem::path(filename);
          g_free(filename);
        }
        // The handler's data goes with the dialog, after this call.
        SaveAnswer reply = std::move(answer);
        g_object_unref(native);
        if (!local) return reply(fail(kNotLocal));
        reply(std::move(chosen));
      }),
      new SaveAnswer(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<SaveAnswer*>(data); },
      GConnectFlags(0));
  // Returns at once; the answer arrives in the response handler.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void print_view_to_pdf(WebKitWebView* view, const std::filesystem::path& path, PrintDone done) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  // A path that cannot become a file URI fails at once, and no print starts.
  if (!uri) return done(fail(take_glib_error(error)));
  GtkPrintSettings* settings = gtk_print_settings_new();
  // GTK's file printer plus an output URI writes the file without a print dialog.
  gtk_print_settings_set_printer(settings, file_printer_name());
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  g_free(uri);
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_print_settings_set_paper_size(settings, a4);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_paper_size_and_default_margins(setup, a4);
  gtk_paper_size_free(a4);

  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_set_page_setup(operation, setup);
  g_object_unref(settings);
  g_object_unref(setup);

  // The job outlives this call and is freed by the finished handler.
  auto* job = new PrintJob{std::move(done), {}};
  // "failed" comes before "finished", which ends every print.
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* failure, gpointer data) {
                     // The fixed text covers a missing GError, so finished can tell failure from
                     // success by a non-empty text.
                     static_cast<PrintJob*>(data)->failure = failure ? glib_error(failure).text() : "인쇄 실패";
                   }),
                   job);
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* finished, gpointer data) {
                     std::unique_ptr<PrintJob> ended(static_cast<PrintJob*>(data));
                     // Disconnects both handlers so that no later emission reaches the freed job.
                     g_signal_handlers_disconnect_by_data(finished, data);
                     // Released once WebKit's emission is over.
                     g_idle_add(
                         +[](gpointer object) -> gboolean {
                           g_object_unref(object);
                           return G_SOURCE_REMOVE;
                         },
                         finished);
                     // ended frees the job when this handler returns, after done has run.
                     if (!ended->failure.empty()) return ended->done(fail(ended->failure));
                     ended->done({});
                   }),
                   job);
  // The operation's single reference is released by the idle call queued in finished.
  webkit_print_operation_print(operation);
}

}  // namespace corvalen::platform
