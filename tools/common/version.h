// version.h - what --version prints for every tool: its own name and the project's version,
// which the build takes from the one place it is set.
#ifndef TOOLS_VERSION_H
#define TOOLS_VERSION_H

#include <stdio.h>

inline int printVersion(const char* tool)
{
    printf("%s (trishade) %s\n", tool, TRISHADE_VERSION);
    return 0;
}

#endif // TOOLS_VERSION_H
