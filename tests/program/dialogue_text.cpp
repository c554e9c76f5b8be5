// VLAKNA_DIALOGUE alone in a section of its own, without the terminating zero, so that the build
// can copy it out of the object file byte for byte (tests/CMakeLists.txt).
#include <cstddef>

#include "dialogue.h"

namespace {

struct Text {
  char bytes[sizeof(VLAKNA_DIALOGUE) - 1];
};

constexpr Text Dialogue() {
  Text text{};
  for (std::size_t i = 0; i < sizeof text.bytes; ++i) {
    text.bytes[i] = VLAKNA_DIALOGUE[i];
  }
  return text;
}

[[gnu::section(".vlakna_dialogue"), gnu::used]] const Text kDialogue = Dialogue();

}  // namespace
