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
 * FS_FAULTS_STOP_AFTER_LINK=FD: the same, "link\n", right after the first linkat that made a
 * name (a nameless file's, at its commit), before anything else happens.
 *
 * FS_FAULTS_BUSY=NAME: a rename onto a path whose last component is NAME fails with EBUSY, as
 * onto a mount point. FS_FAULTS_MOUNTED=NAME: the same, and statx of such a path reports it as
 * the root of a mount, as a file bind-mounted there is.
 *
 * Nothing here is part of the program; it only stands in for the system. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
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

static void stop_here(const char* fd_text, const char* marker);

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
    if (stop && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) stop_here(stop, "fsync\n");
    int (*real)(int) = (int (*)(int))next("fsync");
    return real(fd);
}

/* Says `marker` on descriptor FD (the variable's value) and waits for a signal for ever. */
static void stop_here(const char* fd_text, const char* marker) {
    int out = atoi(fd_text);
    ssize_t ignored = write(out, marker, strlen(marker));
    (void)ignored;
    close(out);
    for (;;)
        pause();
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    int (*real)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))next("linkat");
    int made = real(olddirfd, oldpath, newdirfd, newpath, flags);
    const char* stop = getenv("FS_FAULTS_STOP_AFTER_LINK");
    if (made == 0 && stop) stop_here(stop, "link\n");
    return made;
}

/* Whether `path`'s last component is the value of the variable `name`. */
static int last_component_is(const char* path, const char* name) {
    const char* wanted = getenv(name);
    if (!wanted || !*wanted) return 0;
    const char* slash = strrchr(path, '/');
    return strcmp(slash ? slash + 1 : path, wanted) == 0;
}

int rename(const char* from, const char* to) {
    if (last_component_is(to, "FS_FAULTS_BUSY") || last_component_is(to, "FS_FAULTS_MOUNTED")) {
        errno = EBUSY;
        return -1;
    }
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("rename");
    return real(from, to);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* buf) {
    int (*real)(int, const char*, int, unsigned int, struct statx*) =
        (int (*)(int, const char*, int, unsigned int, struct statx*))next("statx");
    int got = real(dirfd, path, flags, mask, buf);
    if (got == 0 && last_component_is(path, "FS_FAULTS_MOUNTED")) {
        buf->stx_attributes_mask |= STATX_ATTR_MOUNT_ROOT;
        buf->stx_attributes |= STATX_ATTR_MOUNT_ROOT;
    }
    return got;
}
