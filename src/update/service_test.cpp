/*
 * Tests the update service end to end against a fake HTTP backend, a temporary install tree at
 * version 0.1.8 and two signing keys, and asserts only on what the service leaves behind: its log
 * lines, the `current` symlink, the `versions` folder, requested restarts, emitted events and how
 * many times the archive was requested. Each test's SetUp publishes a signed 0.2.0 manifest and
 * archive. service() then builds a fresh UpdateService whose environment hooks read the fixture's
 * atomic work flags and record restarts and log lines under a mutex. Tests drive it through
 * check_once, install_update or start, changing the backend's scripts or the flags in between.
 * TruncatingServer is a one-shot raw socket server for downloads that are cut off, which the fake
 * backend is not used for. TearDown destroys the runtime before the service, and stops the backend
 * last.
 */
#include "update/service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "fake_backend/fake_backend.h"
#include "support/eventually.h"
#include "support/recording_event_sink.h"
#include "support/update_fixtures.h"

namespace corvalen::update {
namespace {

using namespace std::chrono_literals;
using testing::SigningKey;
using testing::TempDir;
namespace stdfs = std::filesystem;

// Answers one request with a Content-Length larger than what it sends, then
// hangs up: a download cut off half-way.
class TruncatingServer {
 public:
  // The listener is bound and its port read back before the thread starts, so url() is valid as
  // soon as the constructor returns. The thread serves at most one connection: with a 1000-byte
  // body, the header announces 1000 bytes but only the first 500 are sent before the socket
  // closes.
  explicit TruncatingServer(std::string body) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free loopback port; getsockname below reports which one.
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, body = std::move(body)] {
      // accept fails once the destructor shuts the listener down, so a server that no test
      // connected to still lets its thread end.
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      char request[4096];
      (void)::recv(client, request, sizeof request, 0);
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body.substr(0, body.size() / 2);
      (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    });
  }
  // The shutdown comes before the join: without it, a thread still blocked in accept would never
  // return and the join would hang.
  ~TruncatingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/a.tar.gz"; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Every test gets a new temporary install, backend, runtime and published 0.2.0. Only the two
// signing keys are shared across the suite.
class UpdateServiceTest : public ::testing::Test {
 protected:
  // The keys are held as raw static pointers, created once per suite and freed in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    key_ = new SigningKey();
    other_ = new SigningKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }

  // The backend has to start before publish, which builds the manifest from its URL. The install
  // is made at 0.1.8 to match service()'s default running_version.
  void SetUp() override {
    server_ = fake::FakeBackend::start().value();
    executable_ = testing::make_install(dir_.path(), "0.1.8");
    runtime_ = std::make_unique<runtime::Runtime>();
    archive_ = testing::release_archive("0.2.0");
    publish("0.2.0", archive_);
  }
  void TearDown() override {
    runtime_.reset();  // no task of the service may outlive it
    service_.reset();
    server_->stop();
  }

  // Our signature of `archive` as packaging makes it: the trusted comment
  // names the version and platform it was built as.
  static std::string signed_as(const std::string& archive, const std::string& version,
                               const std::string& platform = this_platform()) {
    // The trusted comment holds the version and platform, so a signature for an older archive or
    // for another platform is still valid under our key but names the wrong release. For example,
    // signed_as(older, "0.1.7") names 0.1.7 and this platform.
    return key_->sign(archive, testing::Algorithm::Prehashed, "corvalen " + version + " " + platform);
  }

  // Serves `archive` at /a.tar.gz as `version`, signed with `key` (ours by default).
  void publish(const std::string& version, const std::string& archive, const std::string& signature = "",
               const std::string& url = "") {
    // An empty signature or url means "use the default", so this helper cannot publish a truly
    // empty signature. Tests call it again to replace what SetUp published, and rely on later
    // scripts taking over the routes.
    const std::string manifest = json::to_compact(
        json::Value{{"version", version},
                    {"platforms",
                     {{this_platform(),
                       {{"url", url.empty() ? server_->url() + "/a.tar.gz" : url},
                        {"signature", signature.empty() ? signed_as(archive, version) : signature}}}}}});
    server_->script("/update/latest.json", {{.body = manifest}});
    server_->script("/a.tar.gz", {{.body = archive, .content_type = "application/gzip"}});
  }

  // Each call destroys the previous service and builds a new one from the partial config, filling
  // empty fields with defaults. It also sets recording_ to the argument, so a test that raises
  // recording_ through an observer must do it after this call. processing_ is never reset here.
  UpdateService& service(bool recording = false, UpdateConfig config = {}) {
    if (config.manifest_url.empty()) config.manifest_url = server_->url() + "/update/latest.json";
    if (config.public_key.empty()) config.public_key = key_->config_value();
    if (config.running_version.empty()) config.running_version = "0.1.8";
    recording_ = recording;
    service_ = std::make_unique<UpdateService>(
        UpdateEnvironment{.config = config,
                          .runtime = *runtime_,
                          .events = events_,
                          .recording_running = [this] { return recording_.load(); },
                          .processing_running = [this] { return processing_.load(); },
                          .with_recording_slot =
                              [this](const auto& step) {
                                // The recording flag is read inside slot_mutex_, so the service's
                                // step sees the same value a real slot lock would guard.
                                std::lock_guard lock(slot_mutex_);
                                return step(recording_.load());
                              },
                          .locate_install = [this] { return InstalledApp::locate(executable_); },
                          .restart = [this](const InstalledApp& app, const std::string& version) -> Result<void> {
                            // on_restart_ runs while mutex_ is held, so it must not call log() or
                            // restarts(), which take the same non-recursive mutex. A default
                            // restart_outcome_ is a success, which the first test relies on.
                            std::lock_guard lock(mutex_);
                            restarts_.push_back(app.executable_of(version));
                            if (on_restart_) on_restart_();
                            return restart_outcome_;
                          },
                          .log =
                              [this](std::string_view line) {
                                std::lock_guard lock(mutex_);
                                log_.emplace_back(line);
                              },
                          .period = 20ms});
    return *service_;
  }

  // Both accessors return copies taken under the lock, because service tasks may append lines from
  // other threads.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<stdfs::path> restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  // Returns the link text as stored, for example "versions/0.1.8", not a resolved path.
  std::string current() { return stdfs::read_symlink(dir_.path() / "current").string(); }
  // Names are sorted because directory_iterator gives no order. Entries whose names begin with a
  // dot are listed too, so a set-aside copy would also make expect_untouched fail.
  std::vector<std::string> versions() {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir_.path() / "versions"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Together these four checks mean no install, swap, partial unpack or restart happened. `what`
  // labels the failure with the case.
  void expect_untouched(const std::string& what) {
    EXPECT_EQ(current(), "versions/0.1.8") << what;
    EXPECT_EQ(versions(), std::vector<std::string>{"0.1.8"}) << what;
    EXPECT_EQ(testing::read_text(executable_), "#!/bin/sh\necho 0.1.8\n") << what;
    EXPECT_TRUE(restarts().empty()) << what;
  }

  static SigningKey* key_;
  static SigningKey* other_;
  TempDir dir_;
  stdfs::path executable_;
  std::string archive_;  // the published 0.2.0 (gzip stamps the time: made once)
  std::unique_ptr<fake::FakeBackend> server_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<UpdateService> service_;
  RecordingEventSink events_;
  // These are atomics because the environment hooks read them from the service's tasks while the
  // test thread writes them.
  std::atomic<bool> recording_ = false;
  std::atomic<bool> processing_ = false;
  std::mutex slot_mutex_;  // stands for the recording slot's lock
  Result<void> restart_outcome_;
  std::function<void()> on_restart_;  // runs inside the restart, before its outcome
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<stdfs::path> restarts_;
};
SigningKey* UpdateServiceTest::key_ = nullptr;
SigningKey* UpdateServiceTest::other_ = nullptr;

// On a first run, a newer release is installed and restarted into at once, and no update event is
// emitted.
TEST_F(UpdateServiceTest, FirstRunInstallsANewerVersionAndRestartsIntoIt) {
  service().check_once(FirstRun::Yes);

  EXPECT_EQ(log(), (std::vector<std::string>{"새 판 0.2.0 발견", "0.2.0 설치 완료, 다시 켬"}));
  EXPECT_EQ(current(), "versions/0.2.0");
  EXPECT_EQ(testing::read_text(dir_.path() / "current/corvalen"), "#!/bin/sh\necho 0.2.0\n");
  EXPECT_EQ(testing::read_text(dir_.path() / "current/share/VERSION"), "0.2.0\n");
  // The running copy stays until the process has left it.
  EXPECT_EQ(versions(), (std::vector<std::string>{"0.1.8", "0.2.0"}));
  // The restart targets the new version's own folder, not a path through the `current` link.
  EXPECT_EQ(restarts(), std::vector<stdfs::path>{dir_.path() / "versions/0.2.0/corvalen"});
  EXPECT_TRUE(events_.events().empty());
}

// Each service() call builds a fresh service with one config changed, so the seven log lines come
// in call order, one per check.
TEST_F(UpdateServiceTest, LogsEveryOutcomeOfACheck) {
  const std::string manifest_url = server_->url() + "/update/latest.json";
  // A bad public key fails while the service prepares, before any manifest is requested.
  service(false, {.public_key = "nonsense"}).check_once(FirstRun::Yes);
  service(false, {.running_version = "0.2.0"}).check_once(FirstRun::Yes);
  // A running pre-release of 0.3.0 ranks above the published 0.2.0, so nothing is installed.
  service(false, {.running_version = "0.3.0-rc.1"}).check_once(FirstRun::Yes);
  server_->script("/update/latest.json", {{.status = 500, .body = "down"}});
  service().check_once(FirstRun::Yes);
  server_->script("/update/latest.json", {{.body = "{\"version\": \"0.2\"}"}});
  service().check_once(FirstRun::Yes);
  // Nothing is expected to listen on loopback port 1. Only the prefix is checked because the rest
  // of the line is the HTTP client's own error text.
  service(false, {.manifest_url = "http://127.0.0.1:1/update/latest.json"}).check_once(FirstRun::Yes);
  // A version text too long to live inside its string: freed although the
  // check fails after reading it (a leak under LSan once).
  server_->script("/update/latest.json", {{.body = R"({"version": "0.2.0-rc.1+build.20261215", "platforms": {}})"}});
  service().check_once(FirstRun::Yes);

  const auto lines = log();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "업데이트 준비 실패: 업데이트 공개 키가 잘못됨");
  EXPECT_EQ(lines[1], "최신 판 0.2.0");
  EXPECT_EQ(lines[2], "최신 판 0.3.0-rc.1");
  EXPECT_EQ(lines[3], "업데이트 확인 실패: " + manifest_url + ": HTTP 500");
  EXPECT_EQ(lines[4], "업데이트 확인 실패: 업데이트 목록이 잘못됨: 판 번호가 잘못됨: 0.2");
  EXPECT_TRUE(lines[5].starts_with("업데이트 확인 실패: http://127.0.0.1:1/update/latest.json: ")) << lines[5];
  EXPECT_EQ(lines[6], "업데이트 확인 실패: 이 플랫폼용 판 없음: " + this_platform());
  expect_untouched("checks only");
}

// A check that is not a first run, or one made while recording, only logs and emits an "update"
// event carrying the version. An install asked for while recording is then refused.
TEST_F(UpdateServiceTest, LaterChecksAndRecordingsOnlyAnnounce) {
  service().check_once(FirstRun::No);
  service(true).check_once(FirstRun::Yes);

  EXPECT_EQ(log(), (std::vector<std::string>{"새 판 0.2.0 발견", "새 판 0.2.0 발견"}));
  const auto events = events_.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event.name, "update");
    EXPECT_EQ(event.payload, json::Value("0.2.0"));
  }
  auto refused = service(true).install_update();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "녹음이 끝난 뒤 설치");
  expect_untouched("announced only");
}

TEST_F(UpdateServiceTest, RefusedArchivesLeaveTheInstalledCopyIntact) {
  const std::string good = testing::release_archive("0.2.0");
  std::string tampered = good;
  // Flipping one bit in the middle keeps the size and gzip framing but no longer matches the
  // signature made over `good`.
  tampered[tampered.size() / 2] ^= 0x20;
  const std::string escaping = testing::make_tar(
      {{.path = "corvalen/corvalen", .content = "x", .mode = 0755}, {.path = "corvalen/../../evil", .content = "x"}});
  // Serves the first half of `good` while announcing its full length.
  TruncatingServer truncating(good);
  // "f" is the folder itself on disk; "g" climbs through it to "/" while its
  // text, read alone, stays inside.
  std::string climbing;
  // Read as text, the 16 steps down and 16 up cancel out, so the target seems to stay in the top
  // folder. On disk each "f/" stays in place because f points to ".", so all 16 "../" climb out
  // toward "/".
  for (int i = 0; i < 16; ++i) climbing += "f/";
  for (int i = 0; i < 16; ++i) climbing += "../";
  const testing::Entry top{.path = "corvalen-0.2.0/", .type = AE_IFDIR, .mode = 0755};
  const testing::Entry program{.path = "corvalen-0.2.0/corvalen", .content = "#!/bin/sh\necho 0.2.0\n", .mode = 0755};
  const testing::Entry itself{.path = "corvalen-0.2.0/f", .type = AE_IFLNK, .link = "."};
  const testing::Entry to_root{.path = "corvalen-0.2.0/g", .type = AE_IFLNK, .link = climbing};
  const std::string through_links = testing::make_tar({top, program, itself, to_root});
  // The program itself would be a link through g to a program outside the archive.
  const std::string program_outside = testing::make_tar(
      {top, itself, to_root, {.path = "corvalen-0.2.0/corvalen", .type = AE_IFLNK, .link = "g/bin/true"}});
  // Even a program that links to a file inside the archive is refused with the same error as an
  // archive without the program, so the program must be a plain file.
  const std::string program_linked =
      testing::make_tar({top,
                         {.path = "corvalen-0.2.0/bin/corvalen", .content = "#!/bin/sh\necho 0.2.0\n", .mode = 0755},
                         {.path = "corvalen-0.2.0/corvalen", .type = AE_IFLNK, .link = "bin/corvalen"}});

  // Each case sets up the backend, may narrow the download limits in `config`, and gives the start
  // of the expected failure.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    UpdateConfig config;
    std::string error;  // start of the log line after "설치 실패: "
  };
  const std::string url = server_->url() + "/a.tar.gz";
  const Case cases[] = {
      {"tampered archive", [&] { publish("0.2.0", tampered, signed_as(good, "0.2.0")); }, {}, "서명이 맞지 않음"},
      {"another key", [&] { publish("0.2.0", good, other_->sign(good)); }, {}, "다른 키로 서명됨"},
      {"no signature", [&] { publish("0.2.0", good, "untrusted comment: none\n"); }, {}, "서명 형식이 잘못됨"},
      {"truncated download",
       [&] { publish("0.2.0", good, signed_as(good, "0.2.0"), truncating.url()); },
       {},
       truncating.url() + ": "},
      {"hanging server",
       [&] {
         publish("0.2.0", good);
         // Rescripts only the archive route, so the manifest from the publish call above still
         // applies. The reply never comes, and the one-second total limit ends the download.
         server_->script("/a.tar.gz", {{.hang = true}});
       },
       {.archive_limits = {.max_bytes = 1 << 20, .total = 1s}},
       url + ": Timeout was reached"},
      {"too large",
       [&] { publish("0.2.0", good); },
       {.archive_limits = {.max_bytes = 100, .total = 10s}},
       url + ": 받은 파일이 너무 큼 (100 바이트 넘음)"},
      {"signed archive with an escaping path",
       [&] { publish("0.2.0", escaping); },
       {},
       "압축 풀기 실패: 압축 파일의 경로가 밖을 가리킴: corvalen/../../evil"},
      {"signed archive with a link that climbs out through another",
       [&] { publish("0.2.0", through_links); },
       {},
       "압축 풀기 실패: 압축 파일의 링크가 밖을 가리킴: corvalen-0.2.0/g"},
      {"signed archive whose program is a link to a program outside",
       [&] { publish("0.2.0", program_outside); },
       {},
       "압축 풀기 실패: 압축 파일의 링크가 밖을 가리킴: corvalen-0.2.0/g"},
      {"signed archive whose program is a link inside it",
       [&] { publish("0.2.0", program_linked); },
       {},
       "새 판에 실행 파일이 없음"},
      {"signed archive without the program",
       [&] { publish("0.2.0", testing::make_tar({{.path = "corvalen/README", .content = "x"}})); },
       {},
       "새 판에 실행 파일이 없음"},
  };
  // The log is cleared so that each case sees exactly its own two lines. Every case builds a fresh
  // service with that case's config.
  for (const Case& c : cases) {
    log_.clear();
    c.arrange();
    service(false, c.config).check_once(FirstRun::Yes);
    const auto lines = log();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[0], "새 판 0.2.0 발견") << c.name;
    EXPECT_TRUE(lines[1].starts_with("설치 실패: " + c.error)) << c.name << ": " << lines[1];
    expect_untouched(c.name);
    // Nothing written outside the destination may appear beside the temporary install folder.
    EXPECT_FALSE(stdfs::exists(dir_.path().parent_path() / "evil"));
  }
}

// An executable outside an install layout can still check, but locate fails, and install_update
// returns that same error.
TEST_F(UpdateServiceTest, ACopyOutsideAnInstallationChecksButDoesNotInstall) {
  const stdfs::path build_copy = dir_.path() / "build/src/app/corvalen";
  testing::write_text(build_copy, "");
  EXPECT_EQ(InstalledApp::locate(build_copy).error().text(), "설치본에서 실행 중이 아님: " + build_copy.string());
  // Built by hand rather than through service() so that locate_install points at the build copy.
  // Every other hook is a no-op.
  service_ = std::make_unique<UpdateService>(
      UpdateEnvironment{.config = {.manifest_url = server_->url() + "/update/latest.json",
                                   .public_key = key_->config_value(),
                                   .running_version = "0.1.8"},
                        .runtime = *runtime_,
                        .events = events_,
                        .recording_running = [] { return false; },
                        .processing_running = [] { return false; },
                        .with_recording_slot = [](const auto& step) { return step(false); },
                        .locate_install = [&] { return InstalledApp::locate(build_copy); },
                        .restart = [](const InstalledApp&, const std::string&) -> Result<void> { return {}; },
                        .log = [](std::string_view) {}});
  auto installed = service_->install_update();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text(), "설치본에서 실행 중이 아님: " + build_copy.string());
  expect_untouched("not installed");
}

// Only the absolute /usr/bin and /usr/lib paths count as system copies here. Bare "/usr", /opt, a
// home path that merely contains usr/bin, a relative path and the test install do not.
TEST_F(UpdateServiceTest, ASystemCopyNeitherChecksNorInstalls) {
  const std::vector<std::pair<stdfs::path, bool>> cases = {{"/usr/bin/corvalen", true},
                                                           {"/usr/lib/corvalen/corvalen", true},
                                                           {"/usr", false},
                                                           {"/opt/corvalen/corvalen", false},
                                                           {"/home/u/usr/bin/corvalen", false},
                                                           {"usr/bin/corvalen", false},
                                                           {executable_, false}};
  for (const auto& [path, system] : cases) EXPECT_EQ(is_system_copy(path), system) << path;

  publish("0.2.0", archive_);
  // The system_copy hook reports a package path, so start() logs that checking is off, never
  // requests the manifest, and leaves no pending update.
  service_ = std::make_unique<UpdateService>(
      UpdateEnvironment{.config = {.manifest_url = server_->url() + "/update/latest.json",
                                   .public_key = key_->config_value(),
                                   .running_version = "0.1.8"},
                        .runtime = *runtime_,
                        .events = events_,
                        .recording_running = [] { return false; },
                        .processing_running = [] { return false; },
                        .with_recording_slot = [](const auto& step) { return step(false); },
                        .locate_install = [this] { return InstalledApp::locate(executable_); },
                        .restart = [](const InstalledApp&, const std::string&) -> Result<void> { return {}; },
                        .system_copy = [] { return std::optional<stdfs::path>("/usr/bin/corvalen"); },
                        .log =
                            [this](std::string_view line) {
                              std::lock_guard lock(mutex_);
                              log_.emplace_back(line);
                            }});
  service_->start();
  EXPECT_EQ(log(), std::vector<std::string>{"업데이트 확인 끔: 시스템 패키지 설치본 /usr/bin/corvalen"});
  auto installed = service_->install_update();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text(), kSystemCopyUpdates);
  EXPECT_TRUE(server_->requests("/update/latest.json").empty());
  EXPECT_FALSE(service_->pending_update());
  expect_untouched("system copy");
}

// The manifest names the running version, so install_update succeeds without requesting the
// archive.
TEST_F(UpdateServiceTest, InstallUpdateWithNothingNewerDoesNothing) {
  publish("0.1.8", testing::release_archive("0.1.8"));
  auto installed = service().install_update();
  EXPECT_TRUE(installed) << installed.error().text();
  EXPECT_TRUE(server_->requests("/a.tar.gz").empty());
  expect_untouched("nothing newer");
}

TEST_F(UpdateServiceTest, ASecondInstallWaitsForTheFirstInsteadOfInstallingAgain) {
  // The download is held until the second call has been under way for 2 s,
  // time enough on a loaded machine to reach the first one's installation.
  std::atomic<bool> second_called = false;
  // Holds the download until the second call has begun, then two seconds more, so the second call
  // overlaps the first one's install.
  server_->handle("/a.tar.gz", [&](const fake::Request&) {
    (void)support::eventually([&] { return second_called.load(); }, 60s);
    std::this_thread::sleep_for(2s);
    return fake::Reply{.body = archive_};
  });
  UpdateService& updates = service();
  std::promise<void> downloading;
  std::once_flag once;
  // The observer fires when the download request arrives. call_once is needed because a promise's
  // value can be set only once.
  server_->observe([&](const fake::Request& request) {
    if (request.path == "/a.tar.gz") std::call_once(once, [&] { downloading.set_value(); });
  });

  auto first = runtime_->spawn([&] { return updates.install_update(); });
  downloading.get_future().wait();
  auto second = runtime_->spawn([&] {
    second_called = true;
    return updates.install_update();
  });

  // Both calls succeed, but only one download and one restart may happen: the second call waits
  // for the first instead of repeating its work.
  for (auto* install : {&first, &second}) {
    const Result<void> outcome = install->get().value();
    EXPECT_TRUE(outcome) << outcome.error().text();
  }
  EXPECT_EQ(server_->requests("/a.tar.gz").size(), 1u);
  EXPECT_EQ(restarts().size(), 1u);
  EXPECT_EQ(current(), "versions/0.2.0");
}

// The signature's trusted comment is compared with the manifest before any download. The refusal
// repeats on a second service, as on the next start of the app, and still nothing is downloaded.
TEST_F(UpdateServiceTest, WhatWasSignedForAnotherVersionOrPlatformIsRefusedWithoutADownload) {
  const std::string older = testing::release_archive("0.1.7");
  struct Case {
    const char* name;
    std::string archive;
    std::string signature;
    std::string comment;  // in the log line
  };
  const Case cases[] = {
      {"an older release replayed as 0.2.0", older, signed_as(older, "0.1.7"), "corvalen 0.1.7 " + this_platform()},
      {"another platform's release", archive_, signed_as(archive_, "0.2.0", "linux-aarch64"),
       "corvalen 0.2.0 linux-aarch64"},
      {"a comment without version", archive_, key_->sign(archive_), "corvalen release"},
  };
  for (const Case& c : cases) {
    log_.clear();
    publish("0.2.0", c.archive, c.signature);
    UpdateService& updates = service();
    updates.check_once(FirstRun::Yes);
    auto again = updates.install_update();
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(again.error().text(), "서명된 판이 다름: " + c.comment) << c.name;
    // The next start of the app finds the same manifest.
    service().check_once(FirstRun::Yes);
    EXPECT_EQ(log(), (std::vector<std::string>{"새 판 0.2.0 발견", "설치 실패: 서명된 판이 다름: " + c.comment,
                                               "새 판 0.2.0 발견", "설치 실패: 서명된 판이 다름: " + c.comment}))
        << c.name;
    EXPECT_TRUE(server_->requests("/a.tar.gz").empty()) << c.name;
    expect_untouched(c.name);
  }
}

// The unpacked program is run to ask its version before the swap. Its failure is remembered, so a
// later install_update returns the same error without downloading again.
TEST_F(UpdateServiceTest, AProgramThatCannotStartIsRefusedBeforeTheSwapAndNotDownloadedAgain) {
  // An ELF header for another machine (AArch64): the kernel refuses to run it.
  std::string foreign_elf(64, '\0');
  // Magic bytes, then 64-bit class, little-endian data and header version 1.
  foreign_elf.replace(0, 7,
                      "\x7f"
                      "ELF\x02\x01\x01");
  foreign_elf[16] = 2;       // executable
  foreign_elf[18] = '\xb7';  // e_machine 183
  const auto with_program = [](const std::string& program) {
    return testing::make_tar({{.path = "corvalen-0.2.0/", .type = AE_IFDIR, .mode = 0755},
                              {.path = "corvalen-0.2.0/corvalen", .content = program, .mode = 0755}});
  };
  struct Case {
    const char* name;
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {"another machine's program", foreign_elf, "새 판이 실행되지 않음: Exec format error"},
      {"a program that fails", "#!/bin/sh\necho 'libfoo.so.1: cannot open shared object file' >&2\nexit 127\n",
       "새 판이 실행되지 않음: 끝 상태 127: libfoo.so.1: cannot open shared object file"},
      {"a program of another version", "#!/bin/sh\necho 0.1.9\n", "새 판이 답한 판 번호가 다름: 0.1.9"},
      {"a program that never answers", "#!/bin/sh\nexec sleep 60\n", "새 판이 실행되지 않음: 1초 안에 답하지 않음"},
  };
  for (const Case& c : cases) {
    log_.clear();
    const std::string archive = with_program(c.program);
    publish("0.2.0", archive);
    server_->observe(nullptr);
    // The count is taken before each case, so the check and the retry together must add exactly
    // one download.
    const std::size_t downloads = server_->requests("/a.tar.gz").size();
    UpdateService& updates = service(false, {.version_timeout = std::chrono::seconds(1)});
    updates.check_once(FirstRun::Yes);
    const auto lines = log();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[1], "설치 실패: " + c.error) << c.name;
    auto again = updates.install_update();
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(again.error().text(), c.error) << c.name;
    EXPECT_EQ(server_->requests("/a.tar.gz").size(), downloads + 1) << c.name << ": downloaded once";
    expect_untouched(c.name);
  }
}

// The observer raises the work flag once the archive request arrives, after the check has decided
// to install. The service still unpacks the ready copy, but announces it instead of swapping, and
// keeps it as pending_update.
TEST_F(UpdateServiceTest, WorkStartedDuringTheDownloadPutsTheSwapOffAndTheReadyCopyIsNotDownloadedAgain) {
  struct Case {
    const char* name;
    std::atomic<bool>* flag;
    std::string refusal;
  };
  const Case cases[] = {{"a recording", &recording_, "녹음이 끝난 뒤 설치"},
                        {"a processing run", &processing_, "정리가 끝난 뒤 설치"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    const std::size_t events_before = events_.events().size();
    restarts_.clear();
    // The previous case swapped in 0.2.0, so the install is rebuilt at 0.1.8 before the next case.
    if (current() != "versions/0.1.8") {  // undo the previous case's installation
      stdfs::remove_all(dir_.path());
      executable_ = testing::make_install(dir_.path(), "0.1.8");
    }
    const std::size_t downloads = server_->requests("/a.tar.gz").size();
    server_->observe([&](const fake::Request& request) {
      if (request.path == "/a.tar.gz") *c.flag = true;
    });
    UpdateService& updates = service();
    updates.check_once(FirstRun::Yes);

    EXPECT_EQ(log(), std::vector<std::string>{"새 판 0.2.0 발견"});
    ASSERT_EQ(events_.events().size(), events_before + 1);
    EXPECT_EQ(events_.events().back().payload, json::Value("0.2.0"));
    EXPECT_EQ(updates.pending_update(), "0.2.0");
    EXPECT_EQ(current(), "versions/0.1.8");
    EXPECT_TRUE(restarts().empty());
    EXPECT_EQ(versions(), (std::vector<std::string>{"0.1.8", "0.2.0"})) << "ready, not current";
    EXPECT_EQ(updates.install_update().error().text(), c.refusal);

    // Once the work has ended, the banner's install swaps in the copy made before.
    *c.flag = false;
    auto installed = updates.install_update();
    EXPECT_TRUE(installed) << installed.error().text();
    EXPECT_EQ(current(), "versions/0.2.0");
    EXPECT_EQ(restarts(), std::vector<stdfs::path>{dir_.path() / "versions/0.2.0/corvalen"});
    EXPECT_EQ(server_->requests("/a.tar.gz").size(), downloads + 1);
    // The observer captures this case by reference, so it is removed before the next case installs
    // its own.
    server_->observe(nullptr);
  }
}

// take_back sets 0.2.0 aside as a version that failed to start, and the next check refuses it
// before downloading.
TEST_F(UpdateServiceTest, AVersionAlreadyCurrentOrThatDidNotStartIsNotDownloaded) {
  // 0.2.0 was swapped in, did not come up, and was taken back: set aside.
  service().check_once(FirstRun::Yes);
  const InstalledApp app = InstalledApp::locate(executable_).value();
  ASSERT_TRUE(app.take_back("0.2.0", "0.1.8"));
  EXPECT_EQ(current(), "versions/0.1.8");
  const std::size_t downloads = server_->requests("/a.tar.gz").size();
  log_.clear();
  service().check_once(FirstRun::Yes);
  EXPECT_EQ(log(), (std::vector<std::string>{"새 판 0.2.0 발견", "설치 실패: 켜지지 않았던 판: 0.2.0"}));

  // Another copy already made 0.2.0 current while this 0.1.8 ran.
  stdfs::remove_all(dir_.path() / "versions/.failed-0.2.0");
  testing::write_text(dir_.path() / "versions/0.2.0/corvalen", "#!/bin/sh\necho 0.2.0\n");
  stdfs::permissions(dir_.path() / "versions/0.2.0/corvalen", stdfs::perms::owner_exec, stdfs::perm_options::add);
  stdfs::remove(dir_.path() / "current");
  stdfs::create_directory_symlink("versions/0.2.0", dir_.path() / "current");
  log_.clear();
  service().check_once(FirstRun::Yes);
  EXPECT_EQ(log(), (std::vector<std::string>{"새 판 0.2.0 발견", "설치 실패: 이미 설치된 판: 0.2.0"}));
  // The count was taken after the first install, so neither refusal requested the archive.
  EXPECT_EQ(server_->requests("/a.tar.gz").size(), downloads);
}

// The swap has happened when the restart fails, so the service points `current` back to the
// running version and logs the failure after the install line.
TEST_F(UpdateServiceTest, ARestartThatCannotBeginPutsCurrentBack) {
  restart_outcome_ = fail("fork: Resource temporarily unavailable");
  service().check_once(FirstRun::Yes);
  EXPECT_EQ(log(), (std::vector<std::string>{"새 판 0.2.0 발견", "0.2.0 설치 완료, 다시 켬",
                                             "설치 실패: fork: Resource temporarily unavailable"}));
  EXPECT_EQ(current(), "versions/0.1.8");
}

// The hook deletes the old program inside the restart, so going back finds no program in 0.1.8.
// That failure is logged before the install failure, and `current` stays on 0.2.0.
TEST_F(UpdateServiceTest, ARestartThatCannotBeginAndNoWayBackIsLogged) {
  restart_outcome_ = fail("fork: Resource temporarily unavailable");
  // The running copy is gone by the time the restart fails: `current` cannot go back.
  on_restart_ = [this] { stdfs::remove(executable_); };
  service().check_once(FirstRun::Yes);
  EXPECT_EQ(log(), (std::vector<std::string>{"새 판 0.2.0 발견", "0.2.0 설치 완료, 다시 켬",
                                             "되돌리기 실패: 0.1.8: 새 판에 실행 파일이 없음",
                                             "설치 실패: fork: Resource temporarily unavailable"}));
  EXPECT_EQ(current(), "versions/0.2.0");
}

// With 0.1.8 published, every periodic check logs only the up-to-date line. The test waits up to
// 30 s for three lines, and requires all of them to match.
TEST_F(UpdateServiceTest, TheTaskChecksAgainEveryPeriod) {
  publish("0.1.8", testing::release_archive("0.1.8"));
  service().start();
  (void)support::eventually([&] { return log().size() >= 3; }, 30s);
  const auto lines = log();
  ASSERT_GE(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line, "최신 판 0.1.8");
}

}  // namespace
}  // namespace corvalen::update
