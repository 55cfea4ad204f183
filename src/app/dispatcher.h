#pragma once
// The command dispatcher of the page bridge: selects a command by its exact
// name, checks and extracts its declared arguments, then runs its body on the
// main thread or as a task of the async runtime. Toolkit-free, so it can be
// tested without a window.
//
// Answers: a body's value crosses as compact JSON in the member order in which
// the body built it; its error as Error::text(). Bad arguments and unknown
// names are rejected with the shell's own texts (below) before any body runs.
// A body that throws is rejected with "작업이 비정상 종료됨: {what}"
// (runtime::abnormal_end_report), wherever it runs; the app goes on.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/shell.h"

namespace corvalen::app {

enum class RunsOn {
  Main,   // in the dispatcher, on the thread that delivers the call; calls never overlap
  Async,  // as a task on the async runtime; the dispatcher returns at once
};

enum class ArgType { Text, Flag };  // Flag: true or false

struct ArgDecl {
  std::string name;
  ArgType type = ArgType::Text;
};

// The declared arguments of one call, already checked: every declared argument
// is present with its declared type.
class Arguments {
 public:
  // The text argument `name`; the empty text for an undeclared name (a bug of
  // the command table, not of the page).
  const std::string& text(std::string_view name) const;
  void set_text(std::string name, std::string value);
  // The flag argument `name`; false for an undeclared name.
  bool flag(std::string_view name) const;
  void set_flag(std::string name, bool value);

 private:
  std::map<std::string, std::string, std::less<>> texts_;
  std::map<std::string, bool, std::less<>> flags_;
};

struct Command {
  using Body = std::function<Result<json::Value>(const Arguments&)>;

  std::string name;
  RunsOn runs_on = RunsOn::Main;
  std::vector<ArgDecl> args;
  Body body;
};

// Runs a task on the async runtime. Any thread.
using Spawner = std::function<void(std::function<void()> task)>;

class Dispatcher {
 public:
  explicit Dispatcher(Spawner spawn);

  // Adds or replaces the command of that name.
  void add(Command command);
  bool has(std::string_view name) const;

  // Handles one call. `args` is the page's argument value: an object, or null
  // when the page passed none. Call on the main thread; answers through
  // `responder` exactly once (later, from a task, for RunsOn::Async).
  void dispatch(const std::string& name, const json::Value& args, std::unique_ptr<platform::Responder> responder) const;

 private:
  Spawner spawn_;
  std::map<std::string, Command, std::less<>> commands_;
};

// The shell's rejection texts.
std::string unknown_command_text(std::string_view command);
std::string invalid_args_text(std::string_view command, std::string_view arg, std::string_view reason);

}  // namespace corvalen::app
