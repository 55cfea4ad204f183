#include "fake_backend/fake_backend.h"

#include <httplib.h>
#include <strings.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace corvalen::fake {

// Comparing lengths first makes strncasecmp over name.size() bytes a whole-name, case-insensitive
// match. The first match in header order wins.
std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return {};
}

// Uses the same matching as header, so a header sent with an empty value still counts as present.
bool Request::has_header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return true;
  }
  return false;
}

// Splitting and percent-decoding are left to httplib's query parser. An absent name and an empty
// value both give an empty string.
std::string query_param(std::string_view query, std::string_view name) {
  httplib::Params params;
  httplib::detail::parse_query_text(std::string(query), params);
  const auto found = params.find(std::string(name));
  return found == params.end() ? std::string() : found->second;
}

Reply google_authorization_redirect(const Request& request) {
  const std::string redirect_uri = query_param(request.query, "redirect_uri");
  if (redirect_uri.empty()) return Reply{.status = 400, .body = "redirect_uri missing", .content_type = "text/plain"};
  // The code is appended already percent-encoded, so a client that decodes the query sees
  // kGoogleCode.
  const std::string location =
      redirect_uri + "?code=" + std::string(kGoogleCodeSent) + "&state=" + query_param(request.query, "state");
  return Reply{.status = 302, .body = "", .content_type = "text/plain", .headers = {{"Location", location}}};
}

// Everything from the mutex down is guarded by that mutex. server, listener and port are set in
// start, before the listener thread begins serving.
struct FakeBackend::State {
  httplib::Server server;
  std::thread listener;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  bool keep_bodies = true;
  struct Script {
    std::vector<Reply> replies;
    // Counts the replies served so far. It keeps growing past the end of the list, and serve
    // clamps it to the last reply.
    std::size_t next = 0;
    std::function<Reply(const Request&)> handler;
  };
  std::map<std::string, Script, std::less<>> scripts;
  std::function<void(const Request&)> observer;
  std::vector<Request> requests;
  // Requests of each path between being recorded and being answered. max_in_flight keeps the
  // highest value this count has reached.
  std::map<std::string, std::size_t, std::less<>> in_flight;
  std::map<std::string, std::size_t, std::less<>> max_in_flight;

  void serve(const httplib::Request& in, httplib::Response& out);
};

void FakeBackend::State::serve(const httplib::Request& in, httplib::Response& out) {
  Request request;
  request.method = in.method;
  request.path = in.path;
  // httplib's path excludes the query, so the raw query, still percent-encoded, is cut from the
  // target.
  if (const auto mark = in.target.find('?'); mark != std::string::npos) request.query = in.target.substr(mark + 1);
  for (const auto& [name, value] : in.headers) {
    // httplib adds these for its own bookkeeping; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    request.headers.emplace_back(name, value);
  }
  // answered starts equal to received, which marks a request that has not been answered yet.
  request.received = request.answered = Clock::now();

  std::size_t index = 0;
  std::function<Reply(const Request&)> handler;
  std::function<void(const Request&)> observe;
  Reply reply{.status = 404, .body = "not found", .content_type = "text/plain"};
  {
    std::lock_guard lock(mutex);
    if (keep_bodies) request.body = in.body;
    observe = observer;
    // index locates this record so its answered time can be stamped later. It stays valid because
    // requests only ever grows.
    index = requests.size();
    requests.push_back(request);
    auto& count = in_flight[request.path];
    ++count;
    auto& most = max_in_flight[request.path];
    if (count > most) most = count;
    // The handler and observer are copied out and called after the lock is released, so they can
    // be slow without blocking other requests. A handler takes precedence over scripted replies.
    if (auto found = scripts.find(request.path); found != scripts.end()) {
      Script& script = found->second;
      if (script.handler) {
        handler = script.handler;
      } else if (!script.replies.empty()) {
        // With three replies, next values 0, 1 and 2 give replies 0, 1 and 2, and next 5 still
        // gives reply 2, so the last reply repeats.
        reply = script.replies[std::min(script.next, script.replies.size() - 1)];
        ++script.next;
      }
    }
  }
  if (observe) observe(request);
  if (handler) {
    // A handler always sees the body, even when bodies are not being recorded.
    if (!keep_bodies) request.body = in.body;
    reply = handler(request);
  }

  {
    std::unique_lock lock(mutex);
    if (reply.hang) {
      // Waiting releases the mutex, so other requests and stop can proceed meanwhile. stop's
      // notify_all ends both kinds of wait early.
      stopping_changed.wait(lock, [&] { return stopping; });
    } else if (reply.delay.count() > 0) {
      stopping_changed.wait_for(lock, reply.delay, [&] { return stopping; });
    }
    // Only a reply that waited is replaced by 503. An immediate reply is sent as scripted even
    // while the server is stopping.
    if (stopping && (reply.hang || reply.delay.count() > 0)) {
      reply = Reply{.status = 503, .body = "stopped", .content_type = "text/plain"};
    }
    // The count drops only after the wait, so a delayed or hanging request counts toward
    // max_in_flight for its whole wait.
    --in_flight[request.path];
    requests[index].answered = Clock::now();
  }
  out.status = reply.status;
  for (const auto& [name, value] : reply.headers) out.set_header(name, value);
  out.set_content(reply.body, reply.content_type.c_str());
}

FakeBackend::FakeBackend() : state_(std::make_unique<State>()) {}

// The routes capture State by reference. This holds because the destructor's stop joins the
// listener before State is freed.
Result<std::unique_ptr<FakeBackend>> FakeBackend::start(std::uint16_t port) {
  std::unique_ptr<FakeBackend> backend(new FakeBackend());
  State& state = *backend->state_;
  auto serve = [&state](const httplib::Request& in, httplib::Response& out) { state.serve(in, out); };
  state.server.Get(".*", serve);
  state.server.Post(".*", serve);
  state.server.Put(".*", serve);
  state.server.Delete(".*", serve);
  state.server.Patch(".*", serve);

  if (port == 0) {
    // bind_to_any_port returns the chosen port, or a non-positive value on failure.
    const int bound = state.server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return fail("fake backend: cannot bind a port on 127.0.0.1");
    state.port = static_cast<std::uint16_t>(bound);
  } else {
    if (!state.server.bind_to_port("127.0.0.1", port)) {
      return fail("fake backend: cannot bind 127.0.0.1:" + std::to_string(port));
    }
    state.port = port;
  }
  // Binding happens on the caller's thread so that failures come back from start. Only the
  // blocking accept loop runs on the listener thread.
  state.listener = std::thread([&state] { state.server.listen_after_bind(); });
  return backend;
}

FakeBackend::~FakeBackend() { stop(); }

std::uint16_t FakeBackend::port() const { return state_->port; }

std::string FakeBackend::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void FakeBackend::script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  // Replacing the Script resets next to 0 and drops any handler the path had.
  state_->scripts[path] = State::Script{std::move(replies), 0, {}};
}

void FakeBackend::handle(const std::string& path, std::function<Reply(const Request&)> handler) {
  std::lock_guard lock(state_->mutex);
  // The empty reply list is never read, because serve checks for a handler first.
  state_->scripts[path] = State::Script{{}, 0, std::move(handler)};
}

void FakeBackend::observe(std::function<void(const Request&)> observer) {
  std::lock_guard lock(state_->mutex);
  state_->observer = std::move(observer);
}

void FakeBackend::keep_bodies(KeepBodies keep) {
  std::lock_guard lock(state_->mutex);
  state_->keep_bodies = keep == KeepBodies::Yes;
}

// Copies under the lock, so the caller gets a snapshot that later requests do not change.
std::vector<Request> FakeBackend::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<Request> FakeBackend::requests(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Request> matching;
  for (const auto& request : state_->requests) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

std::size_t FakeBackend::max_in_flight(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->max_in_flight.find(path);
  // A path that was never requested gives 0.
  return found == state_->max_in_flight.end() ? 0 : found->second;
}

void FakeBackend::stop() {
  {
    std::lock_guard lock(state_->mutex);
    // A repeated stop finds stopping already set and the listener already joined, and returns at
    // once.
    if (state_->stopping && !state_->listener.joinable()) return;
    state_->stopping = true;
  }
  // Notified after the lock is released. Waiting requests see stopping and leave their waits
  // before the server stops and the listener is joined.
  state_->stopping_changed.notify_all();
  state_->server.stop();
  if (state_->listener.joinable()) state_->listener.join();
}

}  // namespace corvalen::fake
