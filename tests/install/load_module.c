/* Loads a filter module by its path, as any program may (a script through ctypes, a host
 * that takes the path from its settings), with no library path of its own, and asks it
 * for its file format (VwGetInfo 7).
 *
 *   load_module MODULE
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

/* The module's own calling convention on x86 Linux is the C one (IWP_CDECL). */
typedef int32_t (*GetInfo)(void* out, uint32_t id);

int main(int argc, char** argv) {
    void* module;
    GetInfo getInfo;
    uint16_t format = 0;
    if (argc != 2) {
        fputs("usage: load_module MODULE\n", stderr);
        return 2;
    }
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "load_module: %s\n", dlerror());
        return 1;
    }
    *(void**)(&getInfo) = dlsym(module, "VwGetInfo");
    if (getInfo == NULL) {
        fprintf(stderr, "load_module: %s: no VwGetInfo\n", argv[1]);
        return 1;
    }
    if (getInfo(&format, 7) != 1) format = 0;
    printf("file format %u\n", (unsigned)format);
    return format != 0 ? 0 : 1;
}
