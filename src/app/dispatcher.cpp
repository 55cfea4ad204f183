/*
 * Turns one page call into exactly one answer. The command is looked up by its exact name, then
 * each declared argument is checked against the JSON object in declaration order and copied into
 * an Arguments, and the first bad one ends the call with the shell's text. A valid call runs its
 * body inline or as a spawned task, depending on the command. Every outcome, including a body that
 * throws, goes back through the responder.
 */
#include "app/dispatcher.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "core/runtime.h"

namespace corvalen::app {

namespace {

// Every numeric kind falls to the default branch, so integers and floats alike read as "a number".
std::string_view type_name(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return "a boolean";
    case json::Value::value_t::string: return "a string";
    case json::Value::value_t::array: return "an array";
    case json::Value::value_t::object: return "an object";
    case json::Value::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

// Extracts the declared arguments, or the rejection text for the first bad one.
Result<Arguments> extract(const Command& command, const json::Value& args, Arguments arguments) {
  if (!args.is_null() && !args.is_object())
    return fail(
        fmt::format("invalid args for command `{}`: expected an object, got {}", command.name, type_name(args)));
  for (const ArgDecl& declared : command.args) {
    // find is called only on an object; for null the end sentinel stands in for "not found".
    const auto found = args.is_object() ? args.find(declared.name) : args.end();
    if (!args.is_object() || found == args.end())
      return fail(
          invalid_args_text(command.name, declared.name, fmt::format("missing required key `{}`", declared.name)));
    switch (declared.type) {
      case ArgType::Text:
        if (!found->is_string())
          return fail(invalid_args_text(command.name, declared.name,
                                        fmt::format("expected a string, got {}", type_name(*found))));
        arguments.set_text(declared.name, found->get<std::string>());
        break;
      case ArgType::Flag:
        if (!found->is_boolean())
          return fail(invalid_args_text(command.name, declared.name,
                                        fmt::format("expected a boolean, got {}", type_name(*found))));
        arguments.set_flag(declared.name, found->get<bool>());
        break;
    }
  }
  // Returns the caller's Arguments, passed in by value, now filled with every declared argument.
  return arguments;
}

// A body that throws is answered as a task that ended abnormally ("작업이
// 비정상 종료됨: {what}"): on the main loop it would end the process, on a
// worker leave the page's call unanswered.
Result<json::Value> run_body(const Command::Body& body, const Arguments& arguments) {
  try {
    // catch (...) also covers throws of non-exception types such as an int; those get the report
    // without a trailing text.
    return body(arguments);
  } catch (...) {
    return std::unexpected(runtime::abnormal_end_report(std::current_exception()));
  }
}

void answer(platform::Responder& responder, const Result<json::Value>& result) {
  if (result)
    responder.resolve(json::to_compact(*result));
  else
    responder.reject(result.error().text());
}

}  // namespace

// A static empty string lets an undeclared name still be returned by reference.
const std::string& Arguments::text(std::string_view name) const {
  static const std::string empty;
  const auto found = texts_.find(name);
  return found == texts_.end() ? empty : found->second;
}

void Arguments::set_text(std::string name, std::string value) {
  texts_.insert_or_assign(std::move(name), std::move(value));
}

bool Arguments::flag(std::string_view name) const {
  const auto found = flags_.find(name);
  // An absent name reads as false, the same as a stored false.
  return found != flags_.end() && found->second;
}

void Arguments::set_flag(std::string name, bool value) { flags_.insert_or_assign(std::move(name), value); }

std::string unknown_command_text(std::string_view command) { return fmt::format("unknown command `{}`", command); }

std::string invalid_args_text(std::string_view command, std::string_view arg, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, reason);
}

Dispatcher::Dispatcher(Spawner spawn) : spawn_(std::move(spawn)) {}

// The name is copied before the command is moved, because the key must be read before the move
// empties it; an existing entry of that name is replaced.
void Dispatcher::add(Command command) {
  std::string name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

// std::less<> lets a string_view be looked up without building a std::string.
bool Dispatcher::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

void Dispatcher::dispatch(const std::string& name, const json::Value& args,
                          std::unique_ptr<platform::Responder> responder) const {
  // Lookup is exact and case-sensitive, so "Read_meeting" is unknown.
  const auto found = commands_.find(name);
  if (found == commands_.end()) {
    responder->reject(unknown_command_text(name));
    return;
  }
  const Command& command = found->second;
  // Arguments are checked on the calling thread even for async commands, so a rejection never
  // spawns a task.
  Result<Arguments> arguments = extract(command, args, Arguments());
  if (!arguments) {
    responder->reject(arguments.error().text());
    return;
  }
  if (command.runs_on == RunsOn::Main) {
    answer(*responder, run_body(command.body, *arguments));
    return;
  }
  // The task owns copies of what it needs: the call is answered after dispatch() has returned.
  spawn_([body = command.body, arguments = std::move(*arguments),
          responder = std::shared_ptr<platform::Responder>(std::move(responder))] {
    answer(*responder, run_body(body, arguments));
  });
}

}  // namespace corvalen::app
