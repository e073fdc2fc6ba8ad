// output_file.cpp - writes an output file whole or not at all (output_file.h says how each
// kind of target is treated).
#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// The signals whose default action ends the process, and which a user or the system may
// send while the file is written. SIGXFSZ held back also turns a file-size limit into a
// failed write the writer can clean up after.
void holdEndingSignals(sigset_t* previous)
{
    static const int ending[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGALRM,
                                 SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
    sigset_t set;
    sigemptyset(&set);
    for (int signal : ending) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, previous);
}

void releaseEndingSignals(const sigset_t* previous) { sigprocmask(SIG_SETMASK, previous, NULL); }

std::string folderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows symlinks to the name a plain open would write: the file at the end of the chain,
// which may not exist yet. Returns 0 or an errno.
int resolveTarget(const char* path, std::string* target, struct stat* status, bool* exists)
{
    *target = path;
    for (int hops = 0; hops < 40; hops++) {
        if (lstat(target->c_str(), status) != 0) {
            if (errno != ENOENT) return errno;
            *exists = false;
            return 0;
        }
        if (!S_ISLNK(status->st_mode)) {
            *exists = true;
            return 0;
        }
        char link[PATH_MAX];
        ssize_t length = readlink(target->c_str(), link, sizeof link - 1);
        if (length < 0) return errno;
        link[length] = '\0';
        if (link[0] == '/')
            *target = link;
        else
            *target = folderOf(*target) + "/" + link;
    }
    return ELOOP;
}

int writeAll(int fd, const uint8_t* bytes, size_t size)
{
    while (size > 0) {
        ssize_t done = write(fd, bytes, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (done == 0) return EIO;
        bytes += done;
        size -= (size_t)done;
    }
    return 0;
}

// A regular file written where it is. Its room is claimed before any old byte is overwritten,
// so on a full disk or past a size limit the old file stays whole wherever the file system
// can claim room ahead; the new bytes then go over the old ones and the rest is cut off.
int writeInPlace(int fd, off_t oldSize, const uint8_t* bytes, size_t size)
{
    if ((off_t)size > oldSize) {
        int claimed = posix_fallocate(fd, 0, (off_t)size);
        if (claimed != 0 && claimed != EOPNOTSUPP && claimed != ENOSYS && claimed != EINVAL) {
            if (ftruncate(fd, oldSize) != 0) {
                // The old size could not be put back; the bytes themselves were not touched.
            }
            return claimed;
        }
    }
    if (lseek(fd, 0, SEEK_SET) != 0) return errno;
    int failed = writeAll(fd, bytes, size);
    if (failed == 0 && ftruncate(fd, (off_t)size) != 0) failed = errno;
    if (failed == 0 && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) failed = errno;
    return failed;
}

// The replacement takes the old file's owner where allowed, then its permissions (a change of
// owner clears the set-id bits, so the mode goes second).
void takeAttributes(int fd, const struct stat* old)
{
    if (old->st_uid != geteuid() || old->st_gid != getegid()) {
        if (fchown(fd, old->st_uid, old->st_gid) != 0) {
            // Best effort: only a privileged writer may give a file away.
        }
    }
    if (fchmod(fd, old->st_mode & 07777) != 0) {
        // Best effort as well; the file is still the output that was asked for.
    }
}

void newFilePermissions(int fd)
{
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        // mkostemp made it 0600, which is never more open than asked for.
    }
}

enum { kindNonRegular, kindTemporary, kindInPlace, kindCreatedInPlace };

} // namespace

int outputOpen(const char* path, OutputTarget* output, int* error)
{
    int ignored = 0;
    if (error == NULL) error = &ignored;
    *error = 0;
    output->fd = -1;
    output->oldSize = 0;
    output->holding = false;
    output->temporary.clear();
    if (path == NULL || path[0] == '\0') {
        *error = ENOENT;
        return OUTPUT_CANNOT_OPEN;
    }

    bool exists = false;
    *error = resolveTarget(path, &output->target, &output->old, &exists);
    if (*error != 0) return OUTPUT_CANNOT_OPEN;
    const char* target = output->target.c_str();
    if (exists && !S_ISREG(output->old.st_mode)) {
        // A device, a FIFO, a socket: written as it is, never replaced. Opening without
        // blocking refuses a FIFO that has no reader at once.
        int fd = open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            *error = errno;
            if (fd >= 0) close(fd);
            return OUTPUT_CANNOT_OPEN;
        }
        output->kind = kindNonRegular;
        output->fd = fd;
        return OUTPUT_WRITTEN;
    }

    // A file that may not be written is refused, as a plain open would refuse it, even though
    // the rename would replace it. The descriptor serves for a write in place.
    int inPlace = -1;
    if (exists) {
        inPlace = open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (inPlace < 0) {
            *error = errno;
            return OUTPUT_CANNOT_OPEN;
        }
        output->oldSize = output->old.st_size;
    }

    holdEndingSignals(&output->heldFrom);
    output->holding = true;
    if (!exists || output->old.st_nlink == 1) {
        // A name of its own, short, so that a target name near the system's limit still fits.
        std::string temporary = folderOf(output->target) + "/.trishade-XXXXXX";
        int fd = mkostemp(&temporary[0], O_CLOEXEC);
        if (fd >= 0) {
            if (inPlace >= 0) close(inPlace);
            if (exists) {
                takeAttributes(fd, &output->old);
            } else {
                newFilePermissions(fd);
            }
            output->kind = kindTemporary;
            output->fd = fd;
            output->temporary = temporary;
            return OUTPUT_WRITTEN;
        }
        *error = errno;
    }
    if (inPlace >= 0) {
        // No temporary beside it, or other names share the file: the file itself takes the
        // bytes.
        output->kind = kindInPlace;
        output->fd = inPlace;
        return OUTPUT_WRITTEN;
    }
    if (*error != ENOENT && *error != ENOTDIR) {
        // The folder takes no temporary; a new file may still be allowed where the name is.
        // Made, it is removed again on a failure.
        int fd = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            output->kind = kindCreatedInPlace;
            output->fd = fd;
            return OUTPUT_WRITTEN;
        }
        *error = errno;
    }
    releaseEndingSignals(&output->heldFrom);
    output->holding = false;
    return OUTPUT_CANNOT_OPEN;
}

namespace {

int finish(OutputTarget* output, bool giveUp, const uint8_t* bytes, size_t size, int* error)
{
    *error = giveUp ? ECANCELED : 0;
    switch (output->kind) {
    case kindNonRegular:
        if (!giveUp) *error = writeAll(output->fd, bytes, size);
        break;
    case kindTemporary:
        if (!giveUp) *error = writeAll(output->fd, bytes, size);
        if (*error == 0 && fsync(output->fd) != 0) *error = errno;
        break;
    default:
        // Nothing of the old file is touched when giving up.
        if (!giveUp) *error = writeInPlace(output->fd, output->oldSize, bytes, size);
        break;
    }
    if (close(output->fd) != 0 && *error == 0 && errno != EINTR) *error = errno;
    output->fd = -1;
    if (output->kind == kindTemporary) {
        if (*error == 0 && rename(output->temporary.c_str(), output->target.c_str()) != 0)
            *error = errno;
        if (*error != 0) {
            unlink(output->temporary.c_str());
        } else {
            // The rename itself goes to disk with the folder; where that cannot be asked for,
            // the file is still in place.
            const int dir = open(folderOf(output->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                const int flushed = fsync(dir);
                (void)flushed;
                close(dir);
            }
        }
    } else if (output->kind == kindCreatedInPlace && *error != 0) {
        unlink(output->target.c_str());
    }
    if (output->holding) releaseEndingSignals(&output->heldFrom);
    output->holding = false;
    return *error == 0 ? OUTPUT_WRITTEN : OUTPUT_CANNOT_WRITE;
}

} // namespace

int outputFinish(OutputTarget* output, const uint8_t* bytes, size_t size, int* error)
{
    int ignored = 0;
    static const uint8_t none = 0;
    return finish(output, false, bytes != NULL ? bytes : &none, size, error != NULL ? error : &ignored);
}

void outputAbandon(OutputTarget* output)
{
    int ignored = 0;
    finish(output, true, NULL, 0, &ignored);
}

int outputWrite(const char* path, const uint8_t* bytes, size_t size, int* error)
{
    OutputTarget output;
    int opened = outputOpen(path, &output, error);
    if (opened != OUTPUT_WRITTEN) return opened;
    return outputFinish(&output, bytes, size, error);
}
