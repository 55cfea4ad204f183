#pragma once
// The GTK backend's save dialog and PDF printing, used by the shell
// (shell_gtk.cpp). Main thread only.

#include <filesystem>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell.h"

namespace corvalen::platform {

// GtkFileChooserNative: the desktop portal's dialog where a portal runs, GTK's
// own otherwise. Shows it and returns; `done` runs when the user answers.
void show_save_dialog(GtkWindow* parent, const SaveRequest& request, SaveAnswer done);

// Prints `view` to `path` through GTK's "Print to File" printer as PDF, A4.
void print_view_to_pdf(WebKitWebView* view, const std::filesystem::path& path, PrintDone done);

}  // namespace corvalen::platform
