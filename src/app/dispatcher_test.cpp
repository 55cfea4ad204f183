/*
 * Checks the Dispatcher on its own, with four made-up commands that count how often a body runs
 * and a spawner that holds async tasks in a queue until the test runs them. Each responder also
 * counts its answers, so tests can show a call was answered exactly once, and whether that
 * happened before dispatch returned or only after the queue was run.
 */
#include "app/dispatcher.h"

#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace corvalen::app {
namespace {

struct Answer {
  std::optional<std::string> value;
  std::optional<std::string> error;
  // Raised by resolve and reject alike; a value of 1 shows the call was answered exactly once.
  int count = 0;
};

class TestResponder final : public platform::Responder {
 public:
  // Shares the Answer, so the test can read it after the dispatcher has destroyed the responder or
  // a queued task still holds it.
  explicit TestResponder(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void resolve(std::string json_text) override {
    answer_->value = std::move(json_text);
    ++answer_->count;
  }
  void reject(std::string message) override {
    answer_->error = std::move(message);
    ++answer_->count;
  }

 private:
  std::shared_ptr<Answer> answer_;
};

// Tasks wait here until the test runs them, so "answers later" is visible.
struct QueueSpawner {
  std::deque<std::function<void()>> tasks;
  Spawner spawner() {
    // The lambda captures `this`, so the queue must outlive the dispatcher; queue_ is declared
    // before dispatcher_.
    return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
  }
  void run_all() {
    while (!tasks.empty()) {
      // The task is taken off the queue before it runs, so a task that spawns more is also run by
      // the same loop.
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : dispatcher_(queue_.spawner()) {
    // Echoes the `id` it was given inside a nested object, so tests can see both the argument and
    // the member order of the answer.
    dispatcher_.add({"read_meeting", RunsOn::Main, {{"id", ArgType::Text}}, [this](const Arguments& args) {
                       ++bodies_run_;
                       json::Value meta = json::Value::object();
                       meta["id"] = args.text("id");
                       meta["title"] = "주간 회의";
                       json::Value detail = json::Value::object();
                       detail["meta"] = meta;
                       detail["summary"] = "";
                       detail["transcript"] = "";
                       return Result<json::Value>(detail);
                     }});
    dispatcher_.add({"rename_meeting",
                     RunsOn::Main,
                     {{"id", ArgType::Text}, {"title", ArgType::Text}},
                     [this](const Arguments&) -> Result<json::Value> {
                       ++bodies_run_;
                       // The error's text puts the context before the cause, separated by ": ".
                       return fail(Error("No such file or directory").context("없는 회의"));
                     }});
    dispatcher_.add({"delete_meeting",
                     RunsOn::Main,
                     {{"id", ArgType::Text}, {"audio_only", ArgType::Flag}},
                     [this](const Arguments& args) -> Result<json::Value> {
                       ++bodies_run_;
                       return json::Value(args.flag("audio_only"));
                     }});
    // Declares no arguments, so null args pass, and runs as a queued task.
    dispatcher_.add({"get_account", RunsOn::Async, {}, [this](const Arguments&) -> Result<json::Value> {
                       ++bodies_run_;
                       return json::Value("me@example.org");
                     }});
  }

  std::shared_ptr<Answer> call(const std::string& name, const json::Value& args) {
    auto answer = std::make_shared<Answer>();
    dispatcher_.dispatch(name, args, std::make_unique<TestResponder>(answer));
    return answer;
  }

  QueueSpawner queue_;
  Dispatcher dispatcher_;
  int bodies_run_ = 0;
};

// Every case is rejected synchronously: no body runs and no task is queued, not even for the async
// get_account.
TEST_F(DispatcherTest, BadArgumentsAreRejectedBeforeTheBodyRuns) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;  // JSON
    const char* text;
  };
  const Case cases[] = {
      {"missing", "read_meeting", R"({})", "invalid args `id` for command `read_meeting`: missing required key `id`"},
      {"no_args_at_all", "read_meeting", "null",
       "invalid args `id` for command `read_meeting`: missing required key `id`"},
      {"number", "read_meeting", R"({"id":7})",
       "invalid args `id` for command `read_meeting`: expected a string, got a number"},
      {"null_member", "read_meeting", R"({"id":null})",
       "invalid args `id` for command `read_meeting`: expected a string, got null"},
      {"array_member", "read_meeting", R"({"id":["a"]})",
       "invalid args `id` for command `read_meeting`: expected a string, got an array"},
      {"wrong_case_name", "read_meeting", R"({"ID":"a"})",
       "invalid args `id` for command `read_meeting`: missing required key `id`"},
      {"second_missing", "rename_meeting", R"({"id":"a"})",
       "invalid args `title` for command `rename_meeting`: missing required key `title`"},
      {"second_wrong", "rename_meeting", R"({"id":"a","title":false})",
       "invalid args `title` for command `rename_meeting`: expected a string, got a boolean"},
      {"flag_as_text", "delete_meeting", R"({"id":"a","audio_only":"true"})",
       "invalid args `audio_only` for command `delete_meeting`: expected a boolean, got a string"},
      {"flag_as_number", "delete_meeting", R"({"id":"a","audio_only":1})",
       "invalid args `audio_only` for command `delete_meeting`: expected a boolean, got a number"},
      {"flag_missing", "delete_meeting", R"({"id":"a"})",
       "invalid args `audio_only` for command `delete_meeting`: missing required key `audio_only`"},
      {"args_not_object", "read_meeting", R"("a")",
       "invalid args for command `read_meeting`: expected an object, got a string"},
      {"args_array_no_declared", "get_account", R"([])",
       "invalid args for command `get_account`: expected an object, got an array"},
      {"unknown", "delete_everything", R"({})", "unknown command `delete_everything`"},
      {"exact_name_only", "Read_meeting", R"({"id":"a"})", "unknown command `Read_meeting`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call(c.command, *json::parse_strict(c.args));
    EXPECT_EQ(answer->count, 1);
    EXPECT_FALSE(answer->value);
    EXPECT_EQ(answer->error, c.text);
  }
  EXPECT_TRUE(queue_.tasks.empty());
  EXPECT_EQ(bodies_run_, 0);
}

TEST_F(DispatcherTest, MainThreadCommandAnswersAtOnceAsCompactJsonInBuildOrder) {
  // The undeclared "extra" member is ignored.
  const auto answer = call("read_meeting", *json::parse_strict(R"({"id":"2024-05-01 0900 x","extra":1})"));
  EXPECT_EQ(answer->count, 1);
  EXPECT_EQ(answer->value, R"({"meta":{"id":"2024-05-01 0900 x","title":"주간 회의"},"summary":"","transcript":""})");
  EXPECT_EQ(bodies_run_, 1);
}

TEST_F(DispatcherTest, FlagArgumentsReachTheBody) {
  EXPECT_EQ(call("delete_meeting", *json::parse_strict(R"({"id":"a","audio_only":true})"))->value, "true");
  EXPECT_EQ(call("delete_meeting", *json::parse_strict(R"({"id":"a","audio_only":false})"))->value, "false");
}

TEST_F(DispatcherTest, BodyErrorRejectsWithTheWholeChain) {
  const auto answer = call("rename_meeting", *json::parse_strict(R"({"id":"a","title":"b"})"));
  EXPECT_EQ(answer->error, "없는 회의: No such file or directory");
  EXPECT_FALSE(answer->value);
}

// A throwing body is answered with the error, once, on the main thread and
// from a task alike; it neither ends the process nor leaves the call open.
TEST_F(DispatcherTest, ABodyThatThrowsIsAnsweredWithTheError) {
  const auto throws = [](const Arguments&) -> Result<json::Value> { throw std::runtime_error("map::at"); };
  dispatcher_.add({"list_meetings", RunsOn::Main, {}, throws});
  dispatcher_.add({"search_meetings", RunsOn::Async, {}, throws});
  dispatcher_.add({"status", RunsOn::Main, {}, [](const Arguments&) -> Result<json::Value> { throw 7; }});

  const auto on_main = call("list_meetings", json::Value::object());
  const auto other = call("status", json::Value::object());
  const auto task = call("search_meetings", json::Value::object());
  EXPECT_EQ(task->count, 0);
  queue_.run_all();
  for (const auto& [answer, text] :
       {std::pair{on_main, "작업이 비정상 종료됨: map::at"}, std::pair{other, "작업이 비정상 종료됨"},
        std::pair{task, "작업이 비정상 종료됨: map::at"}}) {
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->error, text);
    EXPECT_FALSE(answer->value);
  }
}

TEST_F(DispatcherTest, AsyncCommandAnswersFromItsTaskAfterDispatchReturned) {
  // A null argument value is accepted because get_account declares nothing; nothing runs until the
  // queued task does.
  const auto answer = call("get_account", json::Value());
  EXPECT_EQ(answer->count, 0);
  EXPECT_EQ(bodies_run_, 0);
  ASSERT_EQ(queue_.tasks.size(), 1u);
  queue_.run_all();
  EXPECT_EQ(answer->count, 1);
  EXPECT_EQ(answer->value, R"("me@example.org")");
}

}  // namespace
}  // namespace corvalen::app
