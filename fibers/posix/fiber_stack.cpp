// Fiber stacks: reserved address space with a guard region below, paged in on demand.
#include "fiber_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr std::size_t kDefaultStackSize = std::size_t{16} << 20;

}  // namespace

std::size_t FiberGuardSize() {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page > kFiberGuardSize ? page : kFiberGuardSize;
}

bool AllocateFiberStack(std::size_t size, FiberStack& stack) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t guard = FiberGuardSize();
  if (size == 0) {
    size = kDefaultStackSize;
  }
  if (size > SIZE_MAX - guard - page) {
    errno = ENOMEM;
    return false;
  }
  size = (size + page - 1) / page * page;
  const std::size_t mapped = size + guard;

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

void FreeFiberStack(const FiberStack& stack) { munmap(stack.base, stack.mapped); }
