// scratch.h - a tool's own scratch folder, fresh for each run.
#ifndef TOOLS_COMMON_SCRATCH_H
#define TOOLS_COMMON_SCRATCH_H

#include <stdlib.h>

#include <string>

// A new folder TOOL.XXXXXX in $TMPDIR (or /tmp), made with mkdtemp so no other run can own it;
// "" when it cannot be made, errno saying why. *tried is the name it tried.
inline std::string makeScratchFolder(const char* tool, std::string* tried)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + tool + ".XXXXXX";
    *tried = pattern;
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

#endif
