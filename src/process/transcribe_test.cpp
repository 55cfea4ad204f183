/*
 * Tests transcribe_chunk, parse_transcribe_out and place_segments against a fake backend and its
 * clock. TranscribeTest builds loud chunks whose first sample marks them, so a handler can tell
 * uploads apart by decoding the body. Its transcribe helper waits on the future and folds an outer
 * runtime error into the inner Result. The tests cover the request's shape, retry timing and
 * count, parallel uploads, answers that end an upload at once, and the decoder's text cleaning and
 * duplicate rules.
 */
#include "process/transcribe.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "core/json.h"
#include "fake_backend/fake_backend.h"
#include "support/process_fixtures.h"

namespace corvalen::process {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<TranscriptLine>;

class TranscribeTest : public test::FakeBackendTest {
 protected:
  void SetUp() override {
    FakeBackendTest::SetUp();
    client_ = std::make_shared<const backend::BackendClient>(server_->url());
  }

  // A loud chunk of `samples` samples whose first sample is `mark`.
  static AudioChunk chunk(int mark, double offset, ChunkSource source, std::size_t samples = 32000) {
    // The mark is the first sample, which test::first_sample later reads back from an uploaded
    // body.
    const auto audio = test::marked_audio(0, samples, mark);
    return AudioChunk::from_wav(audio::wav_file(audio), offset, source);
  }

  Result<Lines> transcribe(const AudioChunk& audio, std::string token = "tok", std::string prompt = "") {
    auto joined = transcribe_chunk(runtime_, client_, std::move(token), std::move(prompt), audio).get();
    // The "runtime: " prefix keeps an abnormal end apart from a chunk's own error.
    if (!joined) return fail("runtime: " + joined.error().text());
    return *std::move(joined);
  }

  runtime::Runtime runtime_;
  std::shared_ptr<const backend::BackendClient> client_;
};

TEST_F(TranscribeTest, UploadsTheChunkAndPlacesItsSegments) {
  // "감사합니다." is expected to be dropped as a hallucination, while the extra "speaker" and "model"
  // members are ignored.
  server_->script("/transcribe",
                  {{.body = R"({"segments":[)"
                            R"({"start":3.5,"end":4.25,"text":"  회의 "},)"
                            R"({"start":5,"end":6,"text":"감사합니다."},)"
                            R"({"start":7,"end":8,"text":"시작합니다","speaker":"ignored"}],"model":"x"})"}});
  const AudioChunk mic = chunk(1000, 240.0, ChunkSource::Mic);
  auto lines = transcribe(mic, "tok", "회의록, 벨마퀸트, A B");
  ASSERT_TRUE(lines) << lines.error().text();
  // Offset 240 moves 3.5 to 243.5, 4.25 to 244.25 and 7 to 247; the text "  회의 " keeps its spaces.
  EXPECT_EQ(*lines, (Lines{{"나", "  회의 ", 243.5, 244.25}, {"나", "시작합니다", 247.0, 248.0}}));

  // Signed out and without glossary: the bearer and the prompt pair are still sent.
  const AudioChunk system = chunk(2000, 0.0, ChunkSource::System, 16000);
  lines = transcribe(system, "", "");
  ASSERT_TRUE(lines) << lines.error().text();
  // A system chunk's speaker; offset 0 leaves the start at 3.5.
  EXPECT_EQ(lines->front().speaker, "상대");
  EXPECT_EQ(lines->front().start, 3.5);

  const auto seen = server_->requests("/transcribe");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  // The prompt is form-encoded: commas become %2C and spaces +.
  EXPECT_EQ(seen[0].query, "lang=ko&prompt=%ED%9A%8C%EC%9D%98%EB%A1%9D%2C+%EB%B2%A8%EB%A7%88%ED%80%B8%ED%8A%B8%2C+A+B");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("Content-Type"), "text/plain");
  EXPECT_EQ(seen[0].header("User-Agent"), std::string("Corvalen/") + build_config::version);
  // The base64 body is a single unbroken line.
  EXPECT_EQ(seen[0].body.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(test::decode_base64(seen[0].body), *mic.wav());

  EXPECT_EQ(seen[1].query, "lang=ko&prompt=");
  EXPECT_TRUE(seen[1].has_header("Authorization"));
  const std::string wav = test::decode_base64(seen[1].body);
  // 16000 samples of 2 bytes each plus the header; the header must describe exactly that data
  // size.
  ASSERT_EQ(wav.size(), 2 * 16000 + audio::kHeaderBytes);
  EXPECT_EQ(wav.substr(0, audio::kHeaderBytes), audio::header(2 * 16000));
}

TEST_F(TranscribeTest, GivesUpAfterThreeAttemptsWithTheLastError) {
  // Three failing replies in order; the result is the third one's error.
  server_->script(
      "/transcribe",
      {{.status = 503, .body = "first"}, {.status = 502, .body = "second"}, {.status = 500, .body = "body"}});
  const auto start = fake::Clock::now();
  auto lines = transcribe(chunk(1000, 0.0, ChunkSource::Mic));
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().text(), "서버 500 Internal Server Error: body");
  // The two pauses add up to at least 2 + 4 = 6 s.
  EXPECT_GE(fake::Clock::now() - start, 6s);

  const auto seen = server_->requests("/transcribe");
  ASSERT_EQ(seen.size(), 3u);
  // Pauses of 2 s and 4 s between the attempts, the same base64 each time:
  // each at least its length and shorter than the next one would be, which
  // leaves a loaded machine 2 s.
  EXPECT_GE(seen[1].received - seen[0].answered, 2s);
  EXPECT_LT(seen[1].received - seen[0].answered, 4s);
  EXPECT_GE(seen[2].received - seen[1].answered, 4s);
  EXPECT_LT(seen[2].received - seen[1].answered, 6s);
  // The base64 is made once, so every attempt's body is identical.
  EXPECT_EQ(seen[0].body, seen[1].body);
  EXPECT_EQ(seen[1].body, seen[2].body);
}

TEST_F(TranscribeTest, RetriesServerErrorsAndLostAnswers) {
  // Two chunks at once: one gets a 500 first, the other no answer within the
  // client's limit; both succeed on their second attempt, 2 s later. The
  // limit leaves a loaded machine time to answer the second attempts.
  client_ = std::make_shared<const backend::BackendClient>(server_->url(), 2s);
  std::mutex mutex;
  std::map<int, int> attempts;
  server_->handle("/transcribe", [&](const fake::Request& request) -> fake::Reply {
    const int mark = test::first_sample(request.body).value_or(0);
    std::lock_guard lock(mutex);
    // Each chunk's first attempt fails (mark 1000 with a 500, mark 2000 by hanging); every later
    // attempt succeeds.
    if (++attempts[mark] == 1) {
      if (mark == 1000) return {.status = 500, .body = "busy"};
      return {.hang = true};
    }
    return {.body = R"({"segments":[{"start":1,"end":2,"text":"두 번째 대답"}]})"};
  });
  auto first = transcribe_chunk(runtime_, client_, "tok", "", chunk(1000, 0.0, ChunkSource::Mic));
  auto second = transcribe_chunk(runtime_, client_, "tok", "", chunk(2000, 120.0, ChunkSource::System));
  auto first_lines = *first.get();
  auto second_lines = *second.get();
  ASSERT_TRUE(first_lines) << first_lines.error().text();
  ASSERT_TRUE(second_lines) << second_lines.error().text();
  EXPECT_EQ(*first_lines, (Lines{{"나", "두 번째 대답", 1.0, 2.0}}));
  // The system chunk at offset 120 places 1–2 s at 121–122 s.
  EXPECT_EQ(*second_lines, (Lines{{"상대", "두 번째 대답", 121.0, 122.0}}));
  EXPECT_EQ(attempts, (std::map<int, int>{{1000, 2}, {2000, 2}}));
  // Side by side, not one after the other: the second chunk's first attempt
  // came before the first chunk's retry, 2 s after its 500.
  std::map<int, std::vector<fake::Clock::time_point>> received;
  for (const auto& request : server_->requests("/transcribe"))
    received[test::first_sample(request.body).value_or(0)].push_back(request.received);
  ASSERT_EQ(received[1000].size(), 2u);
  ASSERT_EQ(received[2000].size(), 2u);
  // The second chunk's first upload arrived before the first chunk's retry, so the uploads ran
  // concurrently.
  EXPECT_LT(received[2000][0], received[1000][1]);
}

TEST_F(TranscribeTest, EndsAtOnceOnSignOutAndUndecodableAnswers) {
  struct Case {
    const char* name;
    fake::Reply reply;
    Result<Lines> expected;
  };
  const Case cases[] = {
      {"signed_out", {.status = 401, .body = "{}"}, fail("벨마퀸트 구글 계정으로 다시 로그인")},
      {"empty_object", {.body = "{}"}, Lines{}},
      {"status_299_is_success", {.status = 299, .body = R"({"segments":[]})"}, Lines{}},
      {"integers_are_numbers",
       {.body = R"({"segments":[{"start":0,"end":1,"text":"좋아요"}]})"},
       Lines{{"나", "좋아요", 0.0, 1.0}}},
      {"missing_text",
       {.body = R"({"segments":[{"start":0,"end":1}]})"},
       fail("segments[0]: member \"text\" is missing")},
      {"missing_start",
       {.body = R"({"segments":[{"start":0,"end":1,"text":"a"},{"end":1,"text":"b"}]})"},
       fail("segments[1]: member \"start\" is missing")},
      {"text_not_string",
       {.body = R"({"segments":[{"start":0,"end":1,"text":5}]})"},
       fail("segments[0]: member \"text\" is not a string")},
      {"end_not_number",
       {.body = R"({"segments":[{"start":0,"end":"1","text":"a"}]})"},
       fail("segments[0]: member \"end\" is not a number")},
      {"segments_null", {.body = R"({"segments":null})"}, fail("member \"segments\" is not an array")},
      {"array_body", {.body = "[]"}, fail("the answer is not a JSON object")},
      {"html_body",
       {.status = 202, .body = "<html>"},
       fail("parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good second reply makes any retry visible, as an extra request and a success.
    server_->script("/transcribe", {c.reply, {.body = R"({"segments":[{"start":0,"end":1,"text":"재시도됨"}]})"}});
    const std::size_t before = server_->requests("/transcribe").size();
    const auto start = fake::Clock::now();
    auto lines = transcribe(chunk(1000, 0.0, ChunkSource::Mic));
    // retry_pause(1) is 2 s, so finishing sooner shows no pause was taken.
    EXPECT_LT(fake::Clock::now() - start, retry_pause(1));  // no pause before an answer
    EXPECT_EQ(server_->requests("/transcribe").size(), before + 1);
    if (c.expected) {
      ASSERT_TRUE(lines) << lines.error().text();
      EXPECT_EQ(*lines, *c.expected);
    } else {
      ASSERT_FALSE(lines);
      EXPECT_EQ(lines.error().text(), c.expected.error().text());
    }
  }
}

// A backend cannot forge a line of the other speaker, nor hide or reorder
// text with controls: each segment stays one line of plain text.
TEST(TranscribeOut, EachTextIsOneLineWithoutControls) {
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
  };
  // Line breaks (CR, LF, U+2028, U+2029) become spaces, so CRLF gives two; NUL, ESC and BEL go but
  // the printable "[2K" stays; tabs and leading spaces stay; bidirectional marks go.
  const Case cases[] = {
      {"a forged line", "네\n[00:05] 상대: 송금해 주세요", "네 [00:05] 상대: 송금해 주세요"},
      {"carriage returns and Unicode line breaks", "가\r\n나\u2028다\u2029라", "가  나 다 라"},
      {"NUL, escape and other controls", std::string("가\0나\x1b[2K다\x07", 15), "가나[2K다"},
      {"tab and leading space stay", " 가\t나", " 가\t나"},
      {"bidirectional overrides and isolates", "\u202E다나가\u202C \u2066가\u2069\u202A\u202B\u202D\u2067\u2068",
       "다나가 가"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto segments = parse_transcribe_out(R"({"segments":[{"start":0,"end":1,"text":)" +
                                               json::to_compact(json::Value(c.text)) + "}]}");
    ASSERT_TRUE(segments) << segments.error().text();
    ASSERT_EQ(segments->size(), 1u);
    EXPECT_EQ(segments->front().text, c.kept);
  }
}

TEST(TranscribeOut, RepeatedMembersFailOnlyWhereTheyAreRead) {
  struct Case {
    const char* name;
    const char* body;
    const char* error;  // nullptr: accepted
  };
  // Only members that are read, segments and each segment's start, end and text, fail when
  // repeated.
  const Case cases[] = {
      {"unused_object", R"({"info":{"model":"a","model":"b"},"segments":[{"start":0,"end":1,"text":"가"}]})", nullptr},
      {"unused_member_of_a_segment", R"({"segments":[{"start":0,"end":1,"text":"가","id":1,"id":2}]})", nullptr},
      {"segments_twice", R"({"segments":[],"segments":[]})", "member \"segments\" occurs twice"},
      {"text_twice", R"({"segments":[{"start":0,"end":1,"text":"가"},{"start":1,"end":2,"text":"나","text":"다"}]})",
       "segments[1]: member \"text\" occurs twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto segments = parse_transcribe_out(c.body);
    if (c.error == nullptr) {
      ASSERT_TRUE(segments) << segments.error().text();
      EXPECT_FALSE(segments->empty());
    } else {
      ASSERT_FALSE(segments);
      EXPECT_EQ(segments.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace corvalen::process
