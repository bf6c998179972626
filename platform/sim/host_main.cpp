// build/wav: the player on the simulated PC, with the process's environment
// as the DOS environment and its standard streams as the console.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cpu_core.h"
#include "board.h"
#include "program.h"
#include "runtime.h"
#include "say.h"

extern char **environ;

int program_main(int argc, farptr *argv);

// SIGINT is the keyboard's Ctrl-C; SIGTERM and SIGHUP come to the program
// the same way and then end the run with their own status.
static void on_signal(int sig)
{
    if (sig != SIGINT)
        sim_host.end_signal = sig;
    sim_host.break_pending = 1;
}

int main(int argc, char **argv)
{
    // A standard stream the shell closed stays taken (by /dev/null), so that
    // no file the machine opens becomes the console; writes to it are lost,
    // as DOS's to a closed handle.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
    // A console pipe whose reader left fails its writes; the program goes on.
    signal(SIGPIPE, SIG_IGN);

    MachineConfig cfg;
    if (!sim_config_from_env(&cfg, environ))
        return 255;
    cfg.in_fd = 0;
    cfg.out_fd = 1;
    cfg.err_fd = 2;

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);

    // PCSIM_PROGRAM: that .COM on the CPU core instead of the built-in program.
    std::vector<uint8_t> image;
    std::string why;
    if (!cfg.program_path.empty() && !sim_read_com(cfg.program_path, &image, &why)) {
        sim_say(nullptr, "PCSIM_PROGRAM=%s: %s", cfg.program_path.c_str(), why.c_str());
        return 255;
    }

    Machine *m = sim_create(cfg);
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = cfg.program_path.empty() ? sim_run(m, program_main, argv[0], args)
                                          : sim_run_com(m, image, cfg.program_path, args);
    sim_destroy(m);
    return status;
}
