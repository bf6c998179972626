// The CPU core's library, loaded at the first .COM run: a run of the
// built-in program never maps Unicorn and Capstone, whose thousands of
// symbols would cost every start-up their relocations.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <string.h>

#include "core_build_id.h"
#include "cpu_core.h"
#include "say.h"

namespace {

struct BuildIdSearch {
    ElfW(Addr) base;  // the library's, as the dynamic linker loaded it
    std::string id;   // its GNU build ID in hexadecimal, "" if none
};

int find_build_id(dl_phdr_info *info, size_t, void *data)
{
    BuildIdSearch *search = static_cast<BuildIdSearch *>(data);
    if (info->dlpi_addr != search->base)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        const char *p = (const char *)(info->dlpi_addr + ph.p_vaddr), *end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            const ElfW(Nhdr) *note = (const ElfW(Nhdr) *)p;
            const char *name = p + sizeof *note;
            const unsigned char *desc = (const unsigned char *)(name + ((note->n_namesz + 3) & ~3u));
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
                static const char HEX[] = "0123456789abcdef";
                for (uint32_t k = 0; k < note->n_descsz; k++) {
                    search->id += HEX[desc[k] >> 4];
                    search->id += HEX[desc[k] & 15];
                }
                return 1;
            }
            p = (const char *)desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return 1;
}

// The build ID of a loaded library, "" when it has none.
std::string build_id_of(void *library)
{
    link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return "";
    BuildIdSearch search{map->l_addr, ""};
    dl_iterate_phdr(find_build_id, &search);
    return search.id;
}

}  // namespace

int sim_run_com(Machine *m, const std::vector<uint8_t> &image, const std::string &argv0,
                const std::vector<std::string> &args)
{
    // Loaded once and kept: a later dlopen finds it loaded. The library's
    // calls into the machine bind to this program's own functions.
    void *core = dlopen(PCSIM_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // A later build may have left another library at the path, one whose
    // idea of the machine is not this program's (a copy of an older
    // build/wav, say).
    if (core && build_id_of(core) != PCSIM_CORE_BUILD_ID) {
        sim_say(&m->dos.lines, "the CPU core's library %s is not the one this program was built with",
                PCSIM_CORE_LIBRARY);
        return 255;
    }
    auto run = core ? reinterpret_cast<decltype(&pcsim_core_run_com)>(dlsym(core, "pcsim_core_run_com")) : nullptr;
    if (!run) {
        sim_say(&m->dos.lines, "the CPU core cannot be loaded: %s", dlerror());
        return 255;
    }
    return run(m, image, argv0, args);
}
