// The output files' open, close and refusals.
#include "outfile.h"
#include "say.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Identity {
    dev_t dev;
    ino_t ino;
    std::string name;  // how a refusal names it
};

// Files that hold or carry bytes: one written as another output, or as the
// program's input, would lose them. Character devices (/dev/null, a
// terminal) are sinks that any number of outputs may share.
bool holds_bytes(const struct stat &st)
{
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
}

bool refuse(const OutFile &o, const std::string &why)
{
    sim_say(nullptr, "%s=%s: %s", o.setting, o.path.c_str(), why.c_str());
    return false;
}

// Opens the output for writing without blocking and without changing it;
// created: the open made the file.
bool open_one(OutFile *o, int *fd, bool *created)
{
    *created = false;
    struct stat st;
    int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
    bool exists = stat(o->path.c_str(), &st) == 0;
    if (!exists && errno == ENOENT) {
        *fd = open(o->path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        *created = *fd >= 0;
    } else {
        *fd = open(o->path.c_str(), flags);
    }
    if (*fd < 0) {
        int e = errno;
        if (e == ENXIO && exists && S_ISFIFO(st.st_mode))
            return refuse(*o, "a FIFO with no reader (start the reader first)");
        if (e == EISDIR)
            return refuse(*o, "a directory");
        return refuse(*o, std::string("cannot write the ") + o->what + " file there: " + strerror(e));
    }
    if (fstat(*fd, &st) != 0)
        return refuse(*o, std::string("cannot write the ") + o->what + " file there: " + strerror(errno));
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        return refuse(*o, "not a file, a FIFO or a character device");
    o->seekable = S_ISREG(st.st_mode);
    return true;
}

}  // namespace

bool out_files_open(OutFile outs[OUT_KINDS], const std::string paths[OUT_KINDS], const std::vector<int> &input_fds,
                    const std::vector<std::string> &input_paths, const std::string &program)
{
    static const struct {
        const char *setting, *what;
    } kinds[OUT_KINDS] = {
        {"PCSIM_TRACE", "trace"},   {"PCSIM_DAC", "DAC"},           {"PCSIM_CAPTURE", "capture"},
        {"PCSIM_REPORT", "report"}, {"PCSIM_TIMELINE", "timeline"},
    };
    bool ok = true;
    int fds[OUT_KINDS];
    bool created[OUT_KINDS] = {};
    bool holds[OUT_KINDS] = {};
    struct stat ids[OUT_KINDS];
    for (int k = 0; k < OUT_KINDS; k++) {
        OutFile &o = outs[k];
        o = OutFile{kinds[k].setting, kinds[k].what, paths[k], nullptr, false, false, 0};
        fds[k] = -1;
        if (o.path.empty())
            continue;
        if (!open_one(&o, &fds[k], &created[k]))
            ok = false;
        else
            holds[k] = fstat(fds[k], &ids[k]) == 0 && holds_bytes(ids[k]);
    }
    // The inputs as they are now that the outputs exist, so that a path the
    // program is given and an output just created there are one file.
    std::vector<Identity> taken;
    struct stat st;
    for (int fd : input_fds)
        if (fd >= 0 && fstat(fd, &st) == 0 && holds_bytes(st))
            taken.push_back({st.st_dev, st.st_ino, fd == 0 ? "standard input" : "a file the program reads"});
    for (const std::string &p : input_paths)
        if (stat(p.c_str(), &st) == 0 && holds_bytes(st))
            taken.push_back({st.st_dev, st.st_ino, "the program's argument " + p});
    if (!program.empty() && stat(program.c_str(), &st) == 0 && holds_bytes(st))
        taken.push_back({st.st_dev, st.st_ino, "the program PCSIM_PROGRAM=" + program});
    for (int k = 0; k < OUT_KINDS; k++) {
        if (!holds[k])
            continue;
        bool clash = false;
        for (const Identity &t : taken) {
            if (t.dev == ids[k].st_dev && t.ino == ids[k].st_ino) {
                ok = refuse(outs[k], "the same file as " + t.name);
                clash = true;
                break;
            }
        }
        if (!clash)
            taken.push_back({ids[k].st_dev, ids[k].st_ino, outs[k].setting});
    }
    // Every output's file starts empty, once all are known to be fine.
    for (int k = 0; ok && k < OUT_KINDS; k++)
        if (fds[k] >= 0 && outs[k].seekable && ftruncate(fds[k], 0) != 0)
            ok = refuse(outs[k], std::string("cannot write the ") + outs[k].what + " file there: " + strerror(errno));
    for (int k = 0; k < OUT_KINDS; k++) {
        if (fds[k] < 0)
            continue;
        if (!ok) {
            close(fds[k]);
            if (created[k])
                unlink(outs[k].path.c_str());
            continue;
        }
        // Writes wait for a FIFO's reader from now on.
        fcntl(fds[k], F_SETFL, fcntl(fds[k], F_GETFL) & ~O_NONBLOCK);
        outs[k].f = fdopen(fds[k], "wb");
    }
    return ok;
}

void out_file_failed(OutFile *o)
{
    if (!o->failed)
        o->error = errno;
    o->failed = true;
}

void out_file_close(OutFile *o)
{
    if (!o->f)
        return;
    // A stream's failed write leaves its error flag; the close, which
    // writes what the stream still holds, says why.
    bool failed = ferror(o->f) != 0;
    errno = 0;
    if (fclose(o->f) != 0 || failed)
        out_file_failed(o);
    o->f = nullptr;
}

int out_files_status(const OutFile outs[OUT_KINDS], int status, ConsoleLines *console)
{
    bool any = false;
    for (int k = 0; k < OUT_KINDS; k++) {
        const OutFile &o = outs[k];
        if (!o.failed)
            continue;
        any = true;
        sim_say(console, "cannot write the %s file %s%s%s; the program ended with status %d", o.what, o.path.c_str(),
                o.error ? ": " : "", o.error ? strerror(o.error) : "", status);
    }
    return any ? 255 : status;
}
