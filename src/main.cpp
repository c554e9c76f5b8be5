// The console dialogue around the handshake: two fibers on one thread, switched by hand.
#include "console.h"
#include "fiber.h"
#include "handshake.h"

FiberHandle PVlaknoA;  // fiber A, which runs VlaknoA
FiberHandle PVlaknoB;  // the main fiber, on which VlaknoB runs

int main() {
  WriteLine("Hlavni program: Spoustime druhe vlakno (kooperativni planovani) ...");
  A = 0;
  B = 0;
  PVlaknoB = ConvertThreadToFiber(nullptr);
  PVlaknoA = CreateFiber(0, VlaknoA, PVlaknoB);
  VlaknoB(PVlaknoA);
  WriteLine("Hlavni program: Vypocet VlaknoB skoncil.");
  Write("Hlavni program: Stiskni ENTER pro ukonceni ...");
  ReadLine();
  return 0;
}
