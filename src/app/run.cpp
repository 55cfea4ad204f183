#include "app/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/close_guard.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/repair.h"
#include "app/selftest.h"
#include "app/endpoints.h"
#include "account/settings.h"
#include "awareness/call_offers.h"
#include "build_config.h"
#include "core/runtime.h"
#include "log/log.h"
#include "platform/audio.h"
#include "platform/capture_watch.h"
#include "platform/keyring.h"
#include "platform/opener.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/updater.h"
#include "update/service.h"

// Generated from ui/ by glib-compile-resources.
extern "C" void corvalen_ui_register_resource(void);

namespace corvalen::app {

namespace {

constexpr std::string_view kSelftestFlag = "--selftest";
constexpr std::string_view kAutomationFlag = "--automation";

// The page may load only its own packaged assets and reach no network; inline
// styles are allowed, inline scripts are not. The command channel is a script
// message handler, which needs no connect permission.
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

[[noreturn]] void fatal(const Error& error) {
  std::fputs(fmt::format("Corvalen 실행 실패: {}\n", error.text()).c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

platform::Automation automation_from(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == kAutomationFlag) return platform::Automation::On;
  return platform::Automation::Off;
}

// Called once before the event loop delivers anything: starts the update
// task (its first check at once, as the start-up check).
Result<void> setup(update::UpdateService& updates) {
  updates.start();
  return {};
}

// The update task's environment. A restart starts the new copy with this
// start's arguments.
update::UpdateEnvironment update_environment(runtime::Runtime& runtime, EventSink& events, AppState& state,
                                             int argc, char** argv) {
  const Endpoints outside = endpoints();
  return {.config = {.manifest_url = outside.backend_url + "/update/latest.json",
                     .public_key = outside.update_pubkey,
                     .running_version = app_version()},
          .runtime = runtime,
          .events = events,
          .recording_running = [&state] { return record::is_recording(state.recording); },
          .restart = [args = std::vector<std::string>(argv + 1, argv + argc)](const std::filesystem::path& executable) {
            return platform::exec_replace(executable, args);
          },
          .log = [](std::string_view line) { log::log_line(line); }};
}

platform::WindowConfig main_window() {
  return {.label = "main",
          .title = "Corvalen",
          .width = 1240,
          .height = 760,
          .min_width = 380,
          .min_height = 480,
          .page = "index.html"};
}

}  // namespace

int run(int argc, char** argv) {
  // A file size limit must make a write fail (the recording reports it at
  // stop), not end the process and with it the other source's recording.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc >= 2 && argv[1] == kSelftestFlag) {
    const std::vector<std::string_view> rest(argv + 2, argv + argc);
    return run_selftest(parse_selftest_args(rest), platform::make_pulse_audio_host(), endpoints().backend_url);
  }

  // Only the copy holding the instance touches meetings, settings and the
  // update folder; a later start shows the running copy's window and ends.
  platform::Shell* shell = nullptr;
  auto instance = platform::claim_single_instance(
      {.app_id = build_config::bundle_id, .on_request = [&shell](const std::string&) {
         if (shell) shell->present();
       }});
  if (!instance) fatal(instance.error());
  if (instance->outcome == platform::ClaimOutcome::HandedOver) return EXIT_SUCCESS;
  if (instance->outcome == platform::ClaimOutcome::Running) {
    std::fputs("Corvalen이 이미 실행 중입니다\n", stderr);
    return EXIT_SUCCESS;
  }

  make_meetings_private();
  repair_interrupted_meetings();
  corvalen_ui_register_resource();

  // Everything below lives until the process ends: this function never
  // returns on this path (see the end), so nothing here is destroyed while a
  // background task may still use it.
  runtime::Runtime runtime;
  AppState state;
  std::unique_ptr<platform::Keyring> keyring = platform::make_secret_service_keyring(build_config::bundle_id);
  std::unique_ptr<platform::Opener> opener = platform::make_system_opener();
  Dispatcher dispatcher([&runtime](std::function<void()> task) { (void)runtime.spawn(std::move(task)); });
  std::unique_ptr<update::UpdateService> updates;

  platform::ShellConfig config;
  config.window = main_window();
  config.resource_prefix = "/org/velmarquint/corvalen/ui";
  config.content_security_policy = kContentSecurityPolicy;
  config.app_name = build_config::product_name;
  config.version = app_version();
  config.automation = automation_from(argc, argv);
  config.on_command = [&dispatcher](const std::string& name, const json::Value& args,
                                    std::unique_ptr<platform::Responder> responder) {
    dispatcher.dispatch(name, args, std::move(responder));
  };
  config.on_close_request = [&state, &shell] { return guard_close(record::is_recording(state.recording), *shell); };
  config.setup = [&updates](platform::Shell&) { return setup(*updates); };

  auto built = platform::make_gtk_shell(std::move(config), argc, argv);
  if (!built) fatal(built.error());
  shell = built->get();
  updates = std::make_unique<update::UpdateService>(update_environment(runtime, *shell, state, argc, argv));

  CommandContext context{
      .state = state,
      .keyring = *keyring,
      .opener = *opener,
      .audio = platform::make_pulse_audio_host(),
      .processing = {.events = *shell, .keyring = *keyring, .backend_url = endpoints().backend_url,
                     .runtime = runtime},
      .signin = {.keyring = *keyring,
                 .opener = *opener,
                 .runtime = runtime,
                 .backend_url = endpoints().backend_url,
                 .google_auth_url = endpoints().google_auth_url,
                 .google_client_id = endpoints().google_client_id,
                 .workspace_domain = endpoints().workspace_domain,
                 .raise_window = [shell] { shell->present(); }},
      .updates = *updates,
      .offers = nullptr,
      .present = [shell] { shell->present(); }};

  // Call detection: the audio server's capture notices feed the offers. Without
  // a reachable server the app runs on without them.
  awareness::CallOffers offers(runtime, *shell, account::call_alerts_enabled());
  context.offers = &offers;
  auto capture_watch = platform::watch_pulse_captures(
      [&offers](const platform::CaptureStream& stream, bool started) { offers.capture_changed(stream, started); });
  if (!capture_watch) log::log_line(fmt::format("회의 알림 꺼짐: {}", capture_watch.error().text()));

  register_commands(dispatcher, context);

  if (auto ran = shell->run(); !ran) fatal(ran.error());

  // The window is closed and the application ends here. Background work still
  // running (a processing run) is abandoned rather than awaited, as on any
  // quit; its meeting keeps "processing" and the start-up repair marks it.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace corvalen::app
