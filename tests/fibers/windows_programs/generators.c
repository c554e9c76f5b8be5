// Generators zipped together, in C: each generator is a fiber that hands out one value per
// switch to it, and the zip asks each in turn until one of them runs dry. Each generator finds its
// state through a fiber-local storage slot, whose callback reports and frees that state when the
// fiber is deleted.
#include <stdio.h>
#include <stdlib.h>

#include "windows_fibers.h"

struct Generator {
  const char* name;
  void (*next)(struct Generator* self);  // sets value, or done when there is none
  unsigned long value;
  unsigned long a, b;  // the generator's own state
  unsigned long handedOut;
  BOOL done;
  LPVOID fiber;
  LPVOID consumer;
};

static DWORD stateIndex = FLS_OUT_OF_INDEXES;

static void NextSquare(struct Generator* self) {
  ++self->a;
  self->value = self->a * self->a;
}

static void NextFibonacci(struct Generator* self) {
  const unsigned long next = self->a + self->b;
  self->value = self->b;
  self->a = self->b;
  self->b = next;
}

static void NextPrime(struct Generator* self) {
  unsigned long candidate = self->a + 1;
  for (;; ++candidate) {
    unsigned long divisor = 2;
    while (divisor * divisor <= candidate && candidate % divisor != 0) ++divisor;
    if (candidate >= 2 && divisor * divisor > candidate) break;
  }
  self->a = candidate;
  self->value = candidate;
}

static void NextCountdown(struct Generator* self) {
  if (self->a == 0) {
    self->done = TRUE;
    return;
  }
  self->value = self->a--;
}

// Runs when a generator's fiber is deleted, with the state its slot held.
static VOID WINAPI ReleaseState(PVOID value) {
  struct Generator* self = (struct Generator*)value;
  printf("callback: %s handed out %lu values\n", self->name, self->handedOut);
  free(self);
}

static VOID WINAPI RunGenerator(LPVOID parameter) {
  FlsSetValue(stateIndex, parameter);
  for (;;) {
    // Its own slot, not the parameter: each fiber sees its own value in the one index.
    struct Generator* self = (struct Generator*)FlsGetValue(stateIndex);
    if (!self->done) self->next(self);
    if (!self->done) ++self->handedOut;
    SwitchToFiber(self->consumer);
  }
}

static struct Generator* NewGenerator(const char* name, void (*next)(struct Generator*),
                                      unsigned long a, unsigned long b, LPVOID consumer) {
  struct Generator* generator = (struct Generator*)calloc(1, sizeof *generator);
  if (generator == NULL) {
    fprintf(stderr, "out of memory\n");
    exit(1);
  }
  generator->name = name;
  generator->next = next;
  generator->a = a;
  generator->b = b;
  generator->consumer = consumer;
  generator->fiber = CreateFiber(0, RunGenerator, generator);
  if (generator->fiber == NULL) {
    fprintf(stderr, "CreateFiber failed: %u\n", (unsigned)GetLastError());
    exit(1);
  }
  return generator;
}

int main(void) {
  LPVOID zip = ConvertThreadToFiber(NULL);
  if (zip == NULL) {
    fprintf(stderr, "ConvertThreadToFiber failed: %u\n", (unsigned)GetLastError());
    return 1;
  }
  stateIndex = FlsAlloc(ReleaseState);
  if (stateIndex == FLS_OUT_OF_INDEXES) {
    fprintf(stderr, "FlsAlloc failed: %u\n", (unsigned)GetLastError());
    return 1;
  }
  struct Generator* generators[4];
  generators[0] = NewGenerator("squares", NextSquare, 0, 0, zip);
  generators[1] = NewGenerator("fibonacci", NextFibonacci, 0, 1, zip);
  generators[2] = NewGenerator("primes", NextPrime, 1, 0, zip);
  generators[3] = NewGenerator("countdown", NextCountdown, 6, 0, zip);
  const int count = (int)(sizeof generators / sizeof generators[0]);

  printf("zip of squares, fibonacci, primes and a countdown from 6\n");
  for (int row = 1;; ++row) {
    unsigned long values[4];
    int ended = -1;
    for (int i = 0; i < count && ended < 0; ++i) {
      SwitchToFiber(generators[i]->fiber);
      if (generators[i]->done) ended = i;
      values[i] = generators[i]->value;
    }
    if (ended >= 0) {
      printf("%s has run dry: the zip ends after %d rows\n", generators[ended]->name, row - 1);
      break;
    }
    printf("%d:", row);
    for (int i = 0; i < count; ++i) printf(" %lu", values[i]);
    printf("\n");
  }
  // Every generator is deleted, in reverse order; its callback reports and frees its state.
  for (int i = count - 1; i >= 0; --i) {
    printf("deleting %s\n", generators[i]->name);
    DeleteFiber(generators[i]->fiber);
  }
  if (FlsGetValue(stateIndex) != NULL) printf("the zip's own slot is not empty\n");
  if (!FlsFree(stateIndex)) {
    fprintf(stderr, "FlsFree failed: %u\n", (unsigned)GetLastError());
    return 1;
  }
  if (!ConvertFiberToThread()) {
    fprintf(stderr, "ConvertFiberToThread failed: %u\n", (unsigned)GetLastError());
    return 1;
  }
  printf("done\n");
  return 0;
}
