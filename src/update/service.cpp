/*
 * Runs the update checks on the runtime and carries out installations. Each check builds an
 * Updater afresh from the config and asks it for a newer version. On the first run it installs at
 * once when nothing records or processes; otherwise, or when installing is put off, the version
 * becomes pending and is emitted to the page. install_update and the first-run check share
 * install_and_restart, which allows one installation at a time and remembers refused versions.
 */
#include "update/service.h"

#include <fmt/format.h>

#include "core/bridge.h"
#include "core/json.h"

namespace corvalen::update {

UpdateService::UpdateService(UpdateEnvironment environment) : env_(std::move(environment)) {}

void UpdateService::start() {
  // An unset system_copy counts as not a system copy, so checks run.
  if (const auto copy = env_.system_copy ? env_.system_copy() : std::nullopt) {
    env_.log(fmt::format("업데이트 확인 끔: 시스템 패키지 설치본 {}", copy->string()));
    return;
  }
  (void)env_.runtime.spawn([this] {
    check_once(FirstRun::Yes);
    // The next check is scheduled only after this one returns, so checks never overlap and each
    // period runs from the end of the previous check.
    schedule_next();
  });
}

void UpdateService::schedule_next() {
  (void)env_.runtime.spawn_after(env_.period, [this] {
    check_once(FirstRun::No);
    schedule_next();
  });
}

namespace {

// Tagged with kPostponedCode so callers tell a put-off installation from a failure by its code
// rather than its text.
std::unexpected<Error> postpone(std::string_view why) {
  return fail(Error(std::string(why)).with_code(std::string(kPostponedCode)));
}

bool is_postponement(const Error& error) { return error.code() == kPostponedCode; }

}  // namespace

void UpdateService::announce(const std::string& version) {
  {
    std::lock_guard lock(pending_mutex_);
    pending_ = version;
  }
  env_.events.emit(bridge::kEventUpdate, json::Value(version));
}

std::optional<std::string> UpdateService::pending_update() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

void UpdateService::check_once(FirstRun first_run) {
  auto updater = Updater::build(env_.config);
  if (!updater) return env_.log(fmt::format("업데이트 준비 실패: {}", updater.error().text()));
  auto found = updater->check();
  if (!found) return env_.log(fmt::format("업데이트 확인 실패: {}", found.error().text()));
  if (!*found) return env_.log(fmt::format("최신 판 {}", env_.config.running_version));

  const Update& update = **found;
  env_.log(fmt::format("새 판 {} 발견", update.version));
  if (first_run == FirstRun::Yes && !env_.recording_running() && !env_.processing_running()) {
    auto installed =
        install_and_restart(*updater, update, [&] { env_.log(fmt::format("{} 설치 완료, 다시 켬", update.version)); });
    if (installed) return;
    // A postponement falls through to announce, so the page can offer the prepared version later.
    if (!is_postponement(installed.error())) return env_.log(fmt::format("설치 실패: {}", installed.error().text()));
  }
  announce(update.version);
}

Result<void> UpdateService::install_update() {
  if (env_.system_copy && env_.system_copy()) return fail(std::string(kSystemCopyUpdates));
  if (env_.recording_running()) return postpone(kInstallAfterRecording);
  const Updater updater = TRY(Updater::build(env_.config));
  const std::optional<Update> found = TRY(updater.check());
  if (!found) return {};
  if (env_.processing_running()) return postpone(kInstallAfterProcessing);
  return install_and_restart(updater, *found, [] {});
}

Result<void> UpdateService::install_and_restart(const Updater& updater, const Update& update,
                                                const std::function<void()>& installed) {
  {
    std::unique_lock lock(install_mutex_);
    if (installing_) {
      const std::uint64_t seen = installs_finished_;
      // Waiting for the finished count to change, rather than for installing_ to clear, ends the
      // wait when this installation completes, even if another has started before this thread
      // wakes.
      install_done_.wait(lock, [&] { return installs_finished_ != seen; });
      return last_install_;
    }
    if (const auto refused = refused_.find(update.version); refused != refused_.end()) return fail(refused->second);
    installing_ = true;
  }

  // Swap and restart, or put off: decided with the recording slot locked.
  const auto swap_and_restart = [&](const InstalledApp& app, bool recording) -> Result<void> {
    if (recording) return postpone(kInstallAfterRecording);
    if (env_.processing_running()) return postpone(kInstallAfterProcessing);
    TRY_VOID(app.swap_in(update.version));
    installed();
    auto restarted = env_.restart(app, update.version);
    if (!restarted) {
      // Back to the running copy. Should that fail too, `current` keeps
      // naming the new copy, which the next start runs: worth a line.
      if (auto back = app.swap_in(env_.config.running_version); !back)
        env_.log(fmt::format("되돌리기 실패: {}: {}", env_.config.running_version, back.error().text()));
    }
    return restarted;
  };
  const auto attempt = [&]() -> Result<void> {
    const InstalledApp app = TRY(env_.locate_install());
    TRY_VOID(updater.prepare(update, app));
    return env_.with_recording_slot([&](bool recording) { return swap_and_restart(app, recording); });
  };
  Result<void> outcome = attempt();

  {
    std::lock_guard lock(install_mutex_);
    installing_ = false;
    ++installs_finished_;
    last_install_ = outcome;
    // A download that failed (its error names the address) may be tried at a
    // later check; a refusal of what was received or signed stands.
    if (!outcome && !is_postponement(outcome.error()) && !outcome.error().text().starts_with(update.release.url))
      refused_.emplace(update.version, outcome.error());
  }
  // Notified after the lock is released; waiters see installs_finished_ change and return
  // last_install_.
  install_done_.notify_all();
  return outcome;
}

}  // namespace corvalen::update
