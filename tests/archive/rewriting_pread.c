/* Preloaded into iwpconv by iwpconv_guards_test.sh: just before the k-th pread(2) of the
 * process (REWRITE_AT_PREAD=k), the file REWRITE_FILE is written again with the bytes
 * of REWRITE_FROM, as cp writes a file over an existing one: cut to nothing, then
 * written; with REWRITE_BY_RENAME set, a new file is renamed over it instead, as an
 * editor saves. So a change lands while the file is being converted, at a chosen
 * moment. Each call is counted in REWRITE_COUNT_FILE when it names one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static long calls;

static void noteCount(void) {
    const char* path = getenv("REWRITE_COUNT_FILE");
    if (path == NULL) return;
    FILE* f = fopen(path, "w");
    if (f == NULL) return;
    fprintf(f, "%ld\n", calls);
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

static void countAndMaybeRewrite(void) {
    static int counting;
    if (!counting) {
        counting = 1;
        atexit(noteCount);
    }
    const char* k = getenv("REWRITE_AT_PREAD");
    calls += 1;
    if (k != NULL && calls == atol(k)) rewriteNow();
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static ssize_t (*next)(int, void*, size_t, off_t);
    if (next == NULL) next = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    countAndMaybeRewrite();
    return next(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static ssize_t (*next)(int, void*, size_t, off64_t);
    if (next == NULL) next = (ssize_t(*)(int, void*, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
    countAndMaybeRewrite();
    return next(fd, buffer, count, offset);
}
