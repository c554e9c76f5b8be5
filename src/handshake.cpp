#include "handshake.h"

std::int32_t A;
std::int32_t B;

void FIBER_ROUTINE VlaknoA(FiberHandle DruheVlakno) {
  // Wait for the go signal. Waiting means yielding: the other fiber runs, and A is tested again
  // when it hands the processor back.
  while (A == 0) {
    SwitchToFiber(DruheVlakno);
  }
  B = 1;
  SwitchToFiber(DruheVlakno);
}

void FIBER_ROUTINE VlaknoB(FiberHandle DruheVlakno) {
  while (B == 0) {
    // The go signal is given anew before every yield.
    A = 1;
    SwitchToFiber(DruheVlakno);
  }
}
