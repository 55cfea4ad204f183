#include "platform/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/eventually.h"
#include "support/temp_home.h"

extern char** environ;

namespace corvalen::platform {
namespace {

constexpr char kChildVariable[] = "CORVALEN_SINGLE_INSTANCE_CHILD";

// Exit statuses of the child start, one per outcome.
int exit_status_of(const Result<Claim>& claim) {
  if (!claim) return 13;
  switch (claim->outcome) {
    case ClaimOutcome::Primary: return 10;
    case ClaimOutcome::HandedOver: return 11;
    case ClaimOutcome::Running: return 12;
  }
  return 14;
}

// The later start, in a process of its own as a user's second launch is:
// this test program run again with only this test, told what to claim.
// Disabled, so a plain run of the program (and ctest) leaves it out.
TEST(DISABLED_SingleInstanceChild, ClaimsAndExitsWithTheOutcome) {
  const char* order = std::getenv(kChildVariable);
  if (order == nullptr) GTEST_SKIP() << "runs only as the child of SingleInstance tests";
  const std::string text(order);
  const auto space = text.find(' ');
  const auto claim = claim_single_instance({.app_id = text.substr(0, space), .actions = {}, .on_request = {}},
                                           space == std::string::npos ? "" : text.substr(space + 1));
  std::_Exit(exit_status_of(claim));
}

// Starts the child and runs this thread's main loop (which delivers the
// primary's requests) until the child ends; answers its exit status.
int run_second_start(const std::string& app_id, const std::string& action) {
  const std::string order = fmt::format("{}={}{}{}", kChildVariable, app_id, action.empty() ? "" : " ", action);
  std::vector<std::string> environment{order};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=DISABLED_SingleInstanceChild.*";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  const bool ended = support::eventually(
      [&] {
        if (::waitpid(child, &status, WNOHANG) != 0) return true;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return false;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(10));
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A second start hands its request (show the window, or a named action) to
// the running copy over the session bus and ends; once the running copy has
// gone, a start becomes the running copy itself.
TEST(SingleInstance, ALaterStartHandsItsRequestToTheRunningCopy) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a session bus (tools/test-env)";
  TempHome home;
  home.set("XDG_RUNTIME_DIR", home.root().string());
  const std::string app_id = fmt::format("org.velmarquint.corvalen.test.p{}", ::getpid());
  std::vector<std::string> requests;
  auto primary = claim_single_instance(
      {.app_id = app_id, .actions = {"record-start"}, .on_request = [&](const std::string& action) {
         requests.push_back(action.empty() ? "(show)" : action);
       }});
  ASSERT_TRUE(primary) << primary.error().text();
  ASSERT_EQ(primary->outcome, ClaimOutcome::Primary);

  EXPECT_EQ(run_second_start(app_id, ""), 11);
  EXPECT_EQ(run_second_start(app_id, "record-start"), 11);
  EXPECT_EQ(requests, (std::vector<std::string>{"(show)", "record-start"}));

  primary->claim.reset();
  EXPECT_EQ(run_second_start(app_id, ""), 10);
  EXPECT_EQ(requests.size(), 2u);
}

// Without a common bus the lock keeps a second copy out; it is the user's
// alone and released with its holder.
TEST(SingleInstance, TheLockAdmitsOneHolderAtATime) {
  TempHome home;
  const std::string folder = home.root().string();
  auto first = try_lock_instance("org.velmarquint.corvalen", folder);
  ASSERT_TRUE(first && *first);
  auto second = try_lock_instance("org.velmarquint.corvalen", folder);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
  struct stat lock {};
  ASSERT_EQ(::stat((home.root() / "org.velmarquint.corvalen.lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0600u);

  first->reset();
  auto third = try_lock_instance("org.velmarquint.corvalen", folder);
  ASSERT_TRUE(third);
  EXPECT_NE(*third, nullptr);
}

}  // namespace
}  // namespace corvalen::platform
