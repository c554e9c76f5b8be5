/* The program's console traffic and nothing else: its dialogue written at once, one byte read.
   The floor against which tools/measure-process compares the program. */
#include <unistd.h>

#include "dialogue.h"

static const char dialogue[] = VLAKNA_DIALOGUE;

int main(void) {
  char c;
  if (write(STDOUT_FILENO, dialogue, sizeof dialogue - 1) != (ssize_t)(sizeof dialogue - 1)) {
    return 101;
  }
  return read(STDIN_FILENO, &c, 1) < 0 ? 1 : 0;
}
