// Fiber stacks: reserved address space that is committed page by page as it is touched.
#pragma once

#include <cstddef>

// The guard region below each stack, wide enough that a frame which moves the stack pointer
// further than a page without touching each page still lands in it: code built with stack-clash
// protection touches at least every 64 KiB (GCC's assumption on AArch64; every page elsewhere),
// and on a processor whose compiler has none a frame of up to almost 64 KiB is still caught.
inline constexpr std::size_t kFiberGuardSize = 64 * 1024;

// The guard region's size here: kFiberGuardSize, or a page where pages are larger.
std::size_t FiberGuardSize();

struct FiberStack {
  void* lowest;        // the lowest usable byte, right above the guard region
  void* top;           // one past the highest usable byte, 16-byte aligned
  void* base;          // the mapping, guard region included
  std::size_t mapped;  // and its size
};

// Maps a stack of at least size bytes with an inaccessible guard region
// below it, or one of that size given back before. Returns false, with errno set, when the system
// has no room for it.
bool AllocateFiberStack(std::size_t size, FiberStack& stack);

// Gives back a stack that AllocateFiberStack made, once nothing runs on it: a few are kept for the
// next stacks of their size, the others unmapped.
void FreeFiberStack(const FiberStack& stack);
