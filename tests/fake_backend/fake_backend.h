#pragma once
// A stand-in for the organisation's backend in tests: a real HTTP server on
// 127.0.0.1, scripted per path, recording every request it receives.
//
//   auto server = *fake::FakeBackend::start();      // port chosen by the system
//   server->script("/transcribe", {{.status = 500, .body = "busy"}, {.body = R"({"segments":[]})"}});
//   ... point the code under test at server->url() ...
//   auto seen = server->requests("/transcribe");    // method, path, raw query, headers, body, times
//
// Handlers run on the server's own threads (eight of them), so up to eight
// requests are answered at the same time. Stopping (stop() or the destructor)
// releases requests that are delayed or hang; each then gets a 503 answer if
// its connection is still open.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace corvalen::fake {

using Clock = std::chrono::steady_clock;

struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  // Waited before answering.
  std::chrono::milliseconds delay{0};
  // Never answers (until the server stops).
  bool hang = false;
  // Further header lines of the answer (a redirect's Location).
  std::vector<std::pair<std::string, std::string>> headers{};
};

struct Request {
  std::string method;
  std::string path;
  std::string query;  // raw, as sent, without the "?"; empty when there was none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // empty when bodies are not kept
  Clock::time_point received;
  Clock::time_point answered;  // == received until the handler has answered

  // The value of the first header named `name` (case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

enum class KeepBodies { Yes, No };

// The query parameter `name` of a raw query, percent-decoded ("+" as a space,
// as forms encode it); empty when absent.
std::string query_param(std::string_view query, std::string_view name);

// A stand-in for Google's authorisation endpoint (GET /o/oauth2/v2/auth): a
// user who picks an account at once. Answers 302 to
// "{redirect_uri}?code={kGoogleCodeSent}&state={state}", or 400 when the
// request has no redirect_uri.
inline constexpr std::string_view kGoogleAuthPath = "/o/oauth2/v2/auth";
inline constexpr std::string_view kGoogleCodeSent = "4%2F0fake-code";  // the code as it travels
inline constexpr std::string_view kGoogleCode = "4/0fake-code";        // the code it stands for
Reply google_authorization_redirect(const Request& request);

class FakeBackend {
 public:
  // Listens on 127.0.0.1:`port`; 0 lets the system choose. Fails with the
  // reason when the port cannot be bound.
  static Result<std::unique_ptr<FakeBackend>> start(std::uint16_t port = 0);
  ~FakeBackend();

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}"
  std::string url() const;

  // Answers requests of `path` with `replies` in order; the last one repeats.
  // Replaces an earlier script or handler of that path. A path without either
  // is answered 404 with the body "not found".
  void script(const std::string& path, std::vector<Reply> replies);
  // Computes each answer of `path` from the request (on a server thread).
  void handle(const std::string& path, std::function<Reply(const Request&)> handler);

  // Calls `observer` with every request as it arrives, before it is answered
  // (on a server thread; requests may overlap).
  void observe(std::function<void(const Request&)> observer);

  // Whether request bodies are recorded (No for benchmarks with large uploads).
  void keep_bodies(KeepBodies keep);

  // Every request so far in order of arrival, or those of one path.
  std::vector<Request> requests() const;
  std::vector<Request> requests(std::string_view path) const;
  // The most requests of `path` that were being handled at the same moment.
  std::size_t max_in_flight(std::string_view path) const;

  // Stops listening and releases delayed and hanging requests. Idempotent.
  void stop();

 private:
  struct State;
  FakeBackend();
  std::unique_ptr<State> state_;
};

}  // namespace corvalen::fake
