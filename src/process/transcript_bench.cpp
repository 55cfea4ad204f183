// Echo removal and merging on 5,000 lines per source.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "process/transcript.h"

namespace corvalen::process {
namespace {

// Sentences of 3 to 8 words from a fixed vocabulary of Korean-looking words, so
// that unrelated lines still share some pairs, as real speech does.
class Sentences {
 public:
  explicit Sentences(std::mt19937& random) : random_(random) {
    std::uniform_int_distribution<int> syllable(0, 399);
    std::uniform_int_distribution<int> length(1, 4);
    for (int w = 0; w < 600; ++w) {
      std::string word;
      for (int n = length(random_); n > 0; --n) unicode::append_utf8(word, 0xAC00 + 28 * syllable(random_));
      words_.push_back(std::move(word));
    }
  }
  std::string next() {
    std::uniform_int_distribution<std::size_t> word(0, words_.size() - 1);
    std::uniform_int_distribution<int> count(3, 8);
    std::string sentence;
    for (int n = count(random_); n > 0; --n) {
      if (!sentence.empty()) sentence += ' ';
      sentence += words_[word(random_)];
    }
    sentence += '.';
    return sentence;
  }

 private:
  std::mt19937& random_;
  std::vector<std::string> words_;
};

// Each source speaks a line of 1.5 to 6 s every 1 to 4 s (about 3.4 hours for
// 5,000 lines); `echo_share` of the microphone lines repeat a system line
// 0.2 to 1 s later, as loudspeaker sound picked up by the microphone would.
void BM_MergeSpeakers(benchmark::State& state) {
  const std::size_t lines = static_cast<std::size_t>(state.range(0));
  const double echo_share = static_cast<double>(state.range(1)) / 100.0;
  std::mt19937 random(7);
  Sentences sentences(random);
  std::uniform_real_distribution<double> gap(1.0, 4.0), duration(1.5, 6.0), delay(0.2, 1.0), chance(0.0, 1.0);

  std::vector<TranscriptLine> system;
  double t = 0.0;
  for (std::size_t i = 0; i < lines; ++i) {
    const double start = t += gap(random);
    system.push_back({std::string(kSpeakerSystem), sentences.next(), start, start + duration(random)});
  }
  std::vector<TranscriptLine> mic;
  t = 0.0;
  for (std::size_t i = 0; i < lines; ++i) {
    const double start = t += gap(random);
    if (chance(random) < echo_share) {
      const TranscriptLine& heard = system[i];
      const double late = delay(random);
      mic.push_back({std::string(kSpeakerMic), heard.text, heard.start + late, heard.end + late});
    } else {
      mic.push_back({std::string(kSpeakerMic), sentences.next(), start, start + duration(random)});
    }
  }

  std::size_t merged_lines = 0;
  for (auto _ : state) {
    const auto merged = merge_speakers(mic, system);
    merged_lines = merged.size();
    benchmark::DoNotOptimize(merged.data());
  }
  state.counters["merged_lines"] = static_cast<double>(merged_lines);
}
BENCHMARK(BM_MergeSpeakers)->Args({5000, 0})->Args({5000, 20})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvalen::process
