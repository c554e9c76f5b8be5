// Fiber stacks: reserved address space with a guard region below, paged in on demand.
#include "fiber_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "lock.h"

namespace {

// Stacks of deleted fibers, kept for the next fibers of the same size: mapping and unmapping a
// stack takes almost all of a fiber's life that is not spent running (switch_benchmark). A kept
// stack holds on to the pages its fiber touched, so only a few are kept.
constexpr std::size_t kKeptStacks = 8;
pthread_mutex_t keptLock = PTHREAD_MUTEX_INITIALIZER;
FiberStack kept[kKeptStacks];
std::size_t keptCount = 0;

bool TakeKept(std::size_t mapped, FiberStack& stack) {
  Lock lock(keptLock);
  for (std::size_t i = keptCount; i-- > 0;) {
    if (kept[i].mapped == mapped) {
      stack = kept[i];
      kept[i] = kept[--keptCount];
      return true;
    }
  }
  return false;
}

// The system's page size. Not sysconf, whose table of names lies in the C library's read-only
// data, a page (and the 64 KiB around it that the kernel maps at a fault) that the program reads
// for nothing else.
std::size_t PageSize() { return static_cast<std::size_t>(getpagesize()); }

}  // namespace

std::size_t FiberGuardSize() {
  const std::size_t page = PageSize();
  return page > kFiberGuardSize ? page : kFiberGuardSize;
}

bool AllocateFiberStack(std::size_t size, FiberStack& stack) {
  const std::size_t page = PageSize();
  const std::size_t guard = FiberGuardSize();
  if (size > SIZE_MAX - guard - page) {
    errno = ENOMEM;
    return false;
  }
  size = (size + page - 1) / page * page;
  const std::size_t mapped = size + guard;
  if (TakeKept(mapped, stack)) {
    return true;
  }

  // MAP_NORESERVE: the reservation is address space only; a page gets memory when first touched.
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) {
    return false;
  }
  // Stacks grow down, so the guard goes at the bottom: running off the end touches it and
  // faults instead of overwriting whatever is mapped below. It is address space only, never
  // accessible and never committed.
  if (mprotect(base, guard, PROT_NONE) != 0) {
    const int error = errno;
    munmap(base, mapped);
    errno = error;
    return false;
  }
  stack.lowest = static_cast<char*>(base) + guard;
  stack.top = static_cast<char*>(base) + mapped;
  stack.base = base;
  stack.mapped = mapped;
  return true;
}

void FreeFiberStack(const FiberStack& stack) {
  {
    Lock lock(keptLock);
    for (std::size_t i = 0; i < keptCount; ++i) {
      // Kept already: a second keeping would hand the one stack to two fibers. The layer frees
      // each fiber once (its table of live handles); this stands behind it.
      if (kept[i].base == stack.base) return;
    }
    if (keptCount < kKeptStacks) {
      kept[keptCount++] = stack;
      return;
    }
  }
  munmap(stack.base, stack.mapped);
}
