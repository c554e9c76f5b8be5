// The two flags and the two routines that hand the processor to each other.
#pragma once

#include <cstdint>

#include "fiber.h"

// Go signal for VlaknoA: 0 = not given yet, anything else = given.
extern std::int32_t A;
// Completion signal for VlaknoB: 0 = VlaknoA has not done its step yet, anything else = done.
extern std::int32_t B;

// Start routine of fiber A. DruheVlakno ("the other fiber") is the fiber to yield to.
void FIBER_ROUTINE VlaknoA(FiberHandle DruheVlakno);

// Runs on the main fiber, called directly; it has the form of a start routine all the same.
void FIBER_ROUTINE VlaknoB(FiberHandle DruheVlakno);
