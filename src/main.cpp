// The console dialogue around the handshake: two fibers on one thread, switched by hand.
#include "console.h"
#include "dialogue.h"
#include "fiber.h"
#include "handshake.h"

FiberHandle PVlaknoA;  // fiber A, which runs VlaknoA
FiberHandle PVlaknoB;  // the main fiber, on which VlaknoB runs

int main() {
  WriteLine(VLAKNA_START_MESSAGE);
  A = 0;
  B = 0;
  PVlaknoB = ConvertThreadToFiber(nullptr);
  PVlaknoA = CreateFiber(0, VlaknoA, PVlaknoB);
  VlaknoB(PVlaknoA);
  WriteLine(VLAKNA_END_MESSAGE);
  Write(VLAKNA_PROMPT);
  ReadLine();
  return 0;
}
