// Force-included into the handshake when it is built for the tests: every switch the handshake
// makes passes through CountedSwitchToFiber, so the tests can see how many there were.
#pragma once

#include "fiber.h"

extern int handshakeSwitches;

inline void CountedSwitchToFiber(FiberHandle fiber) {
  ++handshakeSwitches;
  SwitchToFiber(fiber);
}

#define SwitchToFiber CountedSwitchToFiber
