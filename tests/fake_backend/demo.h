#pragma once
// Canned answers of a working backend, for clicking through the whole app
// without the organisation's servers (`fake_backend --demo`, `./dev demo`).
// Every answer is fixed text: nothing is recognised or summarised.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_backend/fake_backend.h"

namespace corvalen::fake {

// /check, /auth/google, /glossary and /summarize: a signed-in demo account, a
// short glossary and fixed minutes (with a to-do section, so that the next
// meeting of the same title carries its items over).
std::map<std::string, std::vector<Reply>> demo_script();

// /transcribe: two fixed sets of segments, taken in turn, so that the two
// recordings of one meeting read as two speakers instead of one the echo
// filter would drop.
std::function<Reply(const Request&)> demo_transcriber();

}  // namespace corvalen::fake
