// Search over a generated library of 1,000 one-hour meetings: the first query
// (which reads and folds every meeting), the memory the index keeps, and the
// answer time of later queries at the 95th percentile.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/unicode.h"
#include "platform/paths.h"
#include "search/index.h"
#include "store/meta.h"

namespace corvalen::search {
namespace {

namespace stdfs = std::filesystem;

constexpr int kMeetings = 1000;

// Words of office meetings; particles follow the noun's last syllable as in
// real Korean, so that words occur inside longer ones as they do in speech.
constexpr std::array kNouns = {
    "회의",   "일정",     "예산",    "프로젝트", "보고서", "고객",     "담당자", "자료",   "문서", "계약",   "견적",
    "출시",   "마감",     "검토",    "결과",     "방향",   "의견",     "문제",   "방안",   "개발", "디자인", "테스트",
    "배포",   "서버",     "데이터",  "분석",     "매출",   "비용",     "인력",   "채용",   "교육", "행사",   "준비",
    "발표",   "회의실",   "팀장님",  "부장님",   "대표님", "팀원",     "협력사", "거래처", "공급", "물류",   "재고",
    "품질",   "불량",     "개선",    "요청",     "답변",   "메일",     "전화",   "미팅",   "분기", "목표",   "실적",
    "성과",   "평가",     "기준",    "조건",     "범위",   "우선순위", "리스크", "변경",   "승인", "결재",   "예산안",
    "제안서", "기획안",   "초안",    "수정",     "피드백", "공유",     "상황",   "현황",   "이슈", "일정표", "시간",
    "오전",   "오후",     "월요일",  "화요일",   "수요일", "목요일",   "금요일", "사용자", "화면", "기능",   "버그",
    "앱",     "홈페이지", "홍보",    "마케팅",   "캠페인", "광고",     "예약",   "참석자", "안건", "회의록", "결론",
    "계획",   "다음 주",  "이번 주", "지난주",   "내일",   "오늘",     "연말",   "본사",   "지사", "API",    "Zoom",
    "Slack",  "KPI",      "PDF",     "Excel",    "iOS",    "QA"};
constexpr std::array kWithFinal = {"은", "이", "을", "으로", "과", "에", "에서", "도", "까지", "부터", "의", ""};
constexpr std::array kWithoutFinal = {"는", "가", "를", "로", "와", "에", "에서", "도", "까지", "부터", "의", ""};
constexpr std::array kEndings = {"확인해 주세요",     "진행하겠습니다",     "정리해서 공유드릴게요",
                                 "검토해 보겠습니다", "필요할 것 같아요",   "어떻게 생각하세요",
                                 "맞습니다",          "좋습니다",           "다시 논의하죠",
                                 "준비해야 합니다",   "늦어질 것 같습니다", "말씀드렸던 부분이요",
                                 "문제가 없을까요",   "일단 그렇게 하죠",   "조금 더 봐야 해요",
                                 "바로 반영할게요",   "이미 끝났습니다",    "다음에 이야기하죠",
                                 "제가 맡겠습니다",   "괜찮을 것 같습니다", "공유해 주시겠어요",
                                 "확정됐습니다",      "아직 안 나왔어요",   "오늘 중으로 드릴게요"};
constexpr std::array kOpeners = {"네",     "그러면", "아",   "음",   "그래서", "근데",   "일단", "혹시",
                                 "저희가", "그",     "이제", "제가", "아마",   "그리고", "사실"};

bool has_final(std::string_view word) {
  char32_t last = 0;
  for (std::size_t pos = 0; pos < word.size();) last = unicode::decode_next(word, pos);
  if (last >= 0xAC00 && last <= 0xD7A3) return (last - 0xAC00) % 28 != 0;
  return false;
}

class Speech {
 public:
  explicit Speech(unsigned seed) : random_(seed) {}

  std::string sentence() {
    std::string out;
    if (pick(3) == 0) out += std::string(kOpeners[pick(kOpeners.size())]) + " ";
    for (int n = 1 + static_cast<int>(pick(3)); n > 0; --n) {
      const std::string_view noun = kNouns[pick(kNouns.size())];
      const auto& particles = has_final(noun) ? kWithFinal : kWithoutFinal;
      out += fmt::format("{}{} ", noun, particles[pick(particles.size())]);
    }
    return out + kEndings[pick(kEndings.size())];
  }
  std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

 private:
  std::mt19937 random_;
};

std::string clock(int seconds) { return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60); }

// 600 to 900 lines over an hour, about three quarters of a megabyte of
// transcripts per ten meetings; a few meetings mention rarer things.
void write_meeting(const stdfs::path& base, int number) {
  Speech speech(static_cast<unsigned>(number) + 1);
  const std::string id = fmt::format("2026-{:02}-{:02} {:02}00 {}", 1 + number % 12, 1 + number % 28, 9 + number % 9,
                                     kNouns[number % kNouns.size()]);
  const std::string title =
      fmt::format("{} {} 회의", kNouns[(number * 7) % kNouns.size()], kNouns[(number * 13) % kNouns.size()]);
  const store::Meta meta{
      id,   title,  fmt::format("2026-{:02}-{:02}T{:02}:00:00+09:00", 1 + number % 12, 1 + number % 28, 9 + number % 9),
      3600, "done", "",
      "",   {}};
  const auto folder = base / id;
  (void)fs::create_dirs(folder);
  (void)fs::write_file(folder / "meta.json", store::to_file_text(meta));

  const int lines = 600 + static_cast<int>(speech.pick(301));
  std::string transcript;
  for (int i = 0; i < lines; ++i) {
    if (i) transcript += '\n';
    std::string said = speech.sentence();
    if (number % 97 == 0 && i == lines / 2) said = "해외 전시회 부스 " + said;
    if (number % 250 == 0 && i == lines / 3) said += " 신규 물류센터 부지도요";
    transcript += fmt::format("[{}] {}: {}", clock(i * 3600 / lines), speech.pick(2) ? "나" : "상대", said);
  }
  (void)fs::write_file(folder / "받아쓰기.txt", transcript);

  std::string minutes = "## 요약\n";
  for (int i = 0; i < 8; ++i) minutes += "- " + speech.sentence() + "\n";
  minutes += "\n## 결정 사항\n";
  for (int i = 0; i < 6; ++i) minutes += "- " + speech.sentence() + "\n";
  minutes += "\n## 할 일\n";
  for (int i = 0; i < 6; ++i) minutes += "- [ ] " + speech.sentence() + "\n";
  (void)fs::write_file(folder / "회의록.md", minutes);
}

// The library, written once per run into a temporary folder removed at exit.
const stdfs::path& library() {
  static const stdfs::path base = [] {
    std::string pattern = (platform::temp_dir() / "corvalen-search-bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    const stdfs::path root = pattern;
    for (int i = 0; i < kMeetings; ++i) write_meeting(root, i);
    // Past meetings: files the scan trusts by their stamps (store::Stamp).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::atexit([] {
      std::error_code ignored;
      stdfs::remove_all(library(), ignored);
    });
    return root;
  }();
  return base;
}

double resident_mb() {
  long pages_total = 0, pages_resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double percentile_95(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * 95 / 100)];
}

// Common and rare words, words inside longer ones, several words, Latin in
// another case, and a word no meeting holds.
const std::vector<std::string> kQueries = {
    "회의",           "예산",    "다음 주 일정",     "zoom",   "전시회",   "물류센터 신규",
    "없는단어",       "검토해",  "결재 승인 리스크", "팀장님", "kpi 실적", "회의실 예약",
    "출시 마감 고객", "부지도요"};

// The first query of a process: the index reads and folds every meeting.
// Also the memory the index keeps (resident set before and after).
void BM_FirstQuery(benchmark::State& state) {
  const stdfs::path& base = library();
  std::size_t hits = 0;
  double grown = 0;
  for (auto _ : state) {
    ::malloc_trim(0);
    const double before = resident_mb();
    auto index = std::make_unique<Index>(base);
    hits = index->search("회의").size();
    state.PauseTiming();
    ::malloc_trim(0);
    grown = resident_mb() - before;
    index.reset();
    state.ResumeTiming();
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["memory_growth_MB"] = grown;
}
BENCHMARK(BM_FirstQuery)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Later queries against a built index, each answered as the command does
// (refreshed against the folder, hits as JSON); the 95th percentile of all.
void BM_Query(benchmark::State& state) {
  Index index(library());
  (void)index.search("회의");
  std::vector<double> times_ms, cpu_ms;
  std::size_t answers = 0;
  for (auto _ : state) {
    for (const auto& query : kQueries) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = thread_cpu_ms();
      const auto answer = to_json(index.search(query));
      cpu_ms.push_back(thread_cpu_ms() - cpu_start);
      times_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      answers += answer.size();
    }
  }
  // The CPU time says what the answer costs when the machine is loaded.
  state.counters["p95_ms"] = percentile_95(times_ms);
  state.counters["p95_cpu_ms"] = percentile_95(cpu_ms);
  state.counters["max_ms"] = *std::max_element(times_ms.begin(), times_ms.end());
  state.counters["hits_per_query"] = static_cast<double>(answers) / static_cast<double>(times_ms.size());
}
BENCHMARK(BM_Query)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvalen::search
