/* Preloaded into iwpconv by iwpconv_read_faults.sh: the k-th pread(2) of the process
 * fails with EIO, and with FAIL_PREAD_FROM_THEN every later one too, as a disk or a
 * network file system can fail. Each call is counted in FAIL_PREAD_COUNT_FILE when it
 * names one, so that the sweep knows how many reads a whole conversion makes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static long calls;

static void noteCount(void) {
    const char* path = getenv("FAIL_PREAD_COUNT_FILE");
    if (path == NULL) return;
    FILE* f = fopen(path, "w");
    if (f == NULL) return;
    fprintf(f, "%ld\n", calls);
    fclose(f);
}

/* Counts the call and tells whether it is one that fails. */
static int failsNow(void) {
    static int counting;
    if (!counting) {
        counting = 1;
        atexit(noteCount);
    }
    const char* k = getenv("FAIL_PREAD");
    const long failing = k != NULL ? atol(k) : 0;
    calls += 1;
    return failing > 0 && (calls == failing || (calls > failing && getenv("FAIL_PREAD_FROM_THEN") != NULL));
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static ssize_t (*next)(int, void*, size_t, off_t);
    if (next == NULL) next = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    if (failsNow()) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

/* The C library's name for pread with a 64-bit offset, which a program built with
 * 64-bit file offsets calls on a 32-bit system (and which is pread itself on a 64-bit
 * one). */
ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static ssize_t (*next)(int, void*, size_t, off64_t);
    if (next == NULL) next = (ssize_t(*)(int, void*, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
    if (failsNow()) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}
