// The built-in program's start and end, and the console's handle
// operations, over the simulated DOS.
#include "runtime.h"

#include "kernel.h"
#include "program.h"

namespace {

int run_entry(Machine *, int argc, farptr *argv, void *ctx)
{
    return reinterpret_cast<program_entry>(ctx)(argc, argv);
}

}  // namespace

int sim_run(Machine *m, program_entry entry, const std::string &argv0, const std::vector<std::string> &args)
{
    return sim_run_program(m, argv0, args, run_entry, reinterpret_cast<void *>(entry));
}

namespace pc {

void exit(int16_t status)
{
    con_flush();
    sim_dos_exit(M(), (uint8_t)status);
}

}  // namespace pc

con_state *con_get(void)
{
    return &M()->dos.con;
}

void con_raw_write(int16_t handle, const char *p, uint16_t n)
{
    sim_dos_write_console(M(), handle, p, n);
}

bool con_raw_is_device(int16_t handle)
{
    return sim_dos_is_device(M(), handle);
}

uint16_t con_raw_read(char *p, uint16_t n)
{
    return sim_dos_read_console(M(), p, n);
}

bool con_in_interrupt(void)
{
    return M()->cpu.isr_depth > 0;
}
