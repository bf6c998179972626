// Console streams and the printf/scanf engine, the same on every platform.
#include "console.h"

#include <stdarg.h>

namespace {

// A source of characters for the scanner.
struct scan_source {
    int16_t (*peek)(void *ctx);  // next character, or -1 at the end
    void (*next)(void *ctx);
    void *ctx;
};

// ---- output -------------------------------------------------------------

// Writes bytes of the foreground to a handle: stdout through its buffer when
// redirected, everything else at once.
void fg_write(int16_t handle, const char *p, uint16_t n)
{
    con_state *s = con_get();
    if (handle == 1) {
        if (s->out_is_dev < 0)
            s->out_is_dev = con_raw_is_device(1) ? 1 : 0;
        if (!s->out_is_dev) {
            for (uint16_t i = 0; i < n; i++) {
                s->out[s->out_len++] = p[i];
                if (s->out_len == sizeof s->out) {
                    con_raw_write(1, s->out, s->out_len);
                    s->out_len = 0;
                }
            }
            return;
        }
    }
    con_raw_write(handle, p, n);
}

// Bytes already in text form (CR LF): queued in interrupt context, else
// written after whatever interrupt context queued before them.
void emit(int16_t handle, const char *p, uint16_t n)
{
    if (n == 0)
        return;
    if (con_in_interrupt()) {
        // The count in a local: a store of a character could be a store
        // into the count for all the compiler knows.
        con_state *s = con_get();
        uint16_t len = s->isr_len;
        for (uint16_t i = 0; i < n && len < sizeof s->isr; i++)
            s->isr[len++] = p[i];
        s->isr_len = len;
        return;
    }
    con_drain_isr();
    fg_write(handle, p, n);
}

// Collects the text of one call for a handle, turning LF into CR LF.
struct text_out {
    int16_t handle;
    uint16_t n;
    char b[128];
};

void start(text_out *o, int16_t handle)
{
    o->handle = handle;
    o->n = 0;
}

// Emits the collected text: at the end of a call, and whenever the buffer
// fills.
void finish(text_out *o)
{
    emit(o->handle, o->b, o->n);
    o->n = 0;
}

// Appends the text at p up to its end or the first stop character (LF as
// CR LF), emitting what is collected whenever it fills; returns where it
// stopped. The place in a local: a store of a character could be a store
// into *o for all the compiler knows.
const char *put_until(text_out *o, const char *p, char stop)
{
    uint16_t n = o->n;
    for (char c; (c = *p) != 0 && c != stop; p++) {
        if (n + 2u > sizeof o->b) {
            o->n = n;
            finish(o);
            n = 0;
        }
        if (c == '\n')
            o->b[n++] = '\r';
        o->b[n++] = c;
    }
    o->n = n;
    return p;
}

void put_str(text_out *o, const char *s)
{
    put_until(o, s, 0);
}

// The blanks before a field of n characters.
void pad(text_out *o, uint16_t n, uint16_t width)
{
    for (uint16_t i = n; i < width; i++)
        put_str(o, " ");
}

// The digits of v in base, at least min of them, written backwards before
// end; returns where they start. Hexadecimal letters are upper case, or
// lower case with case 0x20 (which leaves the digits 0 to 9 as they are).
char *digits_before(char *end, uint32_t v, uint16_t base, uint16_t min, uint8_t case_bit)
{
    static const char digits[] = "0123456789ABCDEF";
    char *p = end;
    do {
        *--p = (char)(digits[v % base] | case_bit);
        v /= base;
    } while (v != 0 || end - p < min);
    return p;
}

// ---- input --------------------------------------------------------------

bool is_space(int16_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The value of a digit of either case (a to f are 10 to 15), or 16.
uint16_t digit_value(int16_t c)
{
    if (c >= '0' && c <= '9')
        return (uint16_t)(c - '0');
    c = (int16_t)(c | 0x20);
    if (c >= 'a' && c <= 'f')
        return (uint16_t)(c - 'a' + 10);
    return 16;
}

void skip_space(scan_source *src)
{
    while (is_space(src->peek(src->ctx)))
        src->next(src->ctx);
}

// Reads one numeric field of at most width characters (0: no limit):
// decimal with a sign, or hexadecimal with a "0x" that counts against the
// width. Returns false when it holds no digit.
bool scan_number(scan_source *src, char conv, uint16_t width, int32_t *value)
{
    uint16_t base = conv == 'd' ? 10 : 16;
    uint16_t used = 0, d;
    bool negative = false, any = false;
    uint32_t v = 0;
    skip_space(src);
    int16_t c = src->peek(src->ctx);
    if (base == 10 && (c == '-' || c == '+')) {
        negative = c == '-';
        src->next(src->ctx);
        used++;
    } else if (base == 16 && c == '0') {
        src->next(src->ctx);
        used++;
        any = true;
        c = width == 0 || used < width ? src->peek(src->ctx) : -1;
        if (c == 'x' || c == 'X') {
            src->next(src->ctx);
            used++;
        }
    }
    while ((width == 0 || used < width) && (d = digit_value(src->peek(src->ctx))) < base) {
        v = v * base + d;
        src->next(src->ctx);
        used++;
        any = true;
    }
    *value = negative ? -(int32_t)v : (int32_t)v;
    return any;
}

int16_t stdin_peek(void *)
{
    con_state *s = con_get();
    if (s->in_pos == s->in_len) {
        if (s->in_eof)
            return -1;
        con_flush();
        s->in_pos = 0;
        s->in_len = con_raw_read(s->in, sizeof s->in);
        if (s->in_len == 0) {
            s->in_eof = true;
            return -1;
        }
    }
    uint8_t c = (uint8_t)s->in[s->in_pos];
    if (c == 0x1A) {  // Ctrl-Z ends console input
        s->in_eof = true;
        s->in_pos = s->in_len;
        return -1;
    }
    return c;
}

void stdin_next(void *)
{
    con_state *s = con_get();
    if (s->in_pos < s->in_len)
        s->in_pos++;
}

int16_t far_peek(void *ctx)
{
    farptr *p = (farptr *)ctx;
    uint8_t c = pc::peekb(*p);
    return c == 0 ? -1 : c;
}

void far_next(void *ctx)
{
    farptr *p = (farptr *)ctx;
    if (pc::peekb(*p) != 0)
        *p = FP_ADD(*p, 1);
}

}  // namespace

void con_drain_isr(void)
{
    con_state *s = con_get();
    if (s->isr_len == 0 || con_in_interrupt())
        return;
    char copy[sizeof s->isr];
    uint16_t flags = pc::save_flags();
    pc::disable();
    uint16_t n = s->isr_len;
    for (uint16_t i = 0; i < n; i++)
        copy[i] = s->isr[i];
    s->isr_len = 0;
    pc::restore_flags(flags);
    fg_write(1, copy, n);
}

void con_flush(void)
{
    con_drain_isr();
    con_state *s = con_get();
    if (s->out_len > 0 && !con_in_interrupt()) {
        con_raw_write(1, s->out, s->out_len);
        s->out_len = 0;
    }
}

// a, b, c and a line break, as one text for a handle.
static void put_line(int16_t handle, const char *a, const char *b, const char *c)
{
    text_out o;
    start(&o, handle);
    put_str(&o, a);
    put_str(&o, b);
    put_str(&o, c);
    put_str(&o, "\n");
    finish(&o);
}

static void con_vprintf(int16_t handle, const char *f, va_list ap)
{
    text_out o;
    start(&o, handle);
    char field[13];  // a number's digits, or a pointer's SSSS:OOOO, and a NUL
    char *end = field + sizeof field - 1;
    *end = 0;
    while (*(f = put_until(&o, f, '%')) != 0) {
        f++;
        uint16_t width = 0;
        while (*f >= '0' && *f <= '9')
            width = (uint16_t)(width * 10 + (*f++ - '0'));
        bool is_long = *f == 'l';
        if (is_long)
            f++;
        char conv = *f;
        if (conv == 0)
            break;
        f++;
        char *p = end;
        farptr text;
        if (conv == 's') {
            text = va_arg(ap, farptr);
            uint16_t n = pc::strlen(text);
            pad(&o, n, width);
            for (uint16_t i = 0; i < n; i++) {
                const char one[2] = {(char)pc::peekb(FP_ADD(text, i)), 0};
                put_str(&o, one);
            }
            continue;
        }
        if (conv == 'p') {
            text = va_arg(ap, farptr);
            p = digits_before(end, FP_OFF(text), 16, 4, 0);
            *--p = ':';
            p = digits_before(p, FP_SEG(text), 16, 4, 0);
            width = 0;
        } else if (conv == 'd') {
            int32_t v = is_long ? va_arg(ap, int32_t) : (int16_t)va_arg(ap, int);
            p = digits_before(end, v < 0 ? 0u - (uint32_t)v : (uint32_t)v, 10, 1, 0x20);
            if (v < 0)
                *--p = '-';
        } else if (conv == 'u' || conv == 'x') {
            uint32_t v = is_long ? va_arg(ap, uint32_t) : (uint16_t)va_arg(ap, int);
            p = digits_before(end, v, conv == 'u' ? 10 : 16, 1, 0x20);
        } else {
            f--;  // an unknown conversion is written as it stands, with the text after it
            continue;
        }
        pad(&o, (uint16_t)(end - p), width);
        put_str(&o, p);
    }
    finish(&o);
}

static void con_vscan(scan_source *src, const char *f, va_list ap)
{
    while (*f) {
        if (is_space(*f)) {
            skip_space(src);
            f++;
            continue;
        }
        if (*f != '%') {
            if (src->peek(src->ctx) != (uint8_t)*f)
                return;
            src->next(src->ctx);
            f++;
            continue;
        }
        f++;
        uint16_t width = 0;
        while (*f >= '0' && *f <= '9')
            width = (uint16_t)(width * 10 + (*f++ - '0'));
        bool is_long = *f == 'l';
        if (is_long)
            f++;
        char conv = *f++;
        if (conv != 'd' && conv != 'x')
            return;
        int32_t v;
        if (!scan_number(src, conv, width, &v))
            return;
        if (is_long)
            *va_arg(ap, int32_t *) = v;
        else
            *va_arg(ap, int16_t *) = (int16_t)v;
    }
}

static void con_scan_stdin(const char *format, va_list ap)
{
    scan_source src = {stdin_peek, stdin_next, 0};
    con_vscan(&src, format, ap);
}

namespace pc {

void printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    con_vprintf(1, format, ap);
    va_end(ap);
}

void puts(const char *text)
{
    put_line(1, text, "", "");
}

void scanf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    con_scan_stdin(format, ap);
    va_end(ap);
}

void sscanf(farptr text, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    scan_source src = {far_peek, far_next, &text};
    con_vscan(&src, format, ap);
    va_end(ap);
}

void perror(const char *label)
{
    // Each text after its DOS error code; the last one for any other code.
    static const char texts[] = "\1Invalid function number\0\2No such file or directory\0\3Path not found\0"
                                "\4Too many open files\0\5Permission denied\0\6Bad file number\0"
                                "\10Not enough memory\0\14Invalid access code\0\377Unknown error";
    uint16_t code = con_last_error();
    const char *text = texts;
    while ((uint8_t)*text != code && (uint8_t)*text != 0xFF)
        while (*text++ != 0) {
        }
    text++;
    put_line(2, label, ": ", text);
}

uint16_t strlen(farptr s)
{
    uint16_t n = 0;
    while (peekb(FP_ADD(s, n)) != 0)
        n++;
    return n;
}

}  // namespace pc
