// The replay judge's program rule (program_effect.h) on programs written by hand: a table of a
// compile's program with and without the other clients' direct requests, the card without them,
// the places the others left otherwise, and whether the rule lets the program through.
#include "program_effect.h"

#include <cstdio>

namespace {

using qxdevfuzz::enginePlace;
using Words = std::vector<uint64_t>;

constexpr uint8_t kSub = 3;         // an engine subsystem the card shows
constexpr uint32_t kCount = 0x802;  // a register of it
constexpr uint32_t kOther = 0x803;  // another register of it
constexpr uint8_t kWindow = 9;      // a bus window's subsystem, which the card does not show
constexpr uint64_t kBarPlace = uint64_t{5} << 56 | 0x1C010; // a place behind the windows

// A list step's start, a write and a poll, as the list engine reads them.
void step(Words& words, uint64_t number) { words.insert(words.end(), {number << 32, 0}); }
void write(Words& words, uint8_t subsystem, uint32_t address, uint64_t value) {
  words.insert(words.end(), {value, uint64_t{2} << 48 | uint64_t{subsystem} << 32 | address});
}
void poll(Words& words, uint8_t subsystem, uint32_t address) {
  words.insert(words.end(), {0, uint64_t{3} << 48 | uint64_t{subsystem} << 32 | address});
}

struct Case {
  const char* name;
  Words with, bare;
  std::set<uint64_t> reached;
  bool allowed;
};

Words program(std::initializer_list<void (*)(Words&)> parts) {
  Words words;
  step(words, 0);
  for (auto part : parts) part(words);
  return words;
}

} // namespace

int main() {
  // The card without the others: the count holds 5, the other register 7.
  const std::vector<std::pair<uint64_t, uint64_t>> card = {{enginePlace(kSub, kCount), 5}, {enginePlace(kSub, kOther), 7}};
  const std::set<uint64_t> countReached = {enginePlace(kSub, kCount)};
  const std::set<uint64_t> countAndBar = {enginePlace(kSub, kCount), kBarPlace};
  const Case cases[] = {
      {"the same program", program({[](Words& w) { write(w, kSub, kOther, 9); }}),
       program({[](Words& w) { write(w, kSub, kOther, 9); }}), {}, true},
      // The compile asked the count the card held (no write without the others); another client
      // wrote it, so the program writes it again with what the compile asked.
      {"writes again what the compile asked over another client's write", program({[](Words& w) { write(w, kSub, kCount, 5); }}),
       program({}), countReached, true},
      {"writes again the value the compile's own write asked", program({[](Words& w) { write(w, kSub, kCount, 6); }}),
       program({[](Words& w) { write(w, kSub, kCount, 6); }}), countReached, true},
      {"writes another client's value", program({[](Words& w) { write(w, kSub, kCount, 8); }}), program({}),
       countReached, false},
      {"writes another value than its own write asked",
       program({[](Words& w) { write(w, kSub, kCount, 6); }, [](Words& w) { write(w, kSub, kCount, 8); }}),
       program({[](Words& w) { write(w, kSub, kCount, 6); }}), countReached, false},
      {"gains a write to a register no other client wrote", program({[](Words& w) { write(w, kSub, kOther, 7); }}),
       program({}), countReached, false},
      {"drops a write it needs", program({}), program({[](Words& w) { write(w, kSub, kOther, 9); }}), countReached, false},
      {"gains a poll", program({[](Words& w) { poll(w, kSub, kCount); }}), program({}), countReached, false},
      {"gains a write where nobody else wrote", program({[](Words& w) { write(w, kSub, kCount, 5); }}), program({}), {},
       false},
      // A bus window's register: allowed only where the others left a place behind the windows otherwise.
      {"gains a window write where the others wrote behind a window",
       program({[](Words& w) { write(w, kWindow, 0x40, 1); }}), program({}), countAndBar, true},
      {"gains a window write where the others wrote only engine registers",
       program({[](Words& w) { write(w, kWindow, 0x40, 1); }}), program({}), countReached, false},
      {"gains a window write leaving another value than its own write",
       program({[](Words& w) { write(w, kWindow, 0x40, 1); }, [](Words& w) { write(w, kWindow, 0x40, 2); }}),
       program({[](Words& w) { write(w, kWindow, 0x40, 1); }}), countAndBar, false},
  };
  int failed = 0;
  for (const Case& test : cases) {
    const std::string found = qxdevfuzz::programEffectDiffers(test.with, test.bare, card, test.reached);
    if (found.empty() != test.allowed) {
      std::printf("FAIL %s: %s\n", test.name, found.empty() ? "let through" : found.c_str());
      ++failed;
    } else {
      std::printf("ok   %s%s%s\n", test.name, found.empty() ? "" : ": ", found.c_str());
    }
  }
  return failed == 0 ? 0 : 1;
}
