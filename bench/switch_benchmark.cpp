// What a fiber switch costs: one round trip (two switches) through our fiber layer, through
// glibc's swapcontext and through Boost.Context's fcontext, side by side in one run; and what
// creating a fiber and switching into it once costs.
//
// Every contender keeps the registers a call preserves, including MXCSR and the x87 control
// word; swapcontext also saves and restores the signal mask, a system call each way.
#include <benchmark/benchmark.h>
#include <ucontext.h>

#include <cstddef>

#include "fiber.h"

#if defined(HAVE_BOOST_CONTEXT)
#include <boost/context/detail/fcontext.hpp>
#endif

namespace {

constexpr std::size_t kStackSize = 64 * 1024;

// Our layer: the partner fiber sends every switch straight back.
void FIBER_ROUTINE Bounce(FiberHandle other) {
  for (;;) SwitchToFiber(other);
}

void RoundTripOurFibers(benchmark::State& state) {
  static const FiberHandle self = ConvertThreadToFiber(nullptr);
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

// Creating a fiber with the default stack, as the program does, and switching into it once; it
// switches straight back. The layer never frees a fiber, so each iteration keeps its stack
// mapped: iterations and repetitions are fixed, 10000 fibers in all, well inside the process's
// limit of mappings whatever the command line asks for.
void FIBER_ROUTINE SwitchBack(FiberHandle other) { SwitchToFiber(other); }

void CreateAndEnterOurFiber(benchmark::State& state) {
  const FiberHandle self = ConvertThreadToFiber(nullptr);
  for (auto _ : state) {
    SwitchToFiber(CreateFiber(0, SwitchBack, self));
  }
}
BENCHMARK(CreateAndEnterOurFiber)->Iterations(2000)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
