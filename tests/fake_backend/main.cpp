// fake_backend: the test stand-in for the organisation's backend as a program,
// for end-to-end tests that start the real app. See README.md next to this file.

#include <fmt/format.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/fs.h"
#include "core/json.h"
#include "fake_backend/demo.h"
#include "fake_backend/fake_backend.h"

namespace corvalen::fake {
namespace {

// Answers for every path a test does not script: a working backend that hears
// nothing and writes empty minutes.
std::map<std::string, std::vector<Reply>> default_script() {
  // Later layers (the demo, a script file) replace a path's whole reply list; lists are never
  // merged.
  return {
      {"/check", {{.status = 200, .body = "{}"}}},
      {"/glossary", {{.status = 200, .body = "", .content_type = "text/plain; charset=utf-8"}}},
      {"/transcribe", {{.status = 200, .body = R"({"segments":[]})"}}},
      {"/summarize", {{.status = 200, .body = R"({"markdown":"# 회의\n"})"}}},
      {"/auth/google", {{.status = 200, .body = R"({"token":"fake-token","email":"tester@example.org"})"}}},
  };
}

// Every member is optional, and a missing one keeps Reply's default. Errors from get_u64 and
// get_string propagate through TRY. A non-string body is re-serialised compactly, so
// {"body":{"a":1}} answers with the text {"a":1}.
Result<Reply> parse_reply(const json::Value& item) {
  if (!item.is_object()) return fail("each reply must be an object");
  Reply reply;
  if (auto status = TRY(json::get_u64(item, "status"))) reply.status = static_cast<int>(*status);
  if (const auto body = item.find("body"); body != item.end()) {
    reply.body = body->is_string() ? body->get<std::string>() : json::to_compact(*body);
  }
  if (auto type = TRY(json::get_string(item, "content_type"))) reply.content_type = *type;
  if (auto delay = TRY(json::get_u64(item, "delay_ms"))) reply.delay = std::chrono::milliseconds(*delay);
  if (const auto hang = item.find("hang"); hang != item.end()) {
    if (!hang->is_boolean()) return fail("member \"hang\" is not a boolean");
    reply.hang = hang->get<bool>();
  }
  return reply;
}

// Standard base64 to bytes; characters outside the alphabet end the text.
std::string base64_decode(std::string_view text) {
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    if (value < 0) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    // Each character adds 6 bits, and once 8 or more are pending the top 8 leave as one byte. For
    // "TWE=": T=19 and W=22 make 12 bits, giving 0x4D ('M'). E=4 makes 10 pending bits, giving
    // 0x61 ('a'). '=' then ends the loop, leaving 2 bits unused. High bits shifted out of the
    // 32-bit buffer are never read.
    if ((count += 6) >= 8) bytes += static_cast<char>((bits >> (count -= 8)) & 0xFF);
  }
  return bytes;
}

// Seconds from an uploaded chunk's start (base64 of a 16-bit mono 16 kHz WAV
// file with a 44-byte header) to its first sample louder than -30 dBFS; none
// for a chunk that never gets that loud.
std::optional<double> sound_onset(std::string_view body) {
  const std::string wav = base64_decode(body);
  // Reads little-endian 16-bit samples from past the 44-byte header; a trailing odd byte is
  // ignored. 1000 out of 32768 is about -30 dBFS. A first loud sample at byte 44+32000 gives
  // 32000/2/16000 = 1.0 s.
  for (std::size_t at = 44; at + 1 < wav.size(); at += 2) {
    const auto sample =
        static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[at]) | (static_cast<std::uint8_t>(wav[at + 1]) << 8));
    if (sample > 1000 || sample < -1000) return static_cast<double>(at - 44) / 2 / 16000;
  }
  return std::nullopt;
}

// Two replies chosen by when the uploaded chunk's sound begins: tracks of
// one meeting whose sounds start at different moments hear different texts,
// whichever upload comes first.
struct ByOnset {
  double seconds = 0;
  Reply early;
  Reply late;
};

// A script's paths, those whose replies are used in turn, round and round,
// and those answered by the upload's sound.
struct ScriptFile {
  std::map<std::string, std::vector<Reply>> replies;
  std::set<std::string> in_turn;
  std::map<std::string, ByOnset> by_onset;
};

// Each top-level member names a path. Its value is one reply, a list of replies, {"in_turn":
// [...]} or {"by_onset": {...}}.
Result<ScriptFile> read_script(const std::string& path) {
  const std::string text = TRY_CONTEXT(path, fs::read_file(path));
  const json::Value root = TRY_CONTEXT(path, json::parse_strict(text));
  if (!root.is_object()) return fail(path + ": the script must be a JSON object of paths");
  ScriptFile script;
  for (const auto& [name, given] : root.items()) {
    // by_onset is checked first, so an object that has both keys is treated as by_onset only, and
    // such a path goes only into by_onset.
    if (given.is_object() && given.contains("by_onset")) {
      const json::Value& choice = given.at("by_onset");
      if (!choice.is_object() || !choice.contains("seconds") || !choice.at("seconds").is_number() ||
          !choice.contains("early") || !choice.contains("late"))
        return fail(path + ": " + name + ": \"by_onset\" needs seconds, early and late");
      script.by_onset[name] =
          ByOnset{choice.at("seconds").get<double>(), TRY_CONTEXT(path + ": " + name, parse_reply(choice.at("early"))),
                  TRY_CONTEXT(path + ": " + name, parse_reply(choice.at("late")))};
      continue;
    }
    std::vector<Reply> replies;
    // An object without in_turn or by_onset is parsed as a single reply.
    const bool in_turn = given.is_object() && given.contains("in_turn");
    const json::Value& value = in_turn ? given.at("in_turn") : given;
    // An empty in_turn list is refused; the in-turn handler in run takes its index modulo
    // replies.size().
    if (in_turn && (!value.is_array() || value.empty()))
      return fail(path + ": " + name + ": \"in_turn\" is not a list of replies");
    if (in_turn) script.in_turn.insert(name);
    if (value.is_array()) {
      for (const auto& item : value) replies.push_back(TRY_CONTEXT(path + ": " + name, parse_reply(item)));
    } else {
      replies.push_back(TRY_CONTEXT(path + ": " + name, parse_reply(value)));
    }
    script.replies[name] = std::move(replies);
  }
  return script;
}

json::Value to_json(const Request& request) {
  json::Value headers = json::Value::object();
  // Header names become object keys, so a repeated header keeps a single value. Received and
  // answered times are not logged.
  for (const auto& [name, value] : request.headers) headers[name] = value;
  return json::Value{{"method", request.method},
                     {"path", request.path},
                     {"query", request.query},
                     {"headers", headers},
                     {"body", request.body}};
}

int usage() {
  std::fputs("usage: fake_backend [--demo] [--port N] [--script FILE] [--log FILE]\n", stderr);
  return 2;
}

// Every option except --demo takes a value. A missing value or an unknown option prints usage and
// exits with 2.
int run(int argc, char** argv) {
  std::uint16_t port = 0;
  std::string script_path;
  std::string log_path;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--demo") {
      demo = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    if (arg == "--port") {
      // strtoul gives 0 for text that is not a number, and 0 lets the system choose the port.
      port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--script") {
      script_path = argv[++i];
    } else if (arg == "--log") {
      log_path = argv[++i];
    } else {
      return usage();
    }
  }

  // Layers in order: the defaults, then the demo's paths, then the script file's. Each layer
  // replaces whole paths.
  auto script = default_script();
  if (demo) {
    for (auto& [path, replies] : demo_script()) script[path] = std::move(replies);
  }
  bool scripted_transcribe = false;
  std::set<std::string> in_turn;
  std::map<std::string, ByOnset> by_onset;
  if (!script_path.empty()) {
    auto custom = read_script(script_path);
    if (!custom) {
      std::fprintf(stderr, "fake_backend: %s\n", custom.error().text().c_str());
      return 1;
    }
    // Recorded so that a script's own /transcribe is not replaced by the demo transcriber, which
    // is registered last.
    scripted_transcribe = custom->replies.contains("/transcribe") || custom->by_onset.contains("/transcribe");
    for (auto& [path, replies] : custom->replies) script[path] = std::move(replies);
    // Paths answered by onset are erased from the plain script, so they are registered only
    // through handle.
    for (const auto& [path, choice] : custom->by_onset) script.erase(path);
    in_turn = std::move(custom->in_turn);
    by_onset = std::move(custom->by_onset);
  }

  // Termination signals are taken by sigwait below, on this thread only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before start creates any thread, so the server threads inherit the mask and both
  // signals reach only sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto started = FakeBackend::start(port);
  if (!started) {
    std::fprintf(stderr, "fake_backend: %s\n", started.error().text().c_str());
    return 1;
  }
  FakeBackend& server = **started;
  std::FILE* log = nullptr;
  std::mutex log_mutex;
  if (!log_path.empty()) {
    log = std::fopen(log_path.c_str(), "a");
    if (!log) {
      std::perror(log_path.c_str());
      return 1;
    }
  }
  if (log) {
    // Logged on arrival, so a test that got its answer always finds the request.
    server.observe([log, &log_mutex](const Request& request) {
      // The mutex keeps lines from concurrent server threads whole. Flushing after each line lets
      // a test read it without waiting.
      std::lock_guard lock(log_mutex);
      std::fputs((json::to_compact(to_json(request)) + "\n").c_str(), log);
      std::fflush(log);
    });
  }
  // Plain paths use FakeBackend's sequence, whose last reply repeats. In-turn paths wrap instead,
  // so with two replies requests get 0, 1, 0, 1.
  for (auto& [path, replies] : script) {
    if (!in_turn.contains(path)) {
      server.script(path, std::move(replies));
      continue;
    }
    // Shared by every copy of the handler, and atomic because server threads call it concurrently.
    auto turn = std::make_shared<std::atomic<std::size_t>>(0);
    server.handle(path, [turn, replies = std::move(replies)](const Request&) {
      return replies[turn->fetch_add(1) % replies.size()];
    });
  }
  for (auto& [path, choice] : by_onset) {
    server.handle(path, [choice = std::move(choice)](const Request& request) {
      const auto onset = sound_onset(request.body);
      // A chunk with no loud sample, or one whose onset is at or after seconds, gets late. With
      // seconds 1.0, an onset of 0.4 gets early.
      return onset && *onset < choice.seconds ? choice.early : choice.late;
    });
  }
  // Registered after the script loop, so it replaces the /transcribe reply that default_script
  // always supplies.
  if (demo && !scripted_transcribe) server.handle("/transcribe", demo_transcriber());
  const std::string google_path(kGoogleAuthPath);
  // Installed only when no layer scripted that path, so a script file can override the redirect.
  if (!script.contains(google_path)) server.handle(google_path, google_authorization_redirect);

  // The URL on stdout, flushed at once, tells the launching process where to connect.
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  int signal_number = 0;
  // Blocks until SIGINT or SIGTERM arrives. stop runs before fclose, so no observer call can write
  // to a closed log.
  sigwait(&signals, &signal_number);
  server.stop();
  if (log) std::fclose(log);
  return 0;
}

}  // namespace
}  // namespace corvalen::fake

int main(int argc, char** argv) { return corvalen::fake::run(argc, argv); }
