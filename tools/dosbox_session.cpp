#include "dosbox_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// SDL's disk writer waits this long (ms) between buffers: one mixer buffer
// (1024 frames at 44100 Hz), so that it writes every buffer and the file
// runs at the mixer's rate (its default of 150 ms drops most of them).
const char DISK_AUDIO_DELAY[] = "23";

// The session's own files on C:.
const char RUN_BAT[] = "RUN.BAT";        // the commands
const char DONE_TXT[] = "DONE.TXT";      // written after the last of them
const char STATUS_BAT[] = "STATUS.BAT";  // see status_call
const char SERIAL_COM[] = "SERIAL.COM";  // sets COM1's speed, see serial_output

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spill(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = (char)std::toupper((unsigned char)c);
    return s;
}

// The entry of dir whose name equals name regardless of case, else name.
std::string match_case(const std::string &dir, const std::string &name)
{
    std::string want = upper(name);
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (upper(e->d_name) == want) {
                std::string found = e->d_name;
                closedir(d);
                return found;
            }
        }
        closedir(d);
    }
    return name;
}

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lines of a batch file with CR LF, as DOS wants them.
std::string dos_lines(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\r\n";
    return s;
}

// Writes the exit status in three digits, S000 to S255, by "if errorlevel N"
// (true when the status is N or more; N over 255 wraps around, so those are
// never tested). The shell has no FOR.
std::string status_batch()
{
    std::vector<std::string> b = {
        "@echo off",
        "rem Writes the exit status of the last program to %1, as S and 3 digits.",
        "set H=0",
        "if errorlevel 100 set H=1",
        "if errorlevel 200 set H=2",
        "set T=0",
    };
    for (int d = 1; d <= 9; d++) {
        if (d == 6)
            b.push_back("if %H%==2 goto ONES");
        b.push_back("if errorlevel %H%" + std::to_string(d) + "0 set T=" + std::to_string(d));
    }
    b.push_back(":ONES");
    b.push_back("set U=0");
    for (int d = 1; d <= 9; d++) {
        if (d == 6)
            b.push_back("if %H%%T%==25 goto DONE");
        b.push_back("if errorlevel %H%%T%" + std::to_string(d) + " set U=" + std::to_string(d));
    }
    b.push_back(":DONE");
    b.push_back("echo S%H%%T%%U%> %1");
    b.push_back("set H=");
    b.push_back("set T=");
    b.push_back("set U=");
    return dos_lines(b);
}

}  // namespace

std::string dosbox_program()
{
    const char *named = std::getenv("DOSBOX");
    std::string name = named && *named ? named : "dosbox";
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : "";
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string exe = (dir.empty() ? "." : dir) + "/" + name;
        if (access(exe.c_str(), X_OK) == 0)
            return exe;
    }
    return "";
}

DosboxSession::DosboxSession(const std::string &tag)
{
    std::string t = "/tmp/" + tag + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
    drive_ = root_ + "/c";
    home_ = root_ + "/home";
    mkdir(drive_.c_str(), 0755);
    mkdir(home_.c_str(), 0755);

    set_option("sdl", "output", "surface");
    set_option("dosbox", "machine", "svga_s3");
    set_option("dosbox", "memsize", "16");
    set_option("cpu", "core", "normal");
    set_option("cpu", "cputype", "auto");
    set_option("cpu", "cycles", "fixed 30000");
    set_option("mixer", "rate", "44100");
    set_option("mixer", "blocksize", "1024");
    set_option("sblaster", "sbtype", "sb16");
    set_option("sblaster", "sbbase", "220");
    set_option("sblaster", "irq", "5");
    set_option("sblaster", "dma", "1");
    set_option("sblaster", "hdma", "5");
    set_option("midi", "mididevice", "none");
    set_option("joystick", "joysticktype", "none");
    set_option("dos", "keyboardlayout", "none");
    // No window and no sound unless asked for; DOSBox's own settings file
    // (under HOME) is neither read nor made.
    set_env("SDL_VIDEODRIVER", "dummy");
    set_env("SDL_AUDIODRIVER", "dummy");
    set_env("HOME", home_);
}

DosboxSession::~DosboxSession()
{
    if (serial_fd_ >= 0)
        close(serial_fd_);
    if (listen_fd_ >= 0)
        close(listen_fd_);
    if (keep_ || std::getenv("DOSBOX_KEEP") || root_.empty())
        return;
    std::string cmd = "rm -rf '" + root_ + "'";
    if (std::system(cmd.c_str()) != 0) {
        // Left behind in /tmp; nothing else to do.
    }
}

std::string DosboxSession::host_path(const std::string &dos_path) const
{
    std::string path = drive_;
    std::string part;
    std::istringstream in(dos_path);
    std::vector<std::string> parts;
    while (std::getline(in, part, '\\'))
        if (!part.empty())
            parts.push_back(part);
    for (size_t i = 0; i < parts.size(); i++) {
        path += "/" + match_case(path, parts[i]);
        if (i + 1 < parts.size() && !is_dir(path))
            mkdir(path.c_str(), 0755);
    }
    return path;
}

void DosboxSession::put(const std::string &dos_path, const std::string &bytes)
{
    spill(host_path(dos_path), bytes);
}

bool DosboxSession::put_file(const std::string &dos_path, const std::string &host_file)
{
    std::ifstream in(host_file, std::ios::binary);
    if (!in)
        return false;
    put(dos_path, slurp(host_file));
    return true;
}

bool DosboxSession::exists(const std::string &dos_path) const
{
    return access(host_path(dos_path).c_str(), F_OK) == 0;
}

std::string DosboxSession::get(const std::string &dos_path) const
{
    return slurp(host_path(dos_path));
}

void DosboxSession::set_option(const std::string &section, const std::string &key, const std::string &value)
{
    options_[section][key] = value;
}

void DosboxSession::set_env(const std::string &name, const std::string &value)
{
    unset_.erase(std::remove(unset_.begin(), unset_.end(), name), unset_.end());
    for (auto &e : env_)
        if (e.first == name) {
            e.second = value;
            return;
        }
    env_.emplace_back(name, value);
}

void DosboxSession::unset_env(const std::string &name)
{
    env_.erase(std::remove_if(env_.begin(), env_.end(), [&](const auto &e) { return e.first == name; }), env_.end());
    unset_.push_back(name);
}

std::string DosboxSession::status_call(const std::string &dos_path)
{
    return std::string("call C:\\") + STATUS_BAT + " " + dos_path;
}

const std::vector<std::string> &DosboxSession::reserved_names()
{
    static const std::vector<std::string> names = {RUN_BAT, DONE_TXT, STATUS_BAT, SERIAL_COM};
    return names;
}

void DosboxSession::record_sound(const std::string &host_file)
{
    // SDL's disk writer does not take buffers at exactly the rate DOSBox
    // makes them. DOSBox's mixer lets its store of frames wander between
    // prebuffer and 1.25 times that before it changes how many frames it
    // makes per emulated millisecond, which bends the sound that follows
    // the emulated clock (direct output from a timer). The most, 100 ms,
    // gives a session about five seconds before that.
    set_option("mixer", "prebuffer", "100");
    // Nothing else makes sound.
    set_option("sblaster", "oplmode", "none");
    set_option("speaker", "pcspeaker", "false");
    set_option("speaker", "tandy", "off");
    set_option("gus", "gus", "false");
    set_option("midi", "mpu401", "none");
    set_env("SDL_AUDIODRIVER", "disk");
    set_env("SDL_DISKAUDIOFILE", host_file);
    set_env("SDL_DISKAUDIODELAY", DISK_AUDIO_DELAY);
}

void DosboxSession::sound_driver(const std::string &driver)
{
    set_env("SDL_AUDIODRIVER", driver);
    if (driver == "disk" && !std::getenv("SDL_DISKAUDIODELAY"))
        set_env("SDL_DISKAUDIODELAY", DISK_AUDIO_DELAY);
}

void DosboxSession::put_wait(const std::string &dos_path, unsigned us)
{
    // clang-format off
    const unsigned char wait[] = {
        0xB4, 0x86,                                                  // mov ah, 86h
        0xB9, (unsigned char)(us >> 16), (unsigned char)(us >> 24),  // mov cx, high word
        0xBA, (unsigned char)us, (unsigned char)(us >> 8),           // mov dx, low word
        0xCD, 0x15,                                                  // int 15h
        0xC3};                                                       // ret: to int 20h at PSP:0
    // clang-format on
    put(dos_path, std::string((const char *)wait, sizeof wait));
}

bool DosboxSession::serial_output(std::function<void(const std::string &)> sink)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;  // any free port
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, (sockaddr *)&addr, &len) != 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    listen_fd_ = fd;
    serial_sink_ = std::move(sink);
    // DOSBox is the client; transparent: the bytes only, no handshake lines.
    set_option("serial", "serial1",
               "nullmodem server:127.0.0.1 port:" + std::to_string(ntohs(addr.sin_port)) + " transparent:1");
    // Divisor 1 (115200 baud), 8 data bits, no parity, 1 stop bit: at the
    // BIOS's 9600 baud each byte would hold the program up for a millisecond.
    const unsigned char fast[] = {0xBA, 0xFB, 0x03, 0xB0, 0x83, 0xEE,  // line control: divisor latch on
                                  0xBA, 0xF8, 0x03, 0xB0, 0x01, 0xEE,  // divisor low byte: 1
                                  0x42, 0x30, 0xC0, 0xEE,              // divisor high byte: 0
                                  0xBA, 0xFB, 0x03, 0xB0, 0x03, 0xEE,  // line control: 8N1, latch off
                                  0xC3};
    put(SERIAL_COM, std::string((const char *)fast, sizeof fast));
    return true;
}

void DosboxSession::put_stderr_runner(const std::string &dos_path)
{
    // Loaded at 100h: the code, the two marks (1F2h), the old INT 21h
    // vector (1F6h), EXEC's parameter block (1FAh); beyond the file the
    // program's path (208h), its command tail (258h) and the stack (up to
    // 35Ah).
    // clang-format off
    const unsigned char code[] = {
        // keep 36h paragraphs (PSP, code, buffers, stack to 35Ah); the rest is the
        // program's
        0xBC, 0x5A, 0x03,                   // 100: mov sp,0x35a
        0xB4, 0x4A,                         // 103: mov ah,0x4a
        0xBB, 0x36, 0x00,                   // 105: mov bx,0x36
        0xCD, 0x21,                         // 108: int 0x21
        // handle 2 := handle 1: standard error goes where standard output goes
        0xBB, 0x01, 0x00,                   // 10A: mov bx,0x1
        0xB9, 0x02, 0x00,                   // 10D: mov cx,0x2
        0xB4, 0x46,                         // 110: mov ah,0x46
        0xCD, 0x21,                         // 112: int 0x21
        // the program's path, the first word of the command tail, to 208h with a NUL
        0xBE, 0x81, 0x00,                   // 114: mov si,0x81
        0xAC,                               // 117: lods al,BYTE PTR ds:[si]
        0x3C, 0x20,                         // 118: cmp al,0x20
        0x74, 0xFB,                         // 11A: je 0x117
        0x3C, 0x09,                         // 11C: cmp al,0x9
        0x74, 0xF7,                         // 11E: je 0x117
        0x4E,                               // 120: dec si
        0xBF, 0x08, 0x02,                   // 121: mov di,0x208
        0xAC,                               // 124: lods al,BYTE PTR ds:[si]
        0x3C, 0x20,                         // 125: cmp al,0x20
        0x76, 0x03,                         // 127: jbe 0x12c
        0xAA,                               // 129: stos BYTE PTR es:[di],al
        0xEB, 0xF8,                         // 12A: jmp 0x124
        0x4E,                               // 12C: dec si
        0xC6, 0x05, 0x00,                   // 12D: mov BYTE PTR [di],0x0
        // the rest of the tail, CR included, to 259h, its length to 258h
        0xBF, 0x59, 0x02,                   // 130: mov di,0x259
        0x31, 0xC9,                         // 133: xor cx,cx
        0xAC,                               // 135: lods al,BYTE PTR ds:[si]
        0xAA,                               // 136: stos BYTE PTR es:[di],al
        0x3C, 0x0D,                         // 137: cmp al,0xd
        0x74, 0x03,                         // 139: je 0x13e
        0x41,                               // 13B: inc cx
        0xEB, 0xF7,                         // 13C: jmp 0x135
        0x88, 0x0E, 0x58, 0x02,             // 13E: mov BYTE PTR ds:0x258,cl
        // the program's two FCBs, parsed from its tail as DOS would
        0xBE, 0x59, 0x02,                   // 142: mov si,0x259
        0xBF, 0x5C, 0x00,                   // 145: mov di,0x5c
        0xB8, 0x01, 0x29,                   // 148: mov ax,0x2901
        0xCD, 0x21,                         // 14B: int 0x21
        0xBF, 0x6C, 0x00,                   // 14D: mov di,0x6c
        0xB8, 0x01, 0x29,                   // 150: mov ax,0x2901
        0xCD, 0x21,                         // 153: int 0x21
        // this segment into the EXEC parameter block's three pointers
        0x8C, 0x0E, 0xFE, 0x01,             // 155: mov WORD PTR ds:0x1fe,cs
        0x8C, 0x0E, 0x02, 0x02,             // 159: mov WORD PTR ds:0x202,cs
        0x8C, 0x0E, 0x06, 0x02,             // 15D: mov WORD PTR ds:0x206,cs
        // hook INT 21h (1A6h), the old vector kept at 1F6h
        0xB8, 0x21, 0x35,                   // 161: mov ax,0x3521
        0xCD, 0x21,                         // 164: int 0x21
        0x89, 0x1E, 0xF6, 0x01,             // 166: mov WORD PTR ds:0x1f6,bx
        0x8C, 0x06, 0xF8, 0x01,             // 16A: mov WORD PTR ds:0x1f8,es
        0x0E,                               // 16E: push cs
        0x07,                               // 16F: pop es
        0xBA, 0xA6, 0x01,                   // 170: mov dx,0x1a6
        0xB8, 0x21, 0x25,                   // 173: mov ax,0x2521
        0xCD, 0x21,                         // 176: int 0x21
        // EXEC: load and run the program
        0xBA, 0x08, 0x02,                   // 178: mov dx,0x208
        0xBB, 0xFA, 0x01,                   // 17B: mov bx,0x1fa
        0xB8, 0x00, 0x4B,                   // 17E: mov ax,0x4b00
        0xCD, 0x21,                         // 181: int 0x21
        // back to this segment and stack; INT 21h put back
        0x8C, 0xCB,                         // 183: mov bx,cs
        0x8E, 0xD3,                         // 185: mov ss,bx
        0xBC, 0x5A, 0x03,                   // 187: mov sp,0x35a
        0x8E, 0xC3,                         // 18A: mov es,bx
        0x9C,                               // 18C: pushf
        0xC5, 0x16, 0xF6, 0x01,             // 18D: lds dx,DWORD PTR ds:0x1f6
        0xB8, 0x21, 0x25,                   // 191: mov ax,0x2521
        0xCD, 0x21,                         // 194: int 0x21
        0x8E, 0xDB,                         // 196: mov ds,bx
        0x9D,                               // 198: popf
        // end with the program's exit status, or 255 when EXEC failed
        0xB8, 0xFF, 0x4C,                   // 199: mov ax,0x4cff
        0x72, 0x06,                         // 19C: jb 0x1a4
        0xB4, 0x4D,                         // 19E: mov ah,0x4d
        0xCD, 0x21,                         // 1A0: int 0x21
        0xB4, 0x4C,                         // 1A2: mov ah,0x4c
        0xCD, 0x21,                         // 1A4: int 0x21
        // INT 21h hook: a write to handle 2 (AH=40h, BX=2) is put between the marks
        // ESC STX and ESC ETX in the one stream, and returns with its own result (AX,
        // CF) and the caller's other flags
        0x80, 0xFC, 0x40,                   // 1A6: cmp ah,0x40
        0x75, 0x2E,                         // 1A9: jne 0x1d9
        0x83, 0xFB, 0x02,                   // 1AB: cmp bx,0x2
        0x75, 0x29,                         // 1AE: jne 0x1d9
        0x52,                               // 1B0: push dx
        0xBA, 0xF2, 0x01,                   // 1B1: mov dx,0x1f2
        0xE8, 0x27, 0x00,                   // 1B4: call 0x1de
        0x5A,                               // 1B7: pop dx
        0x9C,                               // 1B8: pushf
        0x2E, 0xFF, 0x1E, 0xF6, 0x01,       // 1B9: call DWORD PTR cs:0x1f6
        0x9C,                               // 1BE: pushf
        0x52,                               // 1BF: push dx
        0xBA, 0xF4, 0x01,                   // 1C0: mov dx,0x1f4
        0xE8, 0x18, 0x00,                   // 1C3: call 0x1de
        0x5A,                               // 1C6: pop dx
        0x9D,                               // 1C7: popf
        0x55,                               // 1C8: push bp
        0x89, 0xE5,                         // 1C9: mov bp,sp
        0x72, 0x06,                         // 1CB: jb 0x1d3
        0x80, 0x66, 0x06, 0xFE,             // 1CD: and BYTE PTR [bp+0x6],0xfe
        0xEB, 0x04,                         // 1D1: jmp 0x1d7
        0x80, 0x4E, 0x06, 0x01,             // 1D3: or BYTE PTR [bp+0x6],0x1
        0x5D,                               // 1D7: pop bp
        0xCF,                               // 1D8: iret
        // anything else: DOS
        0x2E, 0xFF, 0x2E, 0xF6, 0x01,       // 1D9: jmp DWORD PTR cs:0x1f6
        // writes the 2-byte mark at DX to handle 2
        0x50,                               // 1DE: push ax
        0x51,                               // 1DF: push cx
        0x1E,                               // 1E0: push ds
        0x0E,                               // 1E1: push cs
        0x1F,                               // 1E2: pop ds
        0xB9, 0x02, 0x00,                   // 1E3: mov cx,0x2
        0xB4, 0x40,                         // 1E6: mov ah,0x40
        0x9C,                               // 1E8: pushf
        0x2E, 0xFF, 0x1E, 0xF6, 0x01,       // 1E9: call DWORD PTR cs:0x1f6
        0x1F,                               // 1EE: pop ds
        0x59,                               // 1EF: pop cx
        0x58,                               // 1F0: pop ax
        0xC3,                               // 1F1: ret
        0x1B, 0x02, 0x1B, 0x03,             // 1F2: the marks
        0x00, 0x00, 0x00, 0x00,             // 1F6: the old INT 21h vector
        // 1FAh: EXEC's parameters: the environment (0: a copy of this one),
        // the command tail, the two FCBs (their segments set above)
        0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0x5C, 0x00, 0x00, 0x00, 0x6C, 0x00, 0x00, 0x00,
    };
    // clang-format on
    static_assert(sizeof code == 0x208 - 0x100, "the path's buffer follows the file");
    put(dos_path, std::string((const char *)code, sizeof code));
}

void DosboxSession::pump_serial(int ms)
{
    if (listen_fd_ < 0 || serial_ended_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    if (serial_fd_ < 0 && (serial_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0)
        serial_connected_ = true;
    // Woken as soon as bytes (or the connection) come.
    pollfd p = {serial_fd_ >= 0 ? serial_fd_ : listen_fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0 || serial_fd_ < 0)
        return;
    char buf[4096];
    ssize_t n;
    while ((n = read(serial_fd_, buf, sizeof buf)) > 0)
        serial_sink_(std::string(buf, (size_t)n));
    if (n == 0) {  // DOSBox closed the cable
        close(serial_fd_);
        serial_fd_ = -1;
        serial_ended_ = true;
    }
}

int DosboxSession::status(const std::string &dos_path) const
{
    if (!exists(dos_path))
        return -1;
    std::string s = get(dos_path);
    if (s.size() < 4 || s[0] != 'S')
        return -1;
    for (size_t i = 1; i < 4; i++)
        if (!std::isdigit((unsigned char)s[i]))
            return -1;
    return std::atoi(s.substr(1, 3).c_str());
}

std::string batch_arg(const std::string &arg, std::string *why)
{
    if (arg.find_first_of("<>|\r\n") != std::string::npos)
        *why = "argument \"" + arg + "\" cannot pass through the DOS shell";
    std::string escaped;
    for (char c : arg)
        escaped += c == '%' ? std::string("%%") : std::string(1, c);
    return escaped;
}

DosboxRun DosboxSession::run(const std::vector<std::string> &commands, int time_limit,
                             const std::function<bool()> &poll)
{
    DosboxRun r;
    std::string exe = dosbox_program();
    if (exe.empty()) {
        r.error = "dosbox is not installed, or $DOSBOX names no program (scripts/install-deps installs it)";
        return r;
    }

    std::vector<std::string> batch = {"@echo off"};
    if (listen_fd_ >= 0)
        batch.push_back(std::string("C:\\") + SERIAL_COM);
    batch.insert(batch.end(), commands.begin(), commands.end());
    batch.push_back(std::string("echo done> C:\\") + DONE_TXT);
    put(RUN_BAT, dos_lines(batch));
    put(STATUS_BAT, status_batch());
    unlink(host_path(DONE_TXT).c_str());

    std::ostringstream conf;
    for (const auto &section : options_) {
        conf << "[" << section.first << "]\n";
        for (const auto &kv : section.second)
            conf << kv.first << "=" << kv.second << "\n";
    }
    conf << "[autoexec]\n"
         << "mount c \"" << drive_ << "\"\n"
         << "c:\n"
         << "call " << RUN_BAT << "\n"
         << "exit\n";
    std::string conf_file = root_ + "/dosbox.conf";
    std::string log_file = root_ + "/dosbox.log";
    spill(conf_file, conf.str());

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) {
        r.error = "fork failed";
        return r;
    }
    if (pid == 0) {
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        int out = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(127);
        for (const auto &e : env_)
            setenv(e.first.c_str(), e.second.c_str(), 1);
        for (const std::string &name : unset_)
            unsetenv(name.c_str());
        execl(exe.c_str(), exe.c_str(), "-conf", conf_file.c_str(), "-noconsole", (char *)nullptr);
        _exit(127);
    }
    setpgid(pid, pid);
    int ws = 0;
    bool timed_out = false;
    for (;;) {
        pid_t w = waitpid(pid, &ws, WNOHANG);
        if (w == pid)
            break;
        pump_serial(10);
        timed_out = time_limit > 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(time_limit);
        r.stopped = poll && !poll();
        if (timed_out || r.stopped) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            break;
        }
    }
    pump_serial(0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.log = slurp(log_file);

    if (r.stopped)
        r.error = "DOSBox was stopped";
    else if (timed_out)
        r.error = "DOSBox was stopped after " + std::to_string(time_limit) + " s";
    else if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0)
        r.error = "DOSBox ended with status " + std::to_string(WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws));
    else if (!exists(DONE_TXT))
        r.error = "DOSBox ended before the commands had all run";
    r.ran = r.error.empty();
    return r;
}
