// Force-included into the scheduler the tests build (-include switch_count.h): every switch it
// makes passes through CountedSwitchToFiber, which the tests define, so that they can check
// each one was made with the tick blocked.
#pragma once

#include "fiber.h"

void CountedSwitchToFiber(FiberHandle fiber);

#define SwitchToFiber CountedSwitchToFiber
