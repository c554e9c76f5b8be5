/* The three messages of the program's dialogue (main.cpp): the first two are written with a line
   end, the prompt without one. Plain string literals, so that the C program beside the
   benchmarks (bench/minimal.c) and the tests use these same texts. */
#pragma once

#include "../console/crlf.h"

#define VLAKNA_START_MESSAGE "Hlavni program: Spoustime druhe vlakno (kooperativni planovani) ..."
#define VLAKNA_END_MESSAGE "Hlavni program: Vypocet VlaknoB skoncil."
#define VLAKNA_PROMPT "Hlavni program: Stiskni ENTER pro ukonceni ..."

/* The whole dialogue as it reaches a file or a pipe: lines end as the console writes them. */
#define VLAKNA_DIALOGUE \
  VLAKNA_START_MESSAGE VLAKNA_LINE_END VLAKNA_END_MESSAGE VLAKNA_LINE_END VLAKNA_PROMPT
