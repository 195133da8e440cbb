// An invariant of a fuzz target: a broken one aborts, so that the fuzzer keeps the
// input that broke it and names the line.
#pragma once
#include <cstdio>
#include <cstdlib>

#define KESTREL_FUZZ_CHECK(cond)                                                   \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                     \
    }                                                                              \
  } while (0)
