// standard_output.h - a tool's standard output is part of its output: one that could not be
// written in full (a full device, a closed reader) makes the tool fail, whatever it found.
#ifndef TOOLS_STANDARD_OUTPUT_H
#define TOOLS_STANDARD_OUTPUT_H

#include <errno.h>
#include <stdio.h>
#include <string.h>

// The tool's exit status once standard output is flushed: failure (2, every tool's status for
// output it could not write) when any of it was lost, with one line on standard error.
inline int finishStandardOutput(const char* tool, int status)
{
    errno = 0;
    const bool flushed = fflush(stdout) == 0;
    const int why = errno;
    if (flushed && !ferror(stdout)) return status;
    fprintf(stderr, "%s: cannot write standard output%s%s\n", tool, why != 0 ? ": " : "",
            why != 0 ? strerror(why) : "");
    return 2;
}

#endif // TOOLS_STANDARD_OUTPUT_H
