// The GTK shell with a real WebKit view under the test environment's X
// display, showing a small page that answers every event it receives with the
// command "seen".

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/processes.h"
#include "platform/shell.h"

namespace corvalen::platform {
namespace {

constexpr char kArgv0[] = "shell_gtk_test";
constexpr guint kGiveUpSeconds = 90;

void register_test_page() {
  static GResource* resource = [] {
    GError* error = nullptr;
    GResource* loaded = g_resource_load(CORVALEN_SHELL_TEST_PAGE, &error);
    if (!loaded) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return loaded;
    }
    g_resources_register(loaded);
    return loaded;
  }();
  ASSERT_NE(resource, nullptr);
}

// Ends the event loop with `failure` when the test never gets there itself.
class GiveUp {
 public:
  explicit GiveUp(const char* failure) : source_(g_timeout_source_new_seconds(kGiveUpSeconds)) {
    g_source_set_callback(
        source_,
        [](gpointer text) -> gboolean {
          ADD_FAILURE() << static_cast<const char*>(text);
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        const_cast<char*>(failure), nullptr);
    g_source_attach(source_, nullptr);
  }
  ~GiveUp() {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  GiveUp(const GiveUp&) = delete;
  GiveUp& operator=(const GiveUp&) = delete;

 private:
  GSource* source_;
};

ShellConfig test_config() {
  ShellConfig config;
  config.window = {.label = "main", .title = "shell test", .width = 400, .height = 300, .page = "index.html"};
  config.resource_prefix = "/corvalen/test/shell_page";
  config.content_security_policy = "default-src 'self'";
  config.app_name = "shell test";
  config.version = "0.0.1";
  return config;
}

// Work that a worker hands over while the setup step still runs (the event
// loop has not started) runs on the main thread afterwards, and the events it
// emits reach the page once the page has loaded, in order.
TEST(GtkShell, WorkFromAWorkerDuringSetupRunsOnTheMainThreadAndItsEventsReachThePage) {
  register_test_page();
  const std::thread::id main_thread = std::this_thread::get_id();
  std::vector<std::thread::id> task_threads;
  std::vector<std::string> seen;

  ShellConfig config = test_config();
  config.on_command = [&](const std::string& command, const json::Value& args, std::unique_ptr<Responder> responder) {
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    ASSERT_EQ(command, "seen");
    // Members of the page's object may change order on their way here.
    const auto name = json::get_string(args, "name");
    const auto payload = args.find("payload");
    ASSERT_TRUE(name && *name && payload != args.end()) << json::to_compact(args);
    seen.push_back(**name + " " + json::to_compact(*payload));
    responder->resolve("null");
    if (seen.size() == 2) gtk_main_quit();
  };
  config.setup = [&](Shell& shell) -> Result<void> {
    // Joined before setup returns: every hand-over happens before the loop runs.
    std::thread worker([&] {
      shell.emit("first", json::Value{{"n", 1}});
      shell.post_to_main([&] { task_threads.push_back(std::this_thread::get_id()); });
      shell.emit("second", json::Value("둘"));
    });
    worker.join();
    EXPECT_TRUE(task_threads.empty()) << "a task ran before the event loop";
    return {};
  };
  const char* argv[] = {kArgv0, nullptr};
  auto shell = make_gtk_shell(std::move(config), 1, const_cast<char**>(argv));
  ASSERT_TRUE(shell.has_value()) << shell.error().text();
  {
    const GiveUp give_up("the page never saw both events");
    ASSERT_TRUE((*shell)->run().has_value());
  }

  EXPECT_EQ(task_threads, std::vector<std::thread::id>{main_thread});
  EXPECT_EQ(seen, (std::vector<std::string>{R"(first {"n":1})", R"(second "둘")"}));
}

// Names of this process's children, zombies included ("Z " before the name).
std::vector<std::string> children() {
  std::vector<std::string> names;
  for (const ProcessInfo& child : children_of(::getpid()))
    names.push_back((child.state == 'Z' ? "Z " : "") + child.name);
  return names;
}

// Before a restart, the page's processes end and are waited for: none may
// live on, running or as a zombie, beside the program exec'd in our place.
TEST(GtkShell, EndingThePageEndsAndReapsTheWebViewsProcesses) {
  register_test_page();
  Shell* shell_ptr = nullptr;
  std::vector<std::string> before;
  ShellConfig config = test_config();
  config.on_command = [](const std::string&, const json::Value&, std::unique_ptr<Responder> responder) {
    responder->resolve("null");
  };
  config.on_first_load = [&] {
    shell_ptr->post_to_main([&] {
      before = children();
      shell_ptr->end_page();  // closes the window, which ends the event loop
    });
  };
  const char* argv[] = {kArgv0, nullptr};
  auto shell = make_gtk_shell(std::move(config), 1, const_cast<char**>(argv));
  ASSERT_TRUE(shell.has_value()) << shell.error().text();
  shell_ptr = shell->get();
  {
    const GiveUp give_up("the page never loaded");
    ASSERT_TRUE((*shell)->run().has_value());
  }

  EXPECT_NE(
      std::count_if(before.begin(), before.end(), [](const std::string& name) { return name.starts_with("WebKit"); }),
      0)
      << "the page ran in a process of its own";
  EXPECT_EQ(children(), std::vector<std::string>{});
}

// A page whose process ends before the page has loaded once (the window
// would stay blank) is reported, once. The page asks for the end itself and
// keeps its load from ending until then, so the order is certain.
TEST(GtkShell, APageProcessThatEndsBeforeThePageFirstLoadedIsReported) {
  register_test_page();
  int reported = 0;
  bool loaded = false;
  ShellConfig config = test_config();
  config.window.page = "stalled.html";
  config.on_command = [](const std::string& command, const json::Value&, std::unique_ptr<Responder> responder) {
    EXPECT_EQ(command, "end-my-process");
    for (const ProcessInfo& child : children_of(::getpid()))
      if (child.name == "WebKitWebProces") ::kill(child.pid, SIGKILL);
    responder->resolve("null");
  };
  config.on_first_load = [&] { loaded = true; };
  config.on_page_failed_at_start = [&] {
    ++reported;
    gtk_main_quit();
  };
  const char* argv[] = {kArgv0, nullptr};
  auto shell = make_gtk_shell(std::move(config), 1, const_cast<char**>(argv));
  ASSERT_TRUE(shell.has_value()) << shell.error().text();
  {
    const GiveUp give_up("the page's early end was never reported");
    ASSERT_TRUE((*shell)->run().has_value());
  }
  EXPECT_EQ(reported, 1);
  EXPECT_FALSE(loaded);
  (*shell)->end_page();
}

}  // namespace
}  // namespace corvalen::platform
