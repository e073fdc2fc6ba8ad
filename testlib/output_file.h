// output_file.h - the one way the project writes an output file (the screen dump, the tools'
// pictures, texture files and result files). For tlib itself, the tools and the fuzzers; not
// part of tlib's interface.
//
// The whole output is in memory before anything is written. Then:
//   - A regular file, or a name that is not there yet, is written to a fresh temporary beside
//     it (a short unpredictable name, made exclusively), flushed to disk, and renamed over the
//     target only once every byte is out: a failure leaves the old file, or no file, and no
//     temporary. The new file keeps the old one's permissions and, where allowed, its owner;
//     a new name gets 0666 less the umask, as a plain open would.
//   - A file that cannot be opened for writing (read-only, no permission) is refused and kept.
//   - A symlink is written through to the file it names, a dangling one makes that file; the
//     link stays as it is.
//   - A file with more than one name (a hard link) is written in place, so every name sees the
//     new bytes, as a plain open would.
//   - A device, a FIFO or any other non-regular file is written in place and never replaced or
//     removed. A FIFO with no reader is refused at once rather than waited on.
//   - Where no temporary can be made (a folder the user may not write to), a writable target is
//     written in place: its room is claimed first where the file system allows, so a full disk
//     is found before the old bytes are touched, and a failure is reported.
// The signals that end a program by default are held back while a temporary exists or a file
// is written in place, and take effect once it is renamed or removed: a run ended then leaves
// the old file or the whole new one, never a temporary or part of one. A write in place to a
// device or a FIFO may wait on its reader, so nothing is held back for it.
#ifndef TLIB_OUTPUT_FILE_H
#define TLIB_OUTPUT_FILE_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

enum {
    OUTPUT_WRITTEN = 0,      // every byte is in place
    OUTPUT_CANNOT_OPEN = 1,  // nothing was changed: no such folder, no permission, a directory
    OUTPUT_CANNOT_WRITE = 2  // the write failed (a full disk, ...); the old file is kept where
                             // it could be
};

// Writes size bytes to path as above. Returns one of OUTPUT_WRITTEN ... OUTPUT_CANNOT_WRITE;
// on a failure *error (when not null) gets the errno that says why.
int outputWrite(const char* path, const uint8_t* bytes, size_t size, int* error);

// The same in two steps, for a writer that makes its output only once it knows the target
// can be had: outputOpen readies the target (the temporary made, the signals held back) and
// returns OUTPUT_WRITTEN or OUTPUT_CANNOT_OPEN; outputFinish then writes the bytes and puts
// them in place, or outputAbandon gives up and leaves everything as it was (a file made only
// for the output removed). Every target outputOpen readied must be finished or abandoned.
struct OutputTarget {
    int kind;
    int fd;
    off_t oldSize;
    std::string target;    // the file the bytes are for, symlinks followed
    std::string temporary; // the temporary beside it, when there is one
    struct stat old;       // the file replaced, when there is one
    bool holding;          // whether the ending signals are held back
    sigset_t heldFrom;     // the signal mask before that
};
int outputOpen(const char* path, OutputTarget* output, int* error);
int outputFinish(OutputTarget* output, const uint8_t* bytes, size_t size, int* error);
void outputAbandon(OutputTarget* output);

#endif // TLIB_OUTPUT_FILE_H
