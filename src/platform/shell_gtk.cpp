// GTK 3 + WebKitGTK 4.1 backend of the webview shell.
//
// The page is served from a GResource through the custom scheme corvalen://app/
// (never from the file system or the network) with the Content-Security-Policy
// as a response header. Calls arrive through the script message handler
// "invoke" with reply, whose answer is the result's JSON text; the version
// through the handler "version". Events are calls of
// window.__corvalen_event(name, payload) in the page's main world; one that
// comes before the page defines that function waits in the page, as a
// [name, payload] pair in the array window.__corvalen_held.

#include "platform/processes.h"
#include "platform/reload_backoff.h"
#include "platform/save_dialog_gtk.h"
#include "platform/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace corvalen::platform {

namespace {

constexpr char kScheme[] = "corvalen";
constexpr char kHost[] = "app";
constexpr char kCommandChannel[] = "invoke";
constexpr char kVersionChannel[] = "version";

// Queues `task` on the default main context, which only the GTK main loop on
// the main thread dispatches; tasks run in the order they were queued.
// (g_main_context_invoke would run the task on the calling thread whenever
// that thread can acquire the context, as a worker can while the loop is not
// running yet, during the setup step; WebKit must not be called there.)
void queue_on_main(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  // Default rather than idle priority: answers and events should not wait
  // behind redraws and input.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Events held while the page loads; beyond this the oldest are dropped, so a
// page that never finishes loading cannot make the queue grow without end.
constexpr std::size_t kMaxHeldEvents = 256;

// What posted tasks need after the shell object itself may be gone. Main thread only.
struct Widgets {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string page_uri;
  // True from the end of a page load until the next load starts: only then
  // does a script reach the page's document. Events in between wait in `held`.
  bool page_loaded = false;
  std::deque<std::string> held;

  void run_in_page(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
};

class GtkResponder final : public Responder {
 public:
  GtkResponder(WebKitScriptMessageReply* reply, JSCContext* context, std::string command)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        command_(std::move(command)) {}

  ~GtkResponder() override {
    if (!answered_.load()) reject(fmt::format("command `{}` ended without an answer", command_));
  }

  void resolve(std::string json_text) override {
    if (answered_.exchange(true)) return;
    // The answer crosses as its JSON text, parsed by the page's bridge: WebKit
    // carries a reply object between processes as a dictionary, which would
    // lose the records' member order.
    queue_on_main([reply = reply_, context = context_, json_text = std::move(json_text)] {
      JSCValue* value = jsc_value_new_string(context, json_text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void reject(std::string message) override {
    if (answered_.exchange(true)) return;
    queue_on_main([reply = reply_, context = context_, message = std::move(message)] {
      webkit_script_message_reply_return_error_message(reply, message.c_str());
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

std::string_view content_type_for(std::string_view path) {
  const auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Only plain asset paths: "." and ".." segments could otherwise step out of
// the page's resource folder into other resources of the binary.
bool is_plain_asset_path(std::string_view path) {
  if (!path.starts_with('/') || path.size() < 2) return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// Ends WebKit's helper processes (web, network) and reaps them: left
// running, they would live on beside (and count against the task limit of)
// a program exec'd in our place. They are asked to end (SIGTERM), then
// killed after `grace`. GLib may reap one first; waitpid then says ECHILD,
// which also means gone.
void end_helper_processes(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::vector<pid_t> left;
  for (const ProcessInfo& child : children_of(::getpid()))
    if (child.name.starts_with("WebKit")) left.push_back(child.pid);
  for (const pid_t pid : left) ::kill(pid, SIGTERM);
  while (!left.empty()) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    std::erase_if(left, [&](pid_t pid) {
      if (late) ::kill(pid, SIGKILL);
      const pid_t ended = ::waitpid(pid, nullptr, late ? 0 : WNOHANG);
      return ended == pid || (ended < 0 && errno == ECHILD);
    });
    if (!left.empty()) g_usleep(20'000);
  }
}

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config) : config_(std::move(config)), widgets_(std::make_shared<Widgets>()) {}

  ~GtkShell() override {
    if (widgets_->window) gtk_widget_destroy(widgets_->window);
  }

  Result<void> build() {
    WebKitWebContext* context = webkit_web_context_new();
    context_ = context;
    webkit_web_context_register_uri_scheme(context, kScheme, &GtkShell::on_scheme_request, this, nullptr);
    if (config_.automation == Automation::On) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kCommandChannel, nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kVersionChannel, nullptr);
    g_signal_connect(content, fmt::format("script-message-with-reply-received::{}", kCommandChannel).c_str(),
                     G_CALLBACK(&GtkShell::on_command_message), this);
    g_signal_connect(content, fmt::format("script-message-with-reply-received::{}", kVersionChannel).c_str(),
                     G_CALLBACK(&GtkShell::on_version_message), this);

    WebKitWebView* view = nullptr;
    {
#if defined(__SANITIZE_ADDRESS__)
      // WebKit's page set-up leaves four small objects of its own in a cycle
      // until exit, made in functions without symbols that a suppression
      // could name; the leak checker passes over this one call only.
      const __lsan::ScopedDisabler webkit_page_setup;
#endif
      view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                          "is-controlled-by-automation",
                                          config_.automation == Automation::On ? TRUE : FALSE, nullptr));
    }
    g_object_unref(content);
    // Our page is flat and small; compositing it on the GPU (or on Mesa's
    // software renderer where there is none) cost more than drawing it on the
    // CPU: under Xvfb, 85 MB more memory over all processes and the web
    // process at 22% of a core instead of 3% while the recording bar updates.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(&GtkShell::on_view_close), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config_.window.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window), config_.window.label.c_str());
    gtk_widget_set_name(window, config_.window.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config_.window.width, config_.window.height);
    GdkGeometry hints{};
    hints.min_width = config_.window.min_width;
    hints.min_height = config_.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    paint_background(window, view);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete_event), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);

    widgets_->window = window;
    widgets_->view = view;
    widgets_->page_uri = fmt::format("{}://{}/{}", kScheme, kHost, config_.window.page);
    return {};
  }

  // The page's own background in the desktop's appearance (the same choice
  // that prefers-color-scheme makes for the page: a dark GTK theme or the
  // dark preference), so no white frame shows while the page loads.
  void paint_background(GtkWidget* window, WebKitWebView* view) const {
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    const std::string theme_name = theme ? theme : "";
    g_free(theme);
    const bool dark =
        prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with("-Dark") || theme_name.ends_with(":dark");
    const std::string& colour = dark ? config_.window.background_dark : config_.window.background_light;
    GdkRGBA rgba{};
    if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
    webkit_web_view_set_background_color(view, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = fmt::format("window {{ background-color: {}; }}", colour);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  Result<void> run() override {
    if (config_.setup) TRY_VOID(config_.setup(*this));
    load_page();
    // Before the first map, so that the desktop shows it minimised from the
    // start (X11's initial state); a desktop that does not minimise shows it.
    if (config_.window.minimised) gtk_window_iconify(GTK_WINDOW(widgets_->window));
    gtk_widget_show_all(widgets_->window);
    gtk_main();
    return {};
  }

  void emit(const std::string& name, const json::Value& payload) override {
    std::string script = fmt::format(
        "(window.__corvalen_event||function(n,p){{(window.__corvalen_held=window.__corvalen_held||[]).push([n,p])}})"
        "({},{});",
        json::to_compact(json::Value(name)), json::to_compact(payload));
    queue_on_main([widgets = widgets_, script = std::move(script)]() mutable {
      if (!widgets->view) return;
      if (widgets->page_loaded) return widgets->run_in_page(script);
      if (widgets->held.size() == kMaxHeldEvents) widgets->held.pop_front();
      widgets->held.push_back(std::move(script));
    });
  }

  void post_to_main(std::function<void()> task) override { queue_on_main(std::move(task)); }

  void present() override {
    queue_on_main([widgets = widgets_] {
      if (widgets->window) gtk_window_present(GTK_WINDOW(widgets->window));
    });
  }

  bool window_shown() const override { return widgets_->window && gtk_widget_get_visible(widgets_->window); }

  void quit() override {
    if (widgets_->window) gtk_widget_destroy(widgets_->window);
  }

  void choose_save_path(SaveRequest request, SaveAnswer done) override {
    queue_on_main([widgets = widgets_, request = std::move(request), done = std::move(done)]() mutable {
      show_save_dialog(widgets->window ? GTK_WINDOW(widgets->window) : nullptr, request, std::move(done));
    });
  }

  void print_to_pdf(std::filesystem::path path, PrintDone done) override {
    queue_on_main([widgets = widgets_, path = std::move(path), done = std::move(done)]() mutable {
      if (!widgets->view) return done(fail("창이 닫힘"));
      print_view_to_pdf(widgets->view, path, std::move(done));
    });
  }

  void end_page() override {
    if (widgets_->view) webkit_web_view_terminate_web_process(widgets_->view);
    if (widgets_->window) gtk_widget_destroy(widgets_->window);
    if (context_) g_object_unref(context_);
    context_ = nullptr;
    end_helper_processes(std::chrono::seconds(3));
  }

 private:
  void load_page() { webkit_web_view_load_uri(widgets_->view, widgets_->page_uri.c_str()); }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    Widgets& widgets = *self->widgets_;
    if (event == WEBKIT_LOAD_STARTED) widgets.page_loaded = false;
    if (event != WEBKIT_LOAD_FINISHED) return;
    // The page's modules may not have run yet (the load can end while the
    // document is still "interactive"): events it cannot take yet wait in
    // the page itself until it listens.
    widgets.page_loaded = true;
    self->loaded_once_ = true;
    while (!widgets.held.empty() && widgets.view) {
      widgets.run_in_page(widgets.held.front());
      widgets.held.pop_front();
    }
    if (auto first_load = std::exchange(self->config_.on_first_load, nullptr)) first_load();
  }

  // The page's process died (a crash, or the system ended it for its memory):
  // the window would stay blank. The core, the recording and processing runs
  // included, knows nothing of it and goes on; a fresh page picks up from the
  // core's state, and events meanwhile wait for it.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* self = static_cast<GtkShell*>(data);
    const auto delay = self->reload_backoff_.next_delay(ReloadBackoff::Clock::now());
    std::fputs(fmt::format("Corvalen: the page's process ended ({}); reloading the page{}\n",
                           reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit",
                           delay.count() ? fmt::format(" in {} s", delay.count() / 1000) : "")
                   .c_str(),
               stderr);
    self->widgets_->page_loaded = false;
    if (!self->loaded_once_)
      if (auto failed = std::exchange(self->config_.on_page_failed_at_start, nullptr)) failed();
    if (delay.count() == 0) return self->load_page();
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &GtkShell::on_reload_due,
                       new std::shared_ptr<Widgets>(self->widgets_),
                       [](gpointer data) { delete static_cast<std::shared_ptr<Widgets>*>(data); });
  }

  static gboolean on_reload_due(gpointer data) {
    const std::shared_ptr<Widgets>& widgets = *static_cast<std::shared_ptr<Widgets>*>(data);
    if (widgets->view) webkit_web_view_load_uri(widgets->view, widgets->page_uri.c_str());
    return G_SOURCE_REMOVE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    const bool our_host = uri && g_strcmp0(g_uri_get_host(uri), kHost) == 0;
    if (uri) g_uri_unref(uri);

    GBytes* bytes = nullptr;
    if (our_host && path && is_plain_asset_path(path)) {
      const std::string resource = self->config_.resource_prefix + path;
      bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    }
    if (!bytes) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }

    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    const std::string content_type(content_type_for(path));
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // Headers given here replace the response's own, the content type included;
    // without it, style sheets would be refused under nosniff.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", self->config_.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // The message is {"command": NAME, "args": VALUE} as the page's bridge posts it.
  static gboolean on_command_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    gchar* text = jsc_value_to_json(message, 0);
    Result<json::Value> parsed = text ? json::parse_strict(text) : fail("not a JSON value");
    g_free(text);
    std::string command;
    if (parsed && parsed->is_object()) {
      const auto name = json::get_string(*parsed, "command");
      if (name && *name) command = **name;
    }
    auto responder = std::make_unique<GtkResponder>(reply, jsc_value_get_context(message), command);
    if (command.empty()) {
      responder->reject("invalid call: expected {\"command\": NAME, \"args\": OBJECT}");
      return TRUE;
    }
    const auto args = parsed->find("args");
    const json::Value arguments = args == parsed->end() ? json::Value() : *args;
    self->config_.on_command(command, arguments, std::move(responder));
    return TRUE;
  }

  static gboolean on_version_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    JSCValue* version = jsc_value_new_string(jsc_value_get_context(message), self->config_.version.c_str());
    webkit_script_message_reply_return_value(reply, version);
    g_object_unref(version);
    return TRUE;
  }

  // The page may navigate only within its own assets; links to anything else
  // (which would load from the network) are ignored.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string own_prefix = fmt::format("{}://{}/", kScheme, kHost);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && g_str_has_prefix(uri, own_prefix.c_str()))
      return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!self->config_.on_close_request) return FALSE;
    switch (self->config_.on_close_request()) {
      case CloseAction::Allow: return FALSE;
      case CloseAction::Hide: gtk_widget_hide(self->widgets_->window); return TRUE;
      case CloseAction::Prevent: break;
    }
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->widgets_->window = nullptr;
    self->widgets_->view = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  // An automation client ending its session closes the view; without a window
  // the application has nothing left to show, so it ends as on a close.
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->widgets_->window) gtk_widget_destroy(self->widgets_->window);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config_.app_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_web_view), self);
  }

  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->widgets_->view;
  }

  ShellConfig config_;
  std::shared_ptr<Widgets> widgets_;
  ReloadBackoff reload_backoff_;
  bool loaded_once_ = false;
  WebKitWebContext* context_ = nullptr;  // owned for the whole run, like the window
};

}  // namespace

Result<std::unique_ptr<Shell>> make_gtk_shell(ShellConfig config, int argc, char** argv) {
  int gtk_argc = 1;
  char* gtk_argv_storage[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  char** gtk_argv = gtk_argv_storage;
  // GTK's own options are not ours to accept: it sees the program name only.
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    const char* display = g_getenv("DISPLAY");
    return fail(fmt::format("cannot open display: {}", display ? display : ""));
  }
  auto shell = std::make_unique<GtkShell>(std::move(config));
  TRY_VOID(shell->build());
  return shell;
}

}  // namespace corvalen::platform
