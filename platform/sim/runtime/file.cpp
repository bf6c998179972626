// The built-in program's file services by handle, over the simulated DOS.
#include "runtime.h"

#include "kernel.h"

uint16_t con_last_error(void)
{
    return M()->dos.last_error;
}

namespace pc {

uint16_t _dos_open(farptr path, int16_t access, int16_t *handle)
{
    return sim_dos_open(M(), path, access, handle);
}

uint16_t _dos_read(int16_t handle, farptr buf, uint16_t count, uint16_t *nread)
{
    return sim_dos_read(M(), handle, buf, count, nread);
}

uint16_t _dos_close(int16_t handle)
{
    return sim_dos_close(M(), handle);
}

}  // namespace pc
