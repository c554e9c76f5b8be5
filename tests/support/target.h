// What the machine that runs the tests can do, for the few cases that not every target can.
#pragma once

// A processor with no floating-point modes of its own (armel does floating point in software:
// fesetround there writes a VFP unit's FPSCR, which no armel code reads, and its switch keeps
// no control register); the build says so from the processor table.
#if defined(VLAKNA_NO_FLOATING_POINT_MODES)
inline constexpr bool kProcessorFloatingPointModes = false;
#else
inline constexpr bool kProcessorFloatingPointModes = true;
#endif

#if defined(_WIN32)
// Windows limits the memory a process commits, not its address space, and not the size of the
// files it writes; a fiber's stack is only reserved, so no limit makes CreateFiber fail.
inline constexpr bool kAddressSpaceLimits = false;
inline constexpr bool kFileSizeLimits = false;
// wine, which runs the Windows tests, offers no pseudo-terminal to a Windows program.
inline constexpr bool kTerminal = false;
// CreateFiber makes fibers without FIBER_FLAG_FLOAT_SWITCH: they share one set of
// floating-point modes, as the program made them.
inline constexpr bool kFloatingPointModesPerFiber = false;
// Windows has no stack limit to set for a process (its stack size is the executable's), and
// no non-blocking anonymous pipes.
inline constexpr bool kStackLimits = false;
inline constexpr bool kNonBlockingDescriptors = false;
inline constexpr bool kFaultsOnAlternateStack = true;
inline constexpr bool kPacketPipes = false;
inline constexpr bool kPeekOffsets = false;
#elif defined(VLAKNA_EMULATED)
// qemu-user keeps address-space limits for itself instead of applying them to the program it
// runs, so a program under it never runs out of address space at a limit.
inline constexpr bool kAddressSpaceLimits = false;
inline constexpr bool kFileSizeLimits = true;
inline constexpr bool kTerminal = true;
inline constexpr bool kFloatingPointModesPerFiber = kProcessorFloatingPointModes;
// qemu-user's own stack is under the limit too, and it runs the program on a stack of its own.
inline constexpr bool kStackLimits = false;
inline constexpr bool kNonBlockingDescriptors = true;
// qemu-mips64el kills a program whose stack runs out instead of delivering SIGSEGV on its
// alternate signal stack (a plain C program shows the same).
#if defined(__mips__)
inline constexpr bool kFaultsOnAlternateStack = false;
#else
inline constexpr bool kFaultsOnAlternateStack = true;
#endif
inline constexpr bool kPacketPipes = true;
// qemu-user passes no socket peek offset (SO_PEEK_OFF) on to the kernel.
inline constexpr bool kPeekOffsets = false;
#else
inline constexpr bool kAddressSpaceLimits = true;
inline constexpr bool kFileSizeLimits = true;
inline constexpr bool kTerminal = true;
inline constexpr bool kFloatingPointModesPerFiber = kProcessorFloatingPointModes;
inline constexpr bool kStackLimits = true;
inline constexpr bool kNonBlockingDescriptors = true;
inline constexpr bool kFaultsOnAlternateStack = true;
inline constexpr bool kPacketPipes = true;
inline constexpr bool kPeekOffsets = true;
#endif

// AddressSanitizer's shadow memory and its own handling of faults rule out a few cases.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// ThreadSanitizer keeps state of its own for every fiber alive, near a megabyte each.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
