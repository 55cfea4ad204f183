#include "app/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "account/settings.h"
#include "app/actions.h"
#include "app/app_state.h"
#include "app/close_guard.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/endpoints.h"
#include "app/meeting_audio.h"
#include "app/repair.h"
#include "app/selftest.h"
#include "awareness/call_offers.h"
#include "awareness/watch_keeper.h"
#include "build_config.h"
#include "core/bridge.h"
#include "core/runtime.h"
#include "log/log.h"
#include "platform/audio_input.h"
#include "platform/autostart.h"
#include "platform/capture_watch.h"
#include "platform/keyring.h"
#include "platform/libcurl.h"
#include "platform/media_server.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/restart.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/trash.h"
#include "platform/webkit_renderer.h"
#include "process/driver.h"
#include "update/installed_app.h"
#include "update/restart.h"
#include "update/service.h"

// Generated from ui/ by glib-compile-resources.
extern "C" void corvalen_ui_register_resource(void);

namespace corvalen::app {

namespace {

constexpr std::string_view kSelftestFlag = "--selftest";
// Prints the version and ends; opens no window and touches no file (the
// updater asks a new copy this before it is swapped in).
constexpr std::string_view kVersionFlag = "--version";
constexpr std::string_view kAutomationFlag = "--automation";

// The page may load only its own packaged assets and a meeting's audio (from
// the loopback media server, whose origin ends the policy), and reach no
// network; inline
// styles are allowed, inline scripts are not. The command channel is a script
// message handler, which needs no connect permission.
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; media-src ";

[[noreturn]] void fatal(const Error& error) {
  std::fputs(fmt::format("Corvalen 실행 실패: {}\n", error.text()).c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == flag) return true;
  return false;
}

// What this start asks of a copy that runs already: its action; a start at
// login without one only asks it to go on (no window brought up).
std::string handed_request(const std::string& action, bool autostart) {
  return action.empty() && autostart ? kActionLoginStart : action;
}

platform::Automation automation_from(int argc, char** argv) {
  return has_flag(argc, argv, kAutomationFlag) ? platform::Automation::On : platform::Automation::Off;
}

// Called once before the event loop delivers anything: starts the update
// task (its first check at once, as the start-up check).
Result<void> setup(update::UpdateService& updates) {
  updates.start();
  return {};
}

// Runs `step` on the main thread, where recordings start, with the recording
// slot locked, and waits for its outcome. A restart inside it never returns.
Result<void> with_recording_slot(platform::Shell& shell, AppState& state,
                                 const std::function<Result<void>(bool recording)>& step) {
  std::promise<Result<void>> outcome;
  shell.post_to_main([&] {
    std::lock_guard lock(state.recording.mutex);
    outcome.set_value(step(state.recording.recording.has_value()));
  });
  return outcome.get_future().get();
}

// The restart into a new copy, from the main thread: a watchdog that falls
// back to this copy, then the page's processes ended, the single-instance
// name given up, and the exec with this start's arguments.
Result<void> restart_into(platform::Shell& shell, const update::InstalledApp& app, const std::string& version,
                          std::vector<std::string> args) {
  const update::WatchedRestart restart{
      .root = app.root(), .new_version = version, .previous_version = app_version(), .args = std::move(args)};
  // A copy that restarts again before its page loaded did come up: its own
  // watchdog must not take the exec for a failure.
  platform::report_started();
  const platform::Watchdog watchdog = TRY(update::start_watchdog(restart));
  shell.end_page();
  platform::release_bus_name(build_config::bundle_id);
  update::exec_watched(restart, watchdog);
}

// The update task's environment. A restart starts the new copy with this
// start's arguments.
update::UpdateEnvironment update_environment(runtime::Runtime& runtime, platform::Shell& shell, AppState& state,
                                             int argc, char** argv) {
  const Endpoints outside = endpoints();
  return {.config = {.manifest_url = outside.backend_url + "/update/latest.json",
                     .public_key = outside.update_pubkey,
                     .running_version = app_version()},
          .runtime = runtime,
          .events = shell,
          .recording_running = [&state] { return record::is_recording(state.recording); },
          .processing_running = [] { return process::any_processing(); },
          .with_recording_slot = [&shell, &state](const auto& step) { return with_recording_slot(shell, state, step); },
          .restart = [&shell, args = restart_args(std::span<char* const>(argv + 1, argv + argc))](
                         const update::InstalledApp& app,
                         const std::string& version) { return restart_into(shell, app, version, args); },
          .log = [](std::string_view line) { log::log_line(line); }};
}

// Ends the app whose window a close hid once nothing is left running;
// a window shown again keeps it. Main thread.
void quit_if_idle(platform::Shell& shell, AppState& state) {
  if (should_quit(shell.window_shown(), record::is_recording(state.recording), process::any_processing())) shell.quit();
}

// Leaves the mark that turns WebKit's DMABUF renderer off from the next
// start on (platform/webkit_renderer.h), and says so in the log.
void note_renderer_failure() {
  const auto state = platform::app_log_dir();
  const auto marked = state ? platform::mark_page_failed_at_start(*state) : fail("no state folder");
  log::log_line(marked ? "DMABUF 렌더러: 페이지 프로세스가 페이지를 띄우기 전에 끝남, 다음 시작부터 끔"
                       : fmt::format("DMABUF 렌더러: 실패 표시 못 남김: {}", marked.error().text()));
}

platform::WindowConfig main_window() {
  return {.label = "main",
          .title = "Corvalen",
          .width = 1240,
          .height = 760,
          .min_width = 380,
          .min_height = 480,
          .page = "index.html",
          // ui/style.css's --bg in light and dark (tests/ui/agreement.test.mjs compares).
          .background_light = "#f6f5f2",
          .background_dark = "#161615"};
}

}  // namespace

int run(int argc, char** argv) {
  // A file size limit must make a write fail (the recording reports it at
  // stop), not end the process and with it the other source's recording.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc >= 2 && argv[1] == kVersionFlag) {
    std::puts(app_version().c_str());
    return EXIT_SUCCESS;
  }
  if (argc >= 2 && argv[1] == update::kWatchdogFlag)
    return update::run_restart_watchdog(std::span<char* const>(argv + 2, argv + argc),
                                        [](std::string_view line) { log::log_line(line); });
  platform::take_restart_watch();
  // Before any thread: every request (backend, updates) names this build's version.
  platform::init_libcurl(app_version());
  if (argc >= 2 && argv[1] == kSelftestFlag) {
    const std::vector<std::string_view> rest(argv + 2, argv + argc);
    return run_selftest(parse_selftest_args(rest), platform::make_pulse_audio_host(), endpoints().backend_url);
  }

  // The environment WebKit starts in, set while this is the only thread.
  const platform::RendererChoice renderer =
      platform::choose_renderer(platform::probe_renderer_facts(system_root(), platform::app_log_dir()));
  platform::apply_renderer_choice(renderer);

  // Only the copy holding the instance touches meetings, settings and the
  // update folder; a later start shows the running copy's window, or hands it
  // its action, and ends. Requests arrive on the main loop, once it runs.
  const auto action = action_from_args(std::span<char* const>(argv + 1, argv + argc));
  if (!action) fatal(action.error());
  // Started by the desktop at login: the window stays out of the way until a
  // call is offered or the user opens it.
  const bool autostart = has_flag(argc, argv, platform::kAutostartFlag);
  std::function<void(const std::string&)> on_request;
  auto instance = platform::claim_single_instance({.app_id = build_config::bundle_id,
                                                   .actions = action_names(),
                                                   .on_request =
                                                       [&on_request](const std::string& request) {
                                                         if (on_request) on_request(request);
                                                       }},
                                                  handed_request(*action, autostart));
  if (!instance) fatal(instance.error());
  if (instance->outcome == platform::ClaimOutcome::HandedOver) return EXIT_SUCCESS;
  if (instance->outcome == platform::ClaimOutcome::Running) {
    std::fputs("Corvalen이 이미 실행 중입니다\n", stderr);
    return EXIT_SUCCESS;
  }

  if (!renderer.reason.empty()) log::log_line(renderer.reason);
  make_meetings_private();
  repair_interrupted_meetings();
  corvalen_ui_register_resource();

  // Everything below lives until the process ends: this function never
  // returns on this path (see the end), so nothing here is destroyed while a
  // background task may still use it.
  runtime::Runtime runtime;
  AppState state;
  std::unique_ptr<platform::Keyring> keyring = platform::make_secret_service_keyring(build_config::bundle_id);
  std::unique_ptr<platform::Opener> opener = platform::make_system_opener(link_handler_environment());
  std::unique_ptr<platform::Trash> trash = platform::make_desktop_trash();
  Dispatcher dispatcher([&runtime](std::function<void()> task) { (void)runtime.spawn(std::move(task)); });
  std::unique_ptr<update::UpdateService> updates;
  platform::Shell* shell = nullptr;

  platform::ShellConfig config;
  config.window = main_window();
  config.window.minimised = autostart;
  config.resource_prefix = "/org/velmarquint/corvalen/ui";
  // Made before the window, whose page policy names its origin; it accepts
  // connections from the first `audio_url` until idle, and lives until the
  // process ends.
  auto media = platform::start_media_server({meeting_audio_route([](std::string_view line) { log::log_line(line); })});
  if (!media) fatal(media.error());
  config.content_security_policy = std::string(kContentSecurityPolicy) + (*media)->origin();
  config.app_name = build_config::product_name;
  config.version = app_version();
  config.automation = automation_from(argc, argv);
  config.on_command = [&dispatcher](const std::string& name, const json::Value& args,
                                    std::unique_ptr<platform::Responder> responder) {
    dispatcher.dispatch(name, args, std::move(responder));
  };
  config.on_close_request = [&state, &shell] {
    const platform::CloseAction action =
        guard_close(record::is_recording(state.recording), process::any_processing(), *shell);
    // The last run may have ended between the look and the hiding.
    if (action == platform::CloseAction::Hide) shell->post_to_main([&state, &shell] { quit_if_idle(*shell, state); });
    return action;
  };
  config.setup = [&updates](platform::Shell&) { return setup(*updates); };
  // A restarted copy tells its watchdog that it came up.
  config.on_first_load = [] { platform::report_started(); };
  // A page that could not come up with WebKit's DMABUF renderer: the next
  // start turns it off.
  if (renderer.renderer_on) config.on_page_failed_at_start = [] { note_renderer_failure(); };

  auto built = platform::make_gtk_shell(std::move(config), argc, argv);
  if (!built) fatal(built.error());
  shell = built->get();
  updates = std::make_unique<update::UpdateService>(update_environment(runtime, *shell, state, argc, argv));

  CommandContext context{
      .state = state,
      .keyring = *keyring,
      .opener = *opener,
      .trash = *trash,
      .audio = platform::make_pulse_audio_host(),
      .processing = {.events = *shell, .keyring = *keyring, .backend_url = endpoints().backend_url, .runtime = runtime},
      .signin = {.keyring = *keyring,
                 .opener = *opener,
                 .runtime = runtime,
                 .backend_url = endpoints().backend_url,
                 .google_auth_url = endpoints().google_auth_url,
                 .google_client_id = endpoints().google_client_id,
                 .workspace_domain = endpoints().workspace_domain,
                 .raise_window = [shell] { shell->present(); },
                 .configured = signin_configured(endpoints()),
                 .show_address =
                     [shell](const std::string& address, const std::string& why) {
                       log::log_line("브라우저를 열 수 없음: " + why);
                       shell->emit(bridge::kEventSigninAddress, json::Value(address));
                     }},
      .updates = *updates,
      .audio_url_base = (*media)->base_url() + "/audio/",
      .serve_audio = [server = media->get()] { return server->serve(); },
      .offers = nullptr,
      .exports = window_export_hooks(*shell, preset_save_folder()),
      .present = [shell] { shell->present(); }};

  // Call detection: the audio server's capture notices feed the offers. Without
  // a reachable server the app runs on without them until it comes.
  awareness::CallOffers offers(runtime, *shell, account::call_alerts_enabled(), offer_timings());
  context.offers = &offers;
  // The offer is also the desktop's notification, sent from the main thread
  // in the order the offers change.
  std::unique_ptr<platform::Notifier> notifier = platform::make_desktop_notifier();
  offers.on_change([shell, &notifier](const std::optional<awareness::Offer>& offer) {
    shell->post_to_main([&notifier, offer] { show_offer_notification(*notifier, offer); });
  });
  // A server that is not there yet, or goes away, is tried again with a growing pause.
  awareness::WatchKeeper capture_watch(
      runtime, platform::watch_pulse_captures,
      [&offers](const platform::CaptureStream& stream, bool started) { offers.capture_changed(stream, started); },
      [](const std::string& line) { log::log_line(line); });

  record::StatusFeed status_feed([&state] { return record::status(state.recording); }, *shell);
  context.status_feed = &status_feed;

  register_commands(dispatcher, context);
  on_request = [&context](const std::string& request) { perform_request(context, request); };
  // This start's own action runs once the main loop does.
  if (!action->empty()) shell->post_to_main([&context, request = *action] { perform_request(context, request); });

  // A window closed while meetings were processed waits, hidden, for the
  // last run; a start meanwhile shows it again (the single instance's
  // request presents it) and keeps the app.
  process::on_processing_idle(
      [&state, shell] { shell->post_to_main([&state, shell] { quit_if_idle(*shell, state); }); });

  if (auto ran = shell->run(); !ran) fatal(ran.error());

  // The window is closed and the application ends here. A close waited for
  // every processing run; only a quit from outside (a signal, the session's
  // end) abandons one, and the start-up repair marks its meeting.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace corvalen::app
