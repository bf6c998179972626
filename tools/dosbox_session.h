// One headless DOSBox run: a host folder mounted as C:, a generated
// configuration, an autoexec, a time limit. The caller puts files on the
// drive, runs its commands, and reads back what they left there. The one
// place where the DOSBox configuration and the exit-status batch are made:
// the test suites and the dosbox-run command (behind scripts/) use it.
//
//   DosboxSession s("mytag");
//   s.put("PROG.COM", bytes);  s.put("T1\\IN.TXT", "...");
//   s.set_option("sblaster", "irq", "7");
//   s.record_sound("/tmp/x.raw");            // or set_env(...) yourself
//   DosboxRun r = s.run({"PROG.COM > OUT.TXT", DosboxSession::status_call("S.TXT")});
//   s.get("OUT.TXT");  s.status("S.TXT");
#ifndef TOOLS_DOSBOX_SESSION_H
#define TOOLS_DOSBOX_SESSION_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct DosboxRun {
    bool ran = false;      // DOSBox started and ended by itself
    bool stopped = false;  // killed because the caller's poll said so
    std::string error;     // why it did not run, or how it ended badly
    double seconds = 0;    // wall time of the run
    std::string log;       // DOSBox's own output
};

class DosboxSession {
public:
    // Creates a fresh folder under /tmp; removed again unless keep() is
    // called or DOSBOX_KEEP is set in the environment.
    explicit DosboxSession(const std::string &tag = "dosbox");
    ~DosboxSession();
    DosboxSession(const DosboxSession &) = delete;
    DosboxSession &operator=(const DosboxSession &) = delete;

    // The session's own host folder (drive C: is a folder inside it).
    const std::string &root() const { return root_; }
    void keep() { keep_ = true; }
    // Host path of a DOS path on C: ("T1\\O.TXT"); folders on the way are
    // created, existing names are matched regardless of case.
    std::string host_path(const std::string &dos_path) const;

    void put(const std::string &dos_path, const std::string &bytes);
    // Copies a host file; false when it cannot be read.
    bool put_file(const std::string &dos_path, const std::string &host_file);
    bool exists(const std::string &dos_path) const;
    std::string get(const std::string &dos_path) const;

    // Configuration value; the defaults give a fixed-speed 386-class PC
    // with a Sound Blaster 16 at 220h, IRQ 5, DMA 1.
    void set_option(const std::string &section, const std::string &key, const std::string &value);
    // Environment of the DOSBox process (SDL_VIDEODRIVER and
    // SDL_AUDIODRIVER are "dummy" unless set here).
    void set_env(const std::string &name, const std::string &value);
    // Leaves the variable out of DOSBox's environment (e.g. SDL_AUDIODRIVER,
    // for SDL to choose the host's sound device).
    void unset_env(const std::string &name);

    // Sound to SDL's driver of that name. Its disk writer is paced at the
    // mixer's rate, as for record_sound, unless SDL_DISKAUDIODELAY is set
    // in this process's environment.
    void sound_driver(const std::string &driver);

    // Everything DOSBox plays goes to host_file, as raw signed 16-bit
    // little-endian stereo at 44100 Hz, at the pace of the emulated clock;
    // nothing but the Sound Blaster's DSP makes sound.
    void record_sound(const std::string &host_file);

    // The batch line that writes the exit status of the program run just
    // before it to the file dos_path ("call C:\STATUS.BAT S1.TXT"); run()
    // puts C:\STATUS.BAT.
    static std::string status_call(const std::string &dos_path);
    // The status recorded by a status_call in that file, or -1 when there is
    // none.
    int status(const std::string &dos_path) const;

    // The names of the files the session makes on C: (RUN.BAT, ...); a
    // caller's file of such a name is replaced.
    static const std::vector<std::string> &reserved_names();

    // Puts a .COM that waits the given time and ends (INT 15h, AH=86h),
    // e.g. so that the last of the sound is played before DOSBox quits.
    void put_wait(const std::string &dos_path, unsigned microseconds);

    // What DOS programs write to COM1 ("PROG > COM1") reaches sink as they
    // write it, while DOSBox runs: COM1 is DOSBox's null-modem cable to a
    // loopback TCP port this session listens on, set to 115200 baud before
    // the commands run. COM1 is a character device, so a DOS C runtime
    // writes to it unbuffered, as to a console. False when no port can be
    // opened.
    bool serial_output(std::function<void(const std::string &)> sink);
    // Whether DOSBox connected COM1 to that port (false when it could not:
    // what the program wrote there is lost).
    bool serial_connected() const { return serial_connected_; }

    // Puts a .COM that runs the program its command line names
    // ("C:\STDERR.COM C:\PROG.COM ARGS") with the arguments after the
    // name, and ends with the program's exit status (255 when DOS cannot
    // start it). DOSBox's shell cannot redirect standard error: the runner
    // makes the program's handle 2 a copy of handle 1 and puts each write
    // to it between the bytes ESC STX and ESC ETX, so that one stream holds
    // both, in the order written, and the reader can part them again. It
    // stays in memory below the program: 864 bytes (its INT 21h hook among
    // them) and a copy of the environment.
    void put_stderr_runner(const std::string &dos_path);

    // Runs DOSBox once: mounts C:, changes to it, runs the commands from a
    // batch file (RUN.BAT) and quits. DOSBox is killed after time_limit
    // seconds (0: no limit), or when poll, called about every 10 ms while
    // it runs, returns false.
    DosboxRun run(const std::vector<std::string> &commands, int time_limit = 120,
                  const std::function<bool()> &poll = nullptr);

private:
    // Hands on what COM1 sent, waiting up to ms milliseconds for it.
    void pump_serial(int ms);

    std::string root_, drive_, home_;
    bool keep_ = false;
    std::map<std::string, std::map<std::string, std::string>> options_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::vector<std::string> unset_;
    int listen_fd_ = -1, serial_fd_ = -1;
    bool serial_connected_ = false, serial_ended_ = false;
    std::function<void(const std::string &)> serial_sink_;
};

// An argument of a command in a batch file: arg with '%' doubled, so that
// the DOS shell passes it on as it is. When the shell cannot pass it (it
// redirects at < > |, and a CR or LF ends the command), sets *why to say
// so.
std::string batch_arg(const std::string &arg, std::string *why);

// The DOSBox program to run: $DOSBOX, else "dosbox" from PATH; empty when
// that is not an executable file.
std::string dosbox_program();

#endif
