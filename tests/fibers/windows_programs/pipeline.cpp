// A pipeline of stages, each a fiber: a source splits a text into words, a filter drops the
// short ones, a transform capitalises what passes, and the main fiber, at the end of the line,
// prints. Each stage pulls its input from the one before it by switching to it, and the one
// before switches back with a word or with the end of the stream. Each stage counts what it
// passes on in a fiber-local storage slot, whose callback reports the count when the stage's
// fiber is deleted.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "windows_fibers.h"

namespace {

constexpr std::size_t kWordSize = 32;

struct Stage {
  const char* name;
  void (*work)(Stage& self);
  Stage* upstream;
  LPVOID fiber;
  LPVOID requester;  // whom to switch back to with the next word
  char word[kWordSize];
  bool ended;
};

DWORD countIndex = FLS_OUT_OF_INDEXES;

struct Count {
  const char* stage;
  int passed;
};

VOID WINAPI ReportCount(PVOID value) {
  Count* count = static_cast<Count*>(value);
  std::printf("callback: %s passed %d words on\n", count->stage, count->passed);
  std::free(count);
}

// Takes the next word from upstream into word; false at the end of the stream.
bool Pull(Stage& upstream, char (&word)[kWordSize]) {
  upstream.requester = GetCurrentFiber();
  SwitchToFiber(upstream.fiber);
  if (upstream.ended) return false;
  std::memcpy(word, upstream.word, kWordSize);
  return true;
}

// Hands a word on to whoever pulled, and waits to be pulled again.
void Push(Stage& self, const char* word) {
  std::snprintf(self.word, kWordSize, "%s", word);
  static_cast<Count*>(FlsGetValue(countIndex))->passed++;
  SwitchToFiber(self.requester);
}

void Source(Stage& self) {
  static const char kText[] =
      "a fiber runs until it switches to another one and then waits to be switched back to";
  const char* at = kText;
  while (*at != '\0') {
    char word[kWordSize] = {};
    std::size_t length = 0;
    while (*at == ' ') ++at;
    while (*at != '\0' && *at != ' ' && length + 1 < kWordSize) word[length++] = *at++;
    if (length > 0) Push(self, word);
  }
}

void Filter(Stage& self) {
  char word[kWordSize];
  while (Pull(*self.upstream, word)) {
    if (std::strlen(word) > 3) Push(self, word);
  }
}

void Capitalise(Stage& self) {
  char word[kWordSize];
  while (Pull(*self.upstream, word)) {
    word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    Push(self, word);
  }
}

VOID WINAPI RunStage(LPVOID parameter) {
  Stage& self = *static_cast<Stage*>(parameter);
  Count* count = static_cast<Count*>(std::malloc(sizeof(Count)));
  if (count == nullptr) std::abort();
  *count = Count{self.name, 0};
  FlsSetValue(countIndex, count);
  self.work(self);
  // The end of the stream, for every pull from now on: a start routine never returns.
  self.ended = true;
  for (;;) SwitchToFiber(self.requester);
}

bool Start(Stage& stage) {
  stage.fiber = CreateFiber(0, RunStage, &stage);
  if (stage.fiber == nullptr) {
    std::fprintf(stderr, "CreateFiber failed for %s: %u\n", stage.name,
                 static_cast<unsigned>(GetLastError()));
    return false;
  }
  return true;
}

}  // namespace

int main() {
  if (ConvertThreadToFiber(nullptr) == nullptr) {
    std::fprintf(stderr, "ConvertThreadToFiber failed: %u\n",
                 static_cast<unsigned>(GetLastError()));
    return 1;
  }
  countIndex = FlsAlloc(ReportCount);
  if (countIndex == FLS_OUT_OF_INDEXES) {
    std::fprintf(stderr, "FlsAlloc failed: %u\n", static_cast<unsigned>(GetLastError()));
    return 1;
  }
  Stage stages[] = {
      {"source", Source, nullptr, nullptr, nullptr, {}, false},
      {"filter", Filter, &stages[0], nullptr, nullptr, {}, false},
      {"capitalise", Capitalise, &stages[1], nullptr, nullptr, {}, false},
  };
  for (Stage& stage : stages) {
    if (!Start(stage)) return 1;
  }
  std::printf("words longer than 3 letters, capitalised\n");
  char word[kWordSize];
  int printed = 0;
  while (Pull(stages[2], word)) std::printf("%d: %s\n", ++printed, word);
  std::printf("the end of the stream after %d words\n", printed);
  // Every stage is deleted, the source first; its callback reports its count.
  for (Stage& stage : stages) {
    std::printf("deleting %s\n", stage.name);
    DeleteFiber(stage.fiber);
  }
  if (!FlsFree(countIndex) || !ConvertFiberToThread()) {
    std::fprintf(stderr, "cleaning up failed: %u\n", static_cast<unsigned>(GetLastError()));
    return 1;
  }
  std::printf("done\n");
  return 0;
}
