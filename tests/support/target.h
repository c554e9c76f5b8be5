// What the machine that runs the tests can do, for the few cases that not every target can.
#pragma once

#if defined(VLAKNA_EMULATED)
// qemu-user keeps address-space limits for itself instead of applying them to the program it
// runs, so a program under it never runs out of address space at a limit.
inline constexpr bool kAddressSpaceLimits = false;
#else
inline constexpr bool kAddressSpaceLimits = true;
#endif
