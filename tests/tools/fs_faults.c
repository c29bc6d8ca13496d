/* Loaded into the program with LD_PRELOAD by the tests of saves, for two situations a test
 * cannot otherwise set up:
 *
 * FS_FAULTS_NO_TMPFILE=1: every open with O_TMPFILE fails with EOPNOTSUPP, as on a file system
 * that cannot make a nameless file, so the program takes its named temporary files.
 *
 * FS_FAULTS_STOP_AT_FSYNC=FD: the first fsync of a regular file (a save's, just before its
 * commit) writes "fsync\n" to descriptor FD, closes it and waits for a signal for ever: a test
 * reads the line and ends the program in the middle of that save.
 *
 * Nothing here is part of the program; it only stands in for the system. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int refuses(int flags) {
    const char* set = getenv("FS_FAULTS_NO_TMPFILE");
    return (flags & O_TMPFILE) == O_TMPFILE && set && strcmp(set, "1") == 0;
}

static void* next(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

#define TAKE_MODE(flags, mode)                         \
    do {                                               \
        if ((flags) & (O_CREAT | __O_TMPFILE)) {       \
            va_list ap;                                \
            va_start(ap, flags);                       \
            (mode) = (mode_t)va_arg(ap, unsigned int); \
            va_end(ap);                                \
        }                                              \
    } while (0)

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    if (refuses(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))next("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    if (refuses(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))next("open64");
    return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    if (refuses(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))next("openat");
    return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    if (refuses(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))next("openat64");
    return real(dirfd, path, flags, mode);
}

int fsync(int fd) {
    const char* stop = getenv("FS_FAULTS_STOP_AT_FSYNC");
    struct stat st;
    if (stop && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        int out = atoi(stop);
        ssize_t ignored = write(out, "fsync\n", 6);
        (void)ignored;
        close(out);
        for (;;)
            pause();
    }
    int (*real)(int) = (int (*)(int))next("fsync");
    return real(fd);
}
