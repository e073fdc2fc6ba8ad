// fuzz_check.h - how a fuzz target reports a broken rule: its name and the rule on stderr,
// then abort(), which the fuzzer records as a crash together with the input behind it.
#ifndef FUZZ_CHECK_H
#define FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

inline void fuzzCheck(const char* target, bool holds, const char* what)
{
    if (holds) return;
    fprintf(stderr, "%s: %s\n", target, what);
    abort();
}

#endif
