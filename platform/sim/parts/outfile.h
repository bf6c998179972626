// The machine's output files (trace, DAC, capture, report, timeline): all
// opened before the program runs, so that one that cannot be written is
// refused before anything happens, and none of them overwrites the file
// the program reads or another output; closed at the end, where a write
// that failed on the way is told and makes the run's status 255.
#ifndef SIM_OUTFILE_H
#define SIM_OUTFILE_H

#include <stdio.h>

#include <string>
#include <vector>

struct ConsoleLines;

enum OutKind { OUT_TRACE, OUT_DAC, OUT_CAPTURE, OUT_REPORT, OUT_TIMELINE, OUT_KINDS };

struct OutFile {
    const char *setting;  // "PCSIM_TRACE"
    const char *what;     // "trace", as the lines say it
    std::string path;     // empty: not asked for
    FILE *f;              // open from before the run to out_file_close
    bool seekable;        // a regular file, rewritten from its start
    bool failed;          // a write or the close failed
    int error;            // its errno (0: not known)
};

// Checks and opens every output the configuration names. Refused (with a
// "pcsim: SETTING=VALUE: why" line each, nothing left open, no file
// changed): a path that is one of the inputs (by device and inode,
// whatever its spelling, hard links included) or the same file as another
// output; a directory; a FIFO with no reader; anything but a regular file,
// a FIFO or a character device; a file that cannot be created or opened.
// inputs: host descriptors and paths the program may read (a path that
// names no file is no input), and the .COM the CPU core runs (empty for
// the built-in program). Returns false when any is refused.
// paths: by kind, empty for an output not asked for.
bool out_files_open(OutFile outs[OUT_KINDS], const std::string paths[OUT_KINDS], const std::vector<int> &input_fds,
                    const std::vector<std::string> &input_paths, const std::string &program);
// Notes that a write to the output failed (errno tells why, 0 unknown);
// the first failure is the one told.
void out_file_failed(OutFile *o);
// Closes the output, if open, noting a failure of its stream or the close.
void out_file_close(OutFile *o);
// After every output is closed: a "pcsim: cannot write ..." line for each
// that failed, with the program's own status; 255 if any did, else status.
int out_files_status(const OutFile outs[OUT_KINDS], int status, ConsoleLines *console);

#endif
