/* The program's console traffic and nothing else: the 157 bytes of its dialogue written at once,
   one byte read. The floor against which tools/measure-process compares the program. */
#include <unistd.h>

static const char dialogue[] =
    "Hlavni program: Spoustime druhe vlakno (kooperativni planovani) ...\r\n"
    "Hlavni program: Vypocet VlaknoB skoncil.\r\n"
    "Hlavni program: Stiskni ENTER pro ukonceni ...";

int main(void) {
  char c;
  if (write(STDOUT_FILENO, dialogue, sizeof dialogue - 1) != (ssize_t)(sizeof dialogue - 1)) {
    return 101;
  }
  return read(STDIN_FILENO, &c, 1) < 0 ? 1 : 0;
}
