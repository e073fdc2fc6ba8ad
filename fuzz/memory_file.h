// memory_file.h - a file that lives in memory, opened by path (/proc/self/fd/N) as a program
// opens a file, for the fuzz targets that hand their input to a reader of files.
#ifndef FUZZ_MEMORY_FILE_H
#define FUZZ_MEMORY_FILE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

class MemoryFile {
public:
    explicit MemoryFile(const char* name)
    {
        fd = memfd_create(name, MFD_CLOEXEC);
        if (fd < 0) {
            perror("memfd_create");
            abort();
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }

    // The file now holds exactly these bytes.
    void hold(const uint8_t* bytes, size_t size)
    {
        bool ok = ftruncate(fd, 0) == 0;
        for (size_t done = 0; ok && done < size;) {
            const ssize_t n = pwrite(fd, bytes + done, size - done, off_t(done));
            ok = n > 0;
            if (ok) done += size_t(n);
        }
        if (!ok) {
            perror("memory file");
            abort();
        }
    }

    std::string path;

private:
    int fd;
};

#endif // FUZZ_MEMORY_FILE_H
