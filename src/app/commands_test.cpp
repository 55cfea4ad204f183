/*
 * Runs the command table that register_commands installs through a real Dispatcher, whose async
 * tasks go to a real runtime, over a temporary home, an in-memory keyring, an opener that records
 * what it reveals and a sink that records the events sent to the page. Each call builds a
 * responder that captures the answer. `call` reads that answer as soon as dispatch returns, so it
 * only sees commands that answer on the calling thread. `call_and_wait` blocks until some thread
 * answers. The file also tests the action flags and signin_configured without the fixture.
 */
#include "app/commands.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/actions.h"
#include "app/endpoints.h"
#include "core/fs.h"
#include "log/log.h"
#include "store/meta.h"
#include "support/fake_audio.h"
#include "support/memory_keyring.h"
#include "support/recording_event_sink.h"
#include "support/recording_opener.h"
#include "support/temp_home.h"

namespace corvalen::app {
namespace {

namespace stdfs = std::filesystem;

// One call's outcome: the responder fills `value` on success or `error` on rejection, and leaves
// the other empty.
struct Answer {
  std::optional<std::string> value;
  std::optional<std::string> error;
};

// Writes into an Answer owned by the caller, which must still exist when the command answers;
// `call` returns right after dispatch, so this suits only commands that answer before dispatch
// returns.
class TestResponder final : public platform::Responder {
 public:
  explicit TestResponder(Answer& answer) : answer_(answer) {}
  void resolve(std::string json_text) override { answer_.value = std::move(json_text); }
  void reject(std::string message) override { answer_.error = std::move(message); }

 private:
  Answer& answer_;
};

// Hands an answer given on any thread to the waiting test.
class PromisedResponder final : public platform::Responder {
 public:
  // std::promise takes one value; a second resolve or reject would throw, which the dispatcher's
  // promise to answer exactly once rules out.
  explicit PromisedResponder(std::promise<Answer>& answer) : answer_(answer) {}
  void resolve(std::string json_text) override { answer_.set_value(Answer{std::move(json_text), std::nullopt}); }
  void reject(std::string message) override { answer_.set_value(Answer{std::nullopt, std::move(message)}); }

 private:
  std::promise<Answer>& answer_;
};

// Sorted because recursive_directory_iterator gives no order, so two snapshots of an unchanged
// tree compare equal.
std::vector<std::filesystem::path> tree(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The real command table over doubles at the edges (keyring, file manager, no audio).
class CommandsTest : public ::testing::Test {
 protected:
  // The designated initializers must follow CommandContext's member order; every member they bind
  // (trash_, runtime_, events_, updates_) is declared above context_, so it already exists when
  // context_ is built.
  CommandsTest()
      : context_{.state = state_,
                 .keyring = keyring_,
                 .opener = opener_,
                 .trash = *trash_,
                 .audio = nullptr,
                 .processing = {.events = events_,
                                .keyring = keyring_,
                                .backend_url = "http://127.0.0.1:9",
                                .runtime = runtime_},
                 .signin = {.keyring = keyring_,
                            .opener = opener_,
                            .runtime = runtime_,
                            .backend_url = "http://127.0.0.1:9",
                            .google_auth_url = "http://127.0.0.1:9",
                            .google_client_id = "client",
                            .workspace_domain = "example.org",
                            .raise_window = {}},
                 .updates = updates_},
        dispatcher_([this](std::function<void()> task) { (void)runtime_.spawn(std::move(task)); }) {
    // Filled before any test runs, so each test calls the same table the app uses.
    register_commands(dispatcher_, context_);
  }

  // parse_strict's result is dereferenced, so `args` must be valid JSON; a command that runs as a
  // runtime task returns an empty Answer here.
  Answer call(const std::string& name, const char* args) {
    Answer answer;
    dispatcher_.dispatch(name, *json::parse_strict(args), std::make_unique<TestResponder>(answer));
    return answer;
  }
  // For a command that may answer on a runtime worker.
  Answer call_and_wait(const std::string& name, const char* args) {
    std::promise<Answer> answer;
    auto future = answer.get_future();
    dispatcher_.dispatch(name, *json::parse_strict(args), std::make_unique<PromisedResponder>(answer));
    // Blocks until the runtime worker answers; a command that never answered would hang the test.
    return future.get();
  }

  // Declared first, so it is built before every other member and destroyed after all of them.
  platform::TempHome home_;
  // Before the runtime, so that the runtime's workers (a processing job the
  // test started) are joined before the sink they emit to is destroyed.
  RecordingEventSink events_;
  runtime::Runtime runtime_;
  AppState state_;
  platform::MemoryKeyring keyring_;
  platform::RecordingOpener opener_;
  // Declared before context_, which holds a reference to *trash_.
  std::unique_ptr<platform::Trash> trash_ = platform::make_desktop_trash();
  // Hooks that report no recording and no processing running, pass false to the recording-slot
  // step, and restart as a no-op success, so the update commands answer without acting on the
  // process.
  update::UpdateService updates_{
      {.config = {.manifest_url = "http://127.0.0.1:9/update/latest.json"},
       .runtime = runtime_,
       .events = events_,
       .recording_running = [] { return false; },
       .processing_running = [] { return false; },
       .with_recording_slot = [](const auto& step) { return step(false); },
       .restart = [](const update::InstalledApp&, const std::string&) -> Result<void> { return {}; },
       .log = [](std::string_view) {}}};
  // Built after every member it refers to; dispatcher_ comes after it because the constructor body
  // registers commands that capture context_.
  CommandContext context_;
  Dispatcher dispatcher_;
};

// The keyring holds a token and the home's tree is snapshotted so that the assertions after the
// loop can prove no rejection reached a body.
TEST_F(CommandsTest, EveryCommandIsRegisteredAndRejectsMissingArgumentsWithoutTouchingAnything) {
  ASSERT_TRUE(keyring_.store("token"));
  const auto before = tree(home_.root());
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  };
  // A null argument value counts as an object with no keys, so read_meeting reports its missing
  // `id` either way; `sign_in` is not in the table, so it is rejected as unknown.
  const Case cases[] = {
      {"start_recording", "{}", "invalid args `title` for command `start_recording`: missing required key `title`"},
      {"read_meeting", "{}", "invalid args `id` for command `read_meeting`: missing required key `id`"},
      {"read_meeting", "null", "invalid args `id` for command `read_meeting`: missing required key `id`"},
      {"rename_meeting", R"({"title":"x"})",
       "invalid args `id` for command `rename_meeting`: missing required key `id`"},
      {"rename_meeting", R"({"id":"x","title":1})",
       "invalid args `title` for command `rename_meeting`: expected a string, got a number"},
      {"reveal", R"({"id":{}})", "invalid args `id` for command `reveal`: expected a string, got an object"},
      {"reprocess", "{}", "invalid args `id` for command `reprocess`: missing required key `id`"},
      {"set_glossary", R"({"glossary":["a"]})",
       "invalid args `glossary` for command `set_glossary`: expected a string, got an array"},
      {"delete_meeting", R"({"id":"x","audio_only":false})",
       "invalid args `permanent` for command `delete_meeting`: missing required key `permanent`"},
      {"sign_in", "{}", "unknown command `sign_in`"},
  };
  // Each case must be rejected with exactly the shell's text and with no value.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.value);
    EXPECT_EQ(answer.error, c.text);
  }
  // Nothing was written, revealed, emitted or cleared by any rejected call.
  EXPECT_EQ(tree(home_.root()), before);
  EXPECT_TRUE(opener_.revealed().empty());
  EXPECT_TRUE(events_.events().empty());
  EXPECT_EQ(keyring_.lookup().value(), "token");
  // Each of these 21 names must be registered.
  for (const char* name :
       {"start_recording",   "stop_recording", "status",          "list_meetings", "read_meeting",
        "rename_meeting",    "reveal",         "delete_meeting",  "reprocess",     "get_glossary",
        "set_glossary",      "login",          "get_account",     "signin_setup",  "logout",
        "install_update",    "pending_update", "search_meetings", "audio_url",     "get_start_at_login",
        "set_start_at_login"})
    EXPECT_TRUE(dispatcher_.has(name)) << name;
}

// The answers' members come out in the order the bodies build them, so the whole text is compared.
TEST_F(CommandsTest, IdleAnswersHaveTheirShapes) {
  EXPECT_EQ(
      call("status", "{}").value,
      R"({"recording":false,"seconds":0,"mic":0.0,"sys":0.0,"mic_ok":false,"sys_ok":false,"mic_silent":false,"write_error":""})");
  EXPECT_EQ(call("list_meetings", "{}").value, "[]");
  EXPECT_EQ(call("pending_update", "{}").value, "null");
  // With no recording, stop_recording is rejected with the body's own text.
  EXPECT_EQ(call("stop_recording", "{}").error, "녹음 중이 아님");
  EXPECT_EQ(call("read_meeting", R"({"id":"2024-01-01 0000"})").error, "없는 회의");
  EXPECT_EQ(call("reprocess", R"({"id":"2024-01-01 0000"})").error, "없는 회의");
  // The glossary is stored without its surrounding spaces, as the get_glossary answer below shows.
  EXPECT_EQ(call("set_glossary", R"({"glossary":" 용어 "})").value, "null");
  EXPECT_EQ(call("get_glossary", "{}").value, R"("용어")");
  ASSERT_TRUE(keyring_.store("token"));
  // logout goes through call_and_wait because its answer may come from a runtime worker.
  EXPECT_EQ(call_and_wait("logout", "{}").value, "null");
  EXPECT_EQ(keyring_.lookup().value(), std::nullopt);
  // Signing out clears the token from the keyring but keeps the glossary.
  EXPECT_EQ(call("get_glossary", "{}").value, R"("용어")");
}

// Facts the page acts on come as members beside the texts: the transcript's
// lines with their speakers, and whether this build can sign in.
TEST_F(CommandsTest, ReadMeetingAddsTheLinesAndSigninSetupTellsWhetherSignInWorks) {
  // A processing meeting with a stage and no audio file; read_meeting derives "step" and
  // "signed_out" itself and adds the parsed "lines" beside the raw transcript.
  const store::Meta meta{
      "2026-03-14 0930", "", "2026-03-14T09:30:12+09:00", 61, "processing", "회의록 정리 중", "", {}};
  ASSERT_TRUE(store::write_meta(meta));
  // Each transcript line "[mm:ss] label: text" becomes a line object; the first label here comes
  // back as speaker "mic", the second as "system".
  ASSERT_TRUE(
      fs::replace_file_atomically(store::meeting_dir(meta.id) / "받아쓰기.txt", "[00:01] 나: 안녕\n[00:02] 상대: 네"));
  EXPECT_EQ(
      call("read_meeting", R"({"id":"2026-03-14 0930"})").value,
      R"({"meta":{"id":"2026-03-14 0930","title":"","started":"2026-03-14T09:30:12+09:00","seconds":61,)"
      R"("status":"processing","stage":"회의록 정리 중","error":"","warnings":[],"step":"summarizing",)"
      R"("signed_out":false},"summary":"","transcript":"[00:01] 나: 안녕\n[00:02] 상대: 네",)"
      R"("has_audio":false,"lines":[{"time":"00:01","speaker":"mic","text":"안녕"},{"time":"00:02","speaker":"system","text":"네"}]})");

  // The context built above leaves `configured` at its default, which answers true; clearing the
  // field flips the answer.
  EXPECT_EQ(call("signin_setup", "{}").value, R"({"configured":true})");
  context_.signin.configured = false;
  EXPECT_EQ(call("signin_setup", "{}").value, R"({"configured":false})");
}

// The offers' commands with the offers the app builds; the switch goes
// through settings.json and turns the shown offer off and on.
TEST_F(CommandsTest, OfferCommandsAndTheCallAlertsSwitch) {
  // A local offers object, attached to the context only for this test.
  awareness::CallOffers offers(runtime_, events_, true, {.start_after = std::chrono::milliseconds(0)});
  context_.offers = &offers;
  const std::string none = R"({"kind":"none","app":"","title":"","body":"","action":""})";
  EXPECT_EQ(call("get_offer", "{}").value, none);
  // With no offer showing, acceptance answers null and starts nothing.
  EXPECT_EQ(call("accept_offer", "{}").value, "null") << "nothing to accept starts nothing";
  EXPECT_EQ(call("get_call_alerts", "{}").value, "true");

  // After this capture change the offer shown is a start offer for the capturing application.
  offers.capture_changed({.id = 4, .application = "Call"}, true);
  // The first 28 characters cover only "kind" and "app"; the rest of the offer text is not pinned.
  EXPECT_EQ(call("get_offer", "{}").value->substr(0, 28), R"({"kind":"start","app":"Call")");
  // A string for the flag is rejected before the body runs, so the setting stays on.
  EXPECT_EQ(call("set_call_alerts", R"({"enabled":"no"})").error,
            "invalid args `enabled` for command `set_call_alerts`: expected a boolean, got a string");
  // Turning alerts off also clears the offer being shown, as the next two calls check.
  EXPECT_EQ(call("set_call_alerts", R"({"enabled":false})").value, "null");
  EXPECT_EQ(call("get_call_alerts", "{}").value, "false");
  EXPECT_EQ(call("get_offer", "{}").value, none);
  EXPECT_EQ(call("set_call_alerts", R"({"enabled":true})").value, "null");
  // With alerts back on, dismissing leaves no offer to show.
  EXPECT_EQ(call("dismiss_offer", "{}").value, "null");
  EXPECT_EQ(call("get_offer", "{}").value, none);
  EXPECT_FALSE(record::is_recording(state_.recording));
  // Detached because `offers` dies at the end of this body, while context_ lives on until the
  // fixture is destroyed.
  context_.offers = nullptr;
}

// Requests from outside the page (desktop-entry actions, notification
// clicks): each does what its name says, a refusal goes to the log, and the
// page hears every start and stop, wherever it came from.
TEST_F(CommandsTest, OutsideRequestsStartStopAndShowAndThePageHearsEveryRecordingChange) {
  // Two fake devices let a recording actually start, where the fixture's null audio host would
  // not.
  context_.audio =
      std::make_shared<record::testing::FakeAudioHost>(record::testing::FakeDevice{}, record::testing::FakeDevice{});
  int presented = 0;
  context_.present = [&presented] { ++presented; };
  // The "recording" events so far: "{status} {title}" each.
  const auto heard = [this] {
    std::vector<std::string> seen;
    for (const auto& event : events_.events())
      if (event.name == "recording")
        seen.push_back(event.payload.at("status").get<std::string>() + " " +
                       event.payload.at("title").get<std::string>());
    return seen;
  };
  struct Step {
    const char* request;
    bool recording_after;
    int presented_after;
    std::vector<std::string> heard_after;
  };
  // `presented_after` and `heard_after` are running totals: each refused step leaves them as the
  // step before left them, except that a refused start still shows the window, and the empty
  // request only shows it.
  const Step steps[] = {
      {kActionStartRecording, true, 1, {"recording "}},
      {kActionStartRecording, true, 2, {"recording "}},  // refused: already recording; the window still shows
      {kActionStopRecording, false, 2, {"recording ", "processing "}},
      {kActionStopRecording, false, 2, {"recording ", "processing "}},  // refused: nothing to stop
      {kActionAcceptOffer, false, 2, {"recording ", "processing "}},    // no offers: nothing to accept
      {"", false, 3, {"recording ", "processing "}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.request);
    // Outside requests give no answer; refusals can only be seen in the log checked below.
    perform_request(context_, step.request);
    EXPECT_EQ(record::is_recording(state_.recording), step.recording_after);
    EXPECT_EQ(presented, step.presented_after);
    EXPECT_EQ(heard(), step.heard_after);
  }
  // Each refusal is logged under the name of the request that was refused, followed by the body's
  // rejection text.
  const std::string log = fs::read_file(log::log_path()).value_or("");
  EXPECT_NE(log.find("start-recording: 이미 녹음 중"), std::string::npos) << log;
  EXPECT_NE(log.find("stop-recording: 녹음 중이 아님"), std::string::npos) << log;

  // The page's own button is heard the same way.
  ASSERT_TRUE(call("start_recording", R"({"title":"버튼"})").value);
  ASSERT_TRUE(call("stop_recording", "{}").value);
  // The page's title reaches both the start and the stop events, while outside starts carry an
  // empty title.
  EXPECT_EQ(heard(), (std::vector<std::string>{"recording ", "processing ", "recording 버튼", "processing 버튼"}));
}

// The vector holds only flags, with no program name. `--action` consumes the next word as the
// action, and restart_args drops that pair but keeps every other flag. An unknown word, or a
// missing one, is rejected with its text.
TEST(ActionArguments, TheFlagNamesAnActionAndAnUpdatesRestartLeavesItOut) {
  struct Case {
    std::vector<std::string> args;
    std::string action;  // or the rejection
    std::vector<std::string> restart;
  };
  const Case cases[] = {
      {{}, "", {}},
      {{"--automation"}, "", {"--automation"}},
      {{"--action", "start-recording"}, "start-recording", {}},
      {{"--automation", "--action", "stop-recording", "--x"}, "stop-recording", {"--automation", "--x"}},
      {{"--action", "format-disk"}, "unknown action `format-disk`", {}},
      {{"--action"}, "unknown action ``", {}},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    // The pointers borrow the strings in `c.args`, which outlive `argv` within the iteration;
    // const_cast is needed only for the char* type.
    for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const auto action = action_from_args(argv);
    // One expected field holds either the action or the rejection text, whichever the call
    // returned.
    EXPECT_EQ(action ? *action : action.error().text(), c.action);
    EXPECT_EQ(restart_args(argv), c.restart);
  }
}

TEST(SigninConfigured, OnlyTheBuildsPlaceholdersCannotSignIn) {
  struct Case {
    const char* name;
    Endpoints endpoints;
    bool configured;
  };
  const Case cases[] = {
      {"the placeholders",
       {"https://backend.invalid", "https://accounts.google.com", "corvalen-client-id.apps.googleusercontent.com",
        "example.org", ""},
       false},
      {"a real backend but the placeholder client id at Google",
       {"https://backend.example.org", "https://accounts.google.com", "corvalen-client-id.apps.googleusercontent.com",
        "example.org", ""},
       false},
      {"the placeholder backend with a real client id",
       {"https://backend.invalid", "https://accounts.google.com", "123.apps.googleusercontent.com", "example.org", ""},
       false},
      {"both set",
       {"https://backend.example.org", "https://accounts.google.com", "123.apps.googleusercontent.com", "example.org",
        ""},
       true},
      {"the demo: stand-ins on loopback accept any client id",
       {"http://127.0.0.1:4100", "http://127.0.0.1:4100", "corvalen-client-id.apps.googleusercontent.com",
        "example.org", ""},
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(signin_configured(c.endpoints), c.configured) << c.name;
}

// "로그인할 때 켜기" writes the desktop's autostart entry under
// $XDG_CONFIG_HOME and the setting beside the other members; off removes both.
// An entry that cannot be written leaves the setting off.
TEST_F(CommandsTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  // Both files live under the temporary home's config directory, where the autostart entry and the
  // settings file are written.
  const stdfs::path entry = home_.root() / "config" / "autostart" / "org.velmarquint.corvalen.desktop";
  const stdfs::path settings = home_.root() / "config" / "org.velmarquint.corvalen" / "settings.json";
  EXPECT_EQ(call("get_start_at_login", "{}").value, "false");
  EXPECT_EQ(call("set_start_at_login", R"({"enabled":true})").value, "null");
  EXPECT_EQ(call("get_start_at_login", "{}").value, "true");
  // The entry's Exec line quotes the resolved path of the running executable and adds --autostart.
  const std::string running = stdfs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(fs::read_file(entry).value_or(""), "[Desktop Entry]\nType=Application\nName=Corvalen\nExec=\"" + running +
                                                   "\" --autostart\nIcon=org.velmarquint.corvalen\nTerminal=false\n"
                                                   "NoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
  // Turning it on adds `start_at_login` after the other members; turning it off below removes the
  // key rather than writing false.
  EXPECT_EQ(fs::read_file(settings).value_or(""), R"({"token":"","email":"","glossary":"","start_at_login":true})");

  EXPECT_EQ(call("set_start_at_login", R"({"enabled":false})").value, "null");
  EXPECT_FALSE(stdfs::exists(entry));
  EXPECT_EQ(fs::read_file(settings).value_or(""), R"({"token":"","email":"","glossary":""})");
  // Turning it off again when no entry exists still succeeds.
  EXPECT_EQ(call("set_start_at_login", R"({"enabled":false})").value, "null") << "no entry is no error";

  // A file now stands where the autostart directory was, so writing the entry fails with the
  // entry's name and the system's reason.
  stdfs::remove(entry.parent_path());
  ASSERT_TRUE(fs::write_file(entry.parent_path(), "not a folder"));
  EXPECT_EQ(call("set_start_at_login", R"({"enabled":true})").error,
            "org.velmarquint.corvalen.desktop: Not a directory");
  // The failed write left the setting off.
  EXPECT_EQ(call("get_start_at_login", "{}").value, "false");
}

}  // namespace
}  // namespace corvalen::app
