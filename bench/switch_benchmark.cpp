// What a fiber switch costs: one round trip (two switches) through our fiber layer, through
// glibc's swapcontext and through Boost.Context's fcontext, side by side in one run with what
// else hands the processor over: a C++20 coroutine's resume and suspend, and a handoff between
// two threads; and what a fiber's whole life costs: creating it, switching into it once and
// deleting it, against the mapping of its stack alone.
//
// Every fiber contender keeps the registers a call preserves, including MXCSR and the x87
// control word; swapcontext also saves and restores the signal mask, a system call each way. A
// coroutine keeps no registers and no stack: its frame holds only what lives across a suspension
// point, and resuming it is an indirect call. The threads go through the kernel's scheduler at
// every handoff.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <coroutine>
#include <cstddef>
#include <semaphore>
#include <thread>

#include "fiber.h"
#include "fiber_stack.h"

#if defined(HAVE_BOOST_CONTEXT)
#include <boost/context/detail/fcontext.hpp>
#endif

namespace {

constexpr std::size_t kStackSize = 64 * 1024;

// Our layer: the partner fiber sends every switch straight back.
void FIBER_ROUTINE Bounce(FiberHandle other) {
  for (;;) SwitchToFiber(other);
}

// The thread's fiber, made by the first benchmark that needs it.
FiberHandle ThreadFiber() {
  static const FiberHandle self = ConvertThreadToFiber(nullptr);
  return self;
}

void RoundTripOurFibers(benchmark::State& state) {
  static const FiberHandle self = ThreadFiber();
  static const FiberHandle partner = CreateFiber(0, Bounce, self);
  for (auto _ : state) {
    SwitchToFiber(partner);
  }
}
BENCHMARK(RoundTripOurFibers);

// glibc's swapcontext, the same round trip.
ucontext_t benchContext;
ucontext_t partnerContext;

void BounceContext() {
  for (;;) swapcontext(&partnerContext, &benchContext);
}

void RoundTripSwapcontext(benchmark::State& state) {
  alignas(16) static char stack[kStackSize];
  static const bool made = [] {
    getcontext(&partnerContext);
    partnerContext.uc_stack.ss_sp = stack;
    partnerContext.uc_stack.ss_size = sizeof stack;
    partnerContext.uc_link = nullptr;
    makecontext(&partnerContext, BounceContext, 0);
    return true;
  }();
  benchmark::DoNotOptimize(made);
  for (auto _ : state) {
    swapcontext(&benchContext, &partnerContext);
  }
}
BENCHMARK(RoundTripSwapcontext);

// Boost.Context's fcontext, the same round trip.
#if defined(HAVE_BOOST_CONTEXT)
namespace fcontext = boost::context::detail;

void BounceFcontext(fcontext::transfer_t from) {
  for (;;) from = fcontext::jump_fcontext(from.fctx, nullptr);
}

void RoundTripBoostFcontext(benchmark::State& state) {
  alignas(16) static char stack[kStackSize];
  static fcontext::fcontext_t partner =
      fcontext::make_fcontext(stack + sizeof stack, sizeof stack, BounceFcontext);
  for (auto _ : state) {
    partner = fcontext::jump_fcontext(partner, nullptr).fctx;
  }
}
#else
void RoundTripBoostFcontext(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SkipWithError("skipped: built without Boost.Context");
}
#endif
BENCHMARK(RoundTripBoostFcontext);

// A C++20 coroutine that suspends at once every time it is resumed: the same round trip, into
// the coroutine and back, with no stack of its own.
struct Ticker {
  struct promise_type {
    Ticker get_return_object() {
      return Ticker{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() {}
  };
  std::coroutine_handle<promise_type> handle;
};

Ticker Tick() {
  for (;;) co_await std::suspend_always{};
}

void RoundTripCoroutine(benchmark::State& state) {
  const Ticker ticker = Tick();
  for (auto _ : state) {
    ticker.handle.resume();
  }
  ticker.handle.destroy();
}
BENCHMARK(RoundTripCoroutine);

// Two threads handing the processor to each other through two semaphores: the same round trip,
// each half a wake-up of the other thread by the kernel and a wait of this one.
void RoundTripThreads(benchmark::State& state) {
  std::binary_semaphore ping{0};
  std::binary_semaphore pong{0};
  bool done = false;
  std::thread partner([&] {
    for (;;) {
      ping.acquire();
      if (done) return;
      pong.release();
    }
  });
  for (auto _ : state) {
    ping.release();
    pong.acquire();
  }
  done = true;
  ping.release();
  partner.join();
}
BENCHMARK(RoundTripThreads)->UseRealTime();

// Creating a fiber with the default stack, as the program does, switching into it once (it
// switches straight back) and deleting it: a fiber's whole life.
void FIBER_ROUTINE SwitchBack(FiberHandle other) { SwitchToFiber(other); }

void CreateEnterAndDeleteOurFiber(benchmark::State& state) {
  const FiberHandle self = ThreadFiber();
  for (auto _ : state) {
    FiberHandle fiber = CreateFiber(0, SwitchBack, self);
    SwitchToFiber(fiber);
    DeleteFiber(fiber);
  }
}
BENCHMARK(CreateEnterAndDeleteOurFiber);

// What a pool of stacks would save of that at most: mapping a default stack with its guard
// region and unmapping it, with no fiber on it.
void MapAndUnmapAStack(benchmark::State& state) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t guard = FiberGuardSize();
  const std::size_t mapped = (std::size_t{16} << 20) + guard;
  for (auto _ : state) {
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    mprotect(base, guard, PROT_NONE);
    static_cast<volatile char*>(base)[mapped - page] = 1;  // the page the fiber's record takes
    munmap(base, mapped);
  }
}
BENCHMARK(MapAndUnmapAStack);

}  // namespace

BENCHMARK_MAIN();
