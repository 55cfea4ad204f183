/*
 * Drives login, get_account and logout end to end against a scripted HTTP server. The recording
 * opener's callback plays the browser: it reads the redirect URI and state from the authorisation
 * URL, then sends the chosen redirect to the loopback listener from its own thread. Each test
 * starts with kBefore saved, so expect_settings_untouched can compare both the loaded settings and
 * the raw settings file afterwards. Browser threads are collected under mutex_ and joined in
 * TearDown, or earlier when a test reads browser_saw_.
 */
#include "signin/login.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "account/settings.h"
#include "core/fs.h"
#include "core/json.h"
#include "fake_backend/fake_backend.h"
#include "fake_backend/fake_backend_test.h"
#include "signin/pkce.h"
#include "signin/redirect.h"
#include "support/memory_keyring.h"
#include "support/raw_http.h"
#include "support/recording_opener.h"
#include "support/temp_home.h"

namespace corvalen::signin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOrigin = "https://accounts.example";
// There is an e-mail but no token, so any write by a failed attempt changes what
// expect_settings_untouched compares. The glossary is there to show that signing in keeps it.
const account::Settings kBefore{.token = "", .email = "old@example.org", .glossary = "홍길동 팀장"};

// The real sign-in against the fake backend, with the browser replaced by a
// stand-in that answers the authorisation URL with a chosen redirect.
class LoginTest : public fake::FakeBackendTest {
 protected:
  void SetUp() override {
    FakeBackendTest::SetUp();
    ASSERT_TRUE(account::save_settings(keyring_, kBefore));
    // The file's bytes right after the baseline save; tests compare against them to prove that
    // nothing rewrote the file.
    file_before_ = *fs::read_file(account::settings_path());
    // Every URL login asks the opener to open is followed by browse, as a browser would follow it.
    opener_.on_open([this](const std::string& url) { browse(url); });
  }

  void TearDown() override { join_browsers(); }

  // The list is swapped out under the lock and joined outside it. Each browser thread takes mutex_
  // itself to store its page, so joining while holding the lock could deadlock.
  void join_browsers() {
    std::vector<std::thread> browsers;
    {
      std::lock_guard lock(mutex_);
      browsers.swap(browsers_);
    }
    for (auto& thread : browsers) thread.join();
  }

  // Tests that need quick failures pass shorter ListenerTimes. raise_window only counts its calls,
  // which lets the tests check that only a successful sign-in raises the window.
  SigninContext context(ListenerTimes times = {}) {
    return {.keyring = keyring_,
            .opener = opener_,
            .runtime = runtime_,
            .backend_url = server_->url(),
            .google_auth_url = kOrigin,
            .google_client_id = "client.apps",
            .workspace_domain = "example.org",
            .raise_window = [this] { ++raised_; },
            .listener_times = times};
  }

  // What the browser sends back after the account chooser; "{state}" is
  // replaced with the state of the URL it was given. Empty: no redirect.
  void redirect_with(std::string query) { redirect_query_ = std::move(query); }

  void browse(const std::string& url) {
    // Recovers the redirect URI and state that login put into the authorisation URL's query.
    const std::string query = url.substr(url.find('?') + 1);
    const std::string redirect_uri = fake::query_param(query, "redirect_uri");
    std::string answer = redirect_query_;
    // With an empty query the browser never comes back, which is how the timeout cases let the
    // listener reach its deadline.
    if (answer.empty()) return;
    if (const auto mark = answer.find("{state}"); mark != std::string::npos) {
      // 7 is the length of "{state}"; only its first occurrence is replaced.
      answer.replace(mark, 7, fake::query_param(query, "state"));
    }
    const auto port = static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(redirect_uri.rfind(':') + 1)));
    std::lock_guard lock(mutex_);
    // The GET runs on its own thread because login is still blocked waiting for the redirect on
    // this one. port and answer are captured by value, so a later redirect_with does not affect a
    // request already queued.
    browsers_.emplace_back([this, port, answer] {
      const std::string page = test::get(port, "/?" + answer);
      std::lock_guard page_lock(mutex_);
      // Written under the lock because the test body reads it after join_browsers.
      browser_saw_ = page;
    });
  }

  void expect_settings_untouched() {
    EXPECT_EQ(account::load_settings(keyring_), kBefore);
    EXPECT_EQ(fs::read_file(account::settings_path()).value_or(""), file_before_);
    EXPECT_EQ(raised_, 0);
  }

  platform::TempHome home_;
  runtime::Runtime runtime_;
  platform::MemoryKeyring keyring_;
  platform::RecordingOpener opener_;
  std::string file_before_;
  // The default redirect carries %2F, %2B and a literal '+' plus this attempt's state; the success
  // test expects the code to arrive at the backend as 4/0Ab+c+d.
  std::string redirect_query_ = "code=4%2F0Ab%2Bc+d&state={state}";
  std::atomic<int> raised_{0};
  std::mutex mutex_;
  std::vector<std::thread> browsers_;
  std::string browser_saw_;
};

TEST_F(LoginTest, SignsInThroughTheBrowserAndTheBackend) {
  // The members come in a different order and include an extra one, which decode_login accepts.
  server_->script("/auth/google", {{.body = R"({"email":"kim@example.org","token":"tok-1","extra":1})"}});
  auto email = login(context());
  ASSERT_TRUE(email) << email.error().text();
  EXPECT_EQ(*email, "kim@example.org");

  const auto opened = opener_.opened();
  ASSERT_EQ(opened.size(), 1u);
  const std::string query = opened[0].substr(opened[0].find('?') + 1);
  const std::string redirect_uri = fake::query_param(query, "redirect_uri");
  const std::string state = fake::query_param(query, "state");
  EXPECT_TRUE(redirect_uri.starts_with("http://127.0.0.1:")) << redirect_uri;
  // The state in the URL has the fixed length of random_unreserved(kStateLength).
  EXPECT_EQ(state.size(), kStateLength);

  const auto exchanges = server_->requests("/auth/google");
  ASSERT_EQ(exchanges.size(), 1u);
  // The exchange carries no bearer token; only the code, the verifier and the redirect URI are
  // sent.
  EXPECT_FALSE(exchanges[0].has_header("Authorization"));
  EXPECT_EQ(exchanges[0].header("Content-Type"), "application/json");
  const auto sent = json::parse_strict(exchanges[0].body);
  ASSERT_TRUE(sent);
  const std::string verifier = sent->value("verifier", "");
  EXPECT_EQ(verifier.size(), kVerifierLength);
  // The code decoded, its "+" unchanged; the verifier matches the challenge; members in order.
  EXPECT_EQ(exchanges[0].body, json::to_compact(json::Value{
                                   {"code", "4/0Ab+c+d"}, {"verifier", verifier}, {"redirect_uri", redirect_uri}}));
  // The expected URL is rebuilt from the verifier the backend received, which ties the challenge
  // in the opened URL to the verifier that was sent.
  EXPECT_EQ(opened[0],
            authorization_url(kOrigin, "client.apps", redirect_uri, code_challenge(verifier), state, "example.org"));

  EXPECT_EQ(account::load_settings(keyring_),
            (account::Settings{.token = "tok-1", .email = "kim@example.org", .glossary = "홍길동 팀장"}));
  // The file's token stays empty while load_settings returns tok-1, so the token comes back
  // through the keyring and not through the file.
  EXPECT_EQ(*fs::read_file(account::settings_path()),
            R"({"token":"","email":"kim@example.org","glossary":"홍길동 팀장"})");
  EXPECT_EQ(raised_, 1);
  // Joining first guarantees that the browser thread has stored the page the listener answered.
  join_browsers();
  EXPECT_EQ(browser_saw_, page_answer(Page::Success));
}

TEST_F(LoginTest, EveryFailureGivesItsTextAndLeavesTheSettingsAlone) {
  struct Case {
    const char* name;
    std::string redirect;
    std::vector<fake::Reply> exchange;
    std::string text;  // a prefix for texts of the HTTP client
  };
  // Every case runs against the same fixture state. The first three end before the exchange; the
  // others reach /auth/google and fail on its reply.
  const Case cases[] = {
      {"no redirect before the deadline", "", {}, std::string(kLoginTimedOut)},
      // Not this sign-in's redirect: answered 404, the wait runs out.
      {"wrong state", "code=c&state=wrong", {}, std::string(kLoginTimedOut)},
      {"user cancelled", "error=access_denied&state={state}", {}, std::string(kLoginCancelled)},
      {"refused with a reason",
       "code=c&state={state}",
       {{.status = 403, .body = R"({"error":"벨마퀸트 계정이 아님"})"}},
       "벨마퀸트 계정이 아님"},
      {"refused with an HTML page",
       "code=c&state={state}",
       {{.status = 500, .body = "<html>oops</html>", .content_type = "text/html"}},
       std::string(kLoginFailed)},
      {"refused with a null error",
       "code=c&state={state}",
       {{.status = 401, .body = R"({"error":null})"}},
       std::string(kLoginFailed)},
      {"answer without e-mail",
       "code=c&state={state}",
       {{.body = R"({"token":"tok-secret"})"}},
       "member \"email\" is missing"},
      {"token named twice",
       "code=c&state={state}",
       {{.body = R"({"token":"tok-secret","token":"tok-secret2","email":"e@example.org","extra":1,"extra":2})"}},
       "member \"token\" occurs twice"},
      {"answer cut short",
       "code=c&state={state}",
       {{.body = R"({"token":"tok-secret)"}},
       "parse error at line 1, column 21: syntax error while parsing value - invalid string: missing closing quote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    redirect_with(c.redirect);
    server_->script("/auth/google", c.exchange);
    const std::size_t exchanges_before = server_->requests("/auth/google").size();
    // A 300 ms deadline keeps the timeout cases short.
    auto result = login(context({.deadline = 300ms, .idle_poll = 20ms, .read_limit = 1s}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.text);
    // Several bodies contain tok-secret, so an error that quoted its body, including the cut-short
    // parse error, would fail here.
    EXPECT_EQ(result.error().text().find("tok-secret"), std::string::npos);
    expect_settings_untouched();
    // Cases that end before the exchange must not reach /auth/google. The count taken before the
    // attempt is needed because the server keeps the requests of earlier cases.
    if (c.exchange.empty()) {
      EXPECT_EQ(server_->requests("/auth/google").size(), exchanges_before);
    }
  }
}

TEST_F(LoginTest, OutsideFailuresPassTheirTextsThrough) {
  opener_.fail_with("No application is registered as handling this file");
  auto result = login(context());
  ASSERT_FALSE(result);
  // With no show_address, the opener's text reaches the caller behind a fixed prefix.
  EXPECT_EQ(result.error().text(), "브라우저를 열 수 없음: No application is registered as handling this file");
  expect_settings_untouched();

  platform::RecordingOpener browser;
  browser.on_open([this](const std::string& url) { browse(url); });
  const SigninContext base = context();
  // This opener does browse instead of failing, so the attempt gets past the browser and fails
  // only when it calls the stopped backend. raise_window is left empty.
  const SigninContext unreachable{.keyring = keyring_,
                                  .opener = browser,
                                  .runtime = runtime_,
                                  .backend_url = base.backend_url,
                                  .google_auth_url = kOrigin,
                                  .google_client_id = "client.apps",
                                  .workspace_domain = "example.org",
                                  .raise_window = {}};
  server_->stop();
  result = login(unreachable);
  ASSERT_FALSE(result);
  // Only a prefix is checked, because the HTTP client's text may go on with details.
  EXPECT_TRUE(result.error().text().starts_with("Couldn't connect to server")) << result.error().text();
  expect_settings_untouched();
}

// Without a browser the user is shown the address and opens it by hand: the
// attempt waits for that redirect as for the browser's.
TEST_F(LoginTest, WithoutABrowserTheAddressShownByHandFinishesTheSignIn) {
  opener_.fail_with("Operation not supported");
  server_->script("/auth/google", {{.body = R"({"email":"kim@example.org","token":"tok-1"})"}});
  SigninContext by_hand = context();
  std::vector<std::pair<std::string, std::string>> shown;
  // Plays the user who opens the shown address by hand; it is the same browse the opener would
  // have triggered.
  by_hand.show_address = [&](const std::string& address, const std::string& why) {
    shown.emplace_back(address, why);
    browse(address);
  };
  auto email = login(by_hand);
  ASSERT_TRUE(email) << email.error().text();
  EXPECT_EQ(*email, "kim@example.org");
  ASSERT_EQ(shown.size(), 1u);
  // The address shown is the same URL the failed opener was asked to open.
  EXPECT_EQ(shown[0].first, opener_.opened().at(0));
  EXPECT_EQ(shown[0].second, "Operation not supported");
  EXPECT_EQ(account::load_settings(keyring_).token, "tok-1");
  join_browsers();
  EXPECT_EQ(browser_saw_, page_answer(Page::Success));
}

TEST_F(LoginTest, ABuildThatCannotSignInRefusesBeforeOpeningTheBrowser) {
  SigninContext unconfigured = context();
  // Everything else stays valid, so this flag alone makes login refuse.
  unconfigured.configured = false;
  auto result = login(unconfigured);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "로그인 설정이 없는 빌드");
  EXPECT_TRUE(opener_.opened().empty());
  // Not even /check or /auth/google is called when the flag is off.
  EXPECT_TRUE(server_->requests().empty());
  expect_settings_untouched();
}

TEST_F(LoginTest, ASaveFailureEndsTheAttemptWithItsText) {
  server_->script("/auth/google", {{.body = R"({"token":"tok-1","email":"kim@example.org"})"}});
  // The exchange succeeds, but saving its token fails; the save error's text is what login
  // returns.
  keyring_.make_unavailable("키링이 잠김");
  auto result = login(context());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "키링이 잠김");
  EXPECT_EQ(fs::read_file(account::settings_path()).value_or(""), file_before_);
  EXPECT_EQ(raised_, 0);
}

using AccountTest = LoginTest;

// With no token, get_account answers "" without calling the server. logout then clears the token
// and the e-mail and keeps the glossary.
TEST_F(AccountTest, WithoutATokenNobodyIsAskedAndSignOutKeepsTheGlossary) {
  EXPECT_EQ(get_account(context()), "");
  EXPECT_TRUE(server_->requests().empty());

  ASSERT_TRUE(account::save_settings(keyring_, {.token = "tok", .email = "kim@example.org", .glossary = "용어"}));
  ASSERT_TRUE(logout(keyring_));
  EXPECT_EQ(account::load_settings(keyring_), (account::Settings{.token = "", .email = "", .glossary = "용어"}));
  // After logout the keyring holds no entry at all.
  EXPECT_EQ(keyring_.lookup().value(), std::nullopt);
}

// Each case saves the signed-in settings again, since the 401 case clears the token.
TEST_F(AccountTest, OnlyA401ForgetsTheTokenAndTheEmailStays) {
  const account::Settings signed_in{.token = "tok", .email = "kim@example.org", .glossary = "용어"};
  struct Case {
    const char* name;
    std::vector<fake::Reply> check;
    std::string answer;
    std::string token_after;
  };
  const Case cases[] = {
      {"accepted", {{.status = 200, .body = "{}"}}, "kim@example.org", "tok"},
      {"server error", {{.status = 500}}, "kim@example.org", "tok"},
      {"forbidden", {{.status = 403}}, "kim@example.org", "tok"},
      {"void token", {{.status = 401}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(account::save_settings(keyring_, signed_in));
    server_->script("/check", c.check);
    EXPECT_EQ(get_account(context()), c.answer);
    const auto after = account::load_settings(keyring_);
    EXPECT_EQ(after.token, c.token_after);
    EXPECT_EQ(after.email, "kim@example.org");
    EXPECT_EQ(after.glossary, "용어");
    const auto checks = server_->requests("/check");
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks.back().method, "POST");
    // Every check is a POST that carries the stored token as a bearer token.
    EXPECT_EQ(checks.back().header("Authorization"), "Bearer tok");
  }

  // Offline: the stored e-mail, the token kept.
  ASSERT_TRUE(account::save_settings(keyring_, signed_in));
  // When the server cannot be reached, get_account keeps both the token and the e-mail.
  server_->stop();
  EXPECT_EQ(get_account(context()), "kim@example.org");
  EXPECT_EQ(account::load_settings(keyring_), signed_in);
}

}  // namespace
}  // namespace corvalen::signin
