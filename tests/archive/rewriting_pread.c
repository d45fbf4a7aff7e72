/* Preloaded into iwpconv by iwpconv_guards_test.sh: just before the k-th pread(2) of the
 * process (REWRITE_AT_PREAD=k), or its k-th write(2) (REWRITE_AT_WRITE=k: a converted
 * piece of the output going to its file, while the input is read from its map), the
 * file REWRITE_FILE is written again with the bytes of REWRITE_FROM, as cp writes a file
 * over an existing one: cut to nothing, then written; with REWRITE_BY_RENAME set, a new
 * file is renamed over it instead, as an editor saves. So a change lands while the file
 * is being converted, at a chosen moment. The calls are counted in REWRITE_COUNT_FILE
 * when it names one, as "PREADS WRITES". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static long preads, writes;
static int rewriting;

static void noteCount(void) {
    const char* path = getenv("REWRITE_COUNT_FILE");
    if (path == NULL) return;
    rewriting = 1; /* the count's own writes are not counted */
    FILE* f = fopen(path, "w");
    if (f == NULL) return;
    fprintf(f, "%ld %ld\n", preads, writes);
    fclose(f);
}

static void copyInto(const char* from, int to) {
    int in = open(from, O_RDONLY);
    if (in < 0) return;
    char piece[65536];
    ssize_t got;
    while ((got = read(in, piece, sizeof piece)) > 0)
        if (write(to, piece, (size_t)got) != got) break;
    close(in);
}

static void rewriteNow(void) {
    const char* file = getenv("REWRITE_FILE");
    const char* from = getenv("REWRITE_FROM");
    if (file == NULL || from == NULL) return;
    if (getenv("REWRITE_BY_RENAME") != NULL) {
        char fresh[4096];
        snprintf(fresh, sizeof fresh, "%s.new", file);
        int out = open(fresh, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) return;
        copyInto(from, out);
        close(out);
        rename(fresh, file);
        return;
    }
    int out = open(file, O_WRONLY | O_TRUNC);
    if (out < 0) return;
    copyInto(from, out);
    close(out);
}

static void countAndMaybeRewrite(long* calls, const char* at) {
    static int counting;
    if (rewriting) return;
    if (!counting) {
        counting = 1;
        atexit(noteCount);
    }
    const char* k = getenv(at);
    *calls += 1;
    if (k != NULL && *calls == atol(k)) {
        rewriting = 1; /* the rewrite's own reads and writes are not counted */
        rewriteNow();
        rewriting = 0;
    }
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static ssize_t (*next)(int, void*, size_t, off_t);
    if (next == NULL) next = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    countAndMaybeRewrite(&preads, "REWRITE_AT_PREAD");
    return next(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static ssize_t (*next)(int, void*, size_t, off64_t);
    if (next == NULL) next = (ssize_t(*)(int, void*, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
    countAndMaybeRewrite(&preads, "REWRITE_AT_PREAD");
    return next(fd, buffer, count, offset);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static ssize_t (*next)(int, const void*, size_t);
    if (next == NULL) next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    countAndMaybeRewrite(&writes, "REWRITE_AT_WRITE");
    return next(fd, buffer, count);
}
