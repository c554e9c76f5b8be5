// Fiber stacks: reserved address space that is committed page by page as it is touched.
#pragma once

#include <cstddef>

struct FiberStack {
  void* lowest;  // the lowest usable byte, right above the guard page
  void* top;     // one past the highest usable byte, 16-byte aligned
};

// Maps a stack of at least size bytes (0: the default, 16 MiB) with an inaccessible guard page
// below it. Returns false, with errno set, when the system has no room for it.
bool AllocateFiberStack(std::size_t size, FiberStack& stack);
