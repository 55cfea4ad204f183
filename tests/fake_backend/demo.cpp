/*
 * Builds the canned answers of the demo server. demo_script maps four paths to one fixed reply
 * each, with the minutes wrapped as JSON through json::to_compact. demo_transcriber returns a
 * handler that alternates between two fixed segment sets, using one counter shared by every copy
 * of that handler.
 */
#include "fake_backend/demo.h"

#include <atomic>
#include <memory>

#include "core/json.h"

namespace corvalen::fake {

namespace {

constexpr char kMinutes[] = R"(# 데모 회의

> 데모 서버의 고정 답변입니다. 실제로 들은 내용이 아닙니다.

## 요약
- 겨울 캠프 준비 상황을 점검했습니다.
- 포스터 시안과 인쇄 일정을 맞추기로 했습니다.

## 결정 사항
- 포스터는 두 가지 시안 중 하나로 정합니다.

## 할 일
- [ ] 겨울 캠프 포스터 시안 — 나 · 수요일
- [ ] 인쇄소 견적 세 곳 비교
)";

// The two sets' times interleave (0.5–3.0 and 6.0–9.0 here, 3.2–5.8 and 9.5–12.0 in the other), so
// the segments never overlap.
constexpr char kFirstSpeaker[] = R"({"segments":[{"start":0.5,"end":3.0,"text":"(데모) 오늘 회의를 시작하겠습니다."},)"
                                 R"({"start":6.0,"end":9.0,"text":"(데모) 포스터 시안은 수요일까지 준비할게요."}]})";
constexpr char kSecondSpeaker[] =
    R"({"segments":[{"start":3.2,"end":5.8,"text":"(데모) 네, 겨울 캠프 일정부터 볼까요?"},)"
    R"({"start":9.5,"end":12.0,"text":"(데모) 인쇄소 견적도 같이 비교해 주세요."}]})";

}  // namespace

std::map<std::string, std::vector<Reply>> demo_script() {
  return {
      {"/check", {{.status = 200, .body = "{}"}}},
      {"/auth/google", {{.status = 200, .body = R"({"token":"demo-token","email":"demo@example.org"})"}}},
      {"/glossary",
       {{.status = 200, .body = "벨마퀸트\n겨울 캠프\n포스터 시안", .content_type = "text/plain; charset=utf-8"}}},
      {"/summarize", {{.status = 200, .body = json::to_compact(json::Value{{"markdown", kMinutes}})}}},
  };
}

std::function<Reply(const Request&)> demo_transcriber() {
  // Held through a shared_ptr so that every copy of the returned std::function advances the same
  // count.
  auto turn = std::make_shared<std::atomic<unsigned>>(0);
  return [turn](const Request&) {
    // fetch_add returns the old count, so calls 0, 1, 2 get the first, second and first set again.
    // It is atomic because several server threads can call it at once.
    return Reply{.status = 200, .body = turn->fetch_add(1) % 2 == 0 ? kFirstSpeaker : kSecondSpeaker};
  };
}

}  // namespace corvalen::fake
