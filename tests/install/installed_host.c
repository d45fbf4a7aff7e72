/* A minimal host in C: converts one Wang IWP file through the installed filter and
 * prints its text, a tab for each tab and a line for each paragraph.
 *
 *   installed_host FILE
 */
#include <iwpfilter.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The host's I/O object over the whole file in memory. HostIo comes first, so that the
 * pointer the filter passes back is also a pointer to the MemoryIo. */
typedef struct MemoryIo {
    HostIo io;
    unsigned char* bytes;
    uint32_t size;
    uint32_t position;
} MemoryIo;

static int32_t IWP_CDECL memoryRead(HostIo* io, void* buffer, uint32_t count, uint32_t* bytesRead) {
    MemoryIo* m = (MemoryIo*)io;
    uint32_t left = m->position < m->size ? m->size - m->position : 0;
    uint32_t n = count < left ? count : left;
    memcpy(buffer, m->bytes + m->position, n);
    m->position += n;
    *bytesRead = n;
    return 0;
}

static int32_t IWP_CDECL memorySeek(HostIo* io, uint32_t origin, int32_t offset) {
    MemoryIo* m = (MemoryIo*)io;
    if (origin != hostIoSeekFromStart || offset < 0) return 1;
    m->position = (uint32_t)offset;
    return 0;
}

static int32_t IWP_CDECL memoryTell(HostIo* io, uint32_t* position) {
    *position = ((MemoryIo*)io)->position;
    return 0;
}

/* No 64-bit operations: the filter uses seek and tell. */
static int32_t IWP_CDECL memoryGetInfo(HostIo* io, uint32_t id, void* value) {
    (void)io, (void)id, (void)value;
    return 1;
}

static int documentEnded;

static int32_t IWP_CDECL emitChar(uint32_t ch, uintptr_t u1, uintptr_t u2) {
    (void)u1, (void)u2;
    putchar((int)ch);
    return 0;
}

static int32_t IWP_CDECL emitSpecial(uint32_t code, uintptr_t u1, uintptr_t u2) {
    (void)u1, (void)u2;
    if (code == specialTab) putchar('\t');
    return 0;
}

/* Answers 1 at every paragraph: each VwStreamRead converts one paragraph. */
static int32_t IWP_CDECL emitBreak(uint32_t code, uint32_t zero, uintptr_t u1, uintptr_t u2) {
    (void)zero, (void)u1, (void)u2;
    if (code == breakParagraph) putchar('\n');
    if (code == breakDocument) documentEnded = 1;
    return 1;
}

static unsigned char* readWholeFile(const char* path, uint32_t* size) {
    FILE* f = fopen(path, "rb");
    unsigned char* bytes = NULL;
    long n;
    if (f == NULL) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        bytes = malloc(n > 0 ? (size_t)n : 1);
        if (bytes != NULL && fread(bytes, 1, (size_t)n, f) != (size_t)n) {
            free(bytes);
            bytes = NULL;
        }
        *size = (uint32_t)n;
    }
    fclose(f);
    return bytes;
}

int main(int argc, char** argv) {
    MemoryIo m;
    struct FilterProc* proc;
    struct LocalStream* stream = NULL;
    HostIo* back = NULL;
    uint32_t info[2];
    int reads = 0;

    if (argc != 2) {
        fputs("usage: installed_host FILE\n", stderr);
        return 2;
    }
    memset(&m, 0, sizeof m);
    m.io.read = memoryRead;
    m.io.seek = memorySeek;
    m.io.tell = memoryTell;
    m.io.getInfo = memoryGetInfo;
    m.bytes = readWholeFile(argv[1], &m.size);
    if (m.bytes == NULL) {
        fprintf(stderr, "installed_host: cannot read %s\n", argv[1]);
        return 1;
    }

    proc = VwAllocProc();
    if (proc == NULL) return 1;
    VwLocalUp(&m.io, &stream, proc);
    if (stream == NULL) return 1;
    VwSetSoRtn(SOEmitCharId, (HostRoutine)emitChar, proc);
    VwSetSoRtn(SOEmitSpecialId, (HostRoutine)emitSpecial, proc);
    VwSetSoRtn(SOEmitBreakId, (HostRoutine)emitBreak, proc);
    VwSetUser(0, 0, proc);
    VwStreamOpen(stream, 0, 0, info, proc);
    VwStreamSection(stream, proc);
    while (!documentEnded && reads++ < 100000) VwStreamRead(stream, proc);
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
    free(m.bytes);
    return documentEnded && back == &m.io ? 0 : 1;
}
