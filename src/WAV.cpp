// The player: command line, Sound Blaster settings, WAV header and loading,
// and the two playback engines (DMA blocks from the card's interrupt, or one
// byte per timer tick).
#include "../platform/pc.h"
#include "FILE.h"
#include "SBDSP.h"

using namespace pc;

// The WAV format record, the 16 bytes after the fmt chunk's length.
struct fmt {
    int16_t wformattag;  // 1 = PCM
    int16_t nchannels;
    uint16_t playbackrate;    // low 16 bits of the sample rate
    uint16_t bytespersec;     // high 16 bits of the sample rate
    uint16_t blockalign;      // low 16 bits of the byte rate
    uint16_t formatspecific;  // high 16 bits of the byte rate
    uint16_t nblockalign;
    uint16_t wbitspersample;
};

// Shared playback state of the foreground and the interrupt routines.
// playlen is plain memory to the routines, which run with interrupts off;
// the foreground writes it before they start and, while they run, reads it
// only through playlen_now, whose disable() makes the compiler load it anew.
uint32_t playlen;               // bytes not yet played (timer) or handed to a block (DMA)
volatile int16_t done_playing;  // 0 playing, 1 timer playback ended, 2 DMA playback ended
uint16_t frequency;             // sample rate in Hz
farptr fxdata;                  // next byte, always normalised

farptr oldirq_handler;    // the card's vector before playback
farptr BIOSTimerHandler;  // INT 8 before timer playback
int32_t counter;          // timer input clocks per tick
int32_t clock_tics;       // input clocks since the BIOS routine last ran

// Exit status of a playback stopped by Ctrl-C or Ctrl-Break.
static const int16_t STOPPED_BY_USER = 9;

// A write to the DSP timed out (dsp_stopped): said once the machine is put back.
[[noreturn]] static void no_answer()
{
    puts("The Sound Blaster stopped answering.");
    exit(1);
}

[[noreturn]] static void syntax(farptr progname)
{
    printf("Syntax: %s [options] wavfile\n", progname);
    puts("options: -t  use timer");
    puts("         -d  use DMA (default)");
    exit(1);
}

static farptr normalised(uint32_t linear)
{
    return MK_FP((uint16_t)(linear >> 4), (uint16_t)(linear & 0xF));
}

static uint32_t linear_of(farptr p)
{
    return (uint32_t)FP_SEG(p) * 16 + FP_OFF(p);
}

// playlen as one consistent 32-bit value, whatever the handler does meanwhile.
static uint32_t playlen_now()
{
    uint16_t flags = save_flags();
    disable();
    uint32_t v = playlen;
    restore_flags(flags);
    return v;
}

// ---- DMA playback ----------------------------------------------------------

// Completion handler on the card's interrupt: starts the next block, or ends
// the playback when nothing is left.
static void newirq_handler()
{
    uint32_t l, longaddr;
    uint16_t fxseg, fxoff;

    inportb((uint16_t)DSP_DATA_AVAIL);  // acknowledge the DSP's interrupt
    if (playlen != 0) {
        l = PlaybackNext(fxdata, playlen, frequency);
        playlen = playlen - l;
        if (playlen != 0) {
            fxseg = FP_SEG(fxdata);
            fxoff = FP_OFF(fxdata);
            longaddr = (uint32_t)fxseg * 16 + fxoff + l;
            fxdata = MK_FP((uint16_t)(longaddr >> 4), (uint16_t)(longaddr & 0xF));
            printf("handler: playlen=%lu longaddr=%lu fxdata=%p\n", (uint32_t)playlen, longaddr, fxdata);
        }
    } else {
        done_playing = 2;
        WriteDSP(0xD0);  // halt 8-bit DMA output
    }
    outportb(0x20, 0x20);  // end of interrupt
}

// Puts back the card's vector and the interrupt mask, together.
static void RestoreIRQ(int16_t sbvect, uint8_t picmask)
{
    disable();
    setvect((uint8_t)sbvect, oldirq_handler);
    outportb(0x21, picmask);
    enable();
    catch_break(0);
}

// Puts back what DMA playback changed, for a playback that did not finish.
static void AbortDMA(int16_t sbaddr, int16_t sbvect, uint8_t picmask, farptr fx)
{
    WriteDSP(0xD0);        // halt DMA output
    WriteDSP(0xD3);        // speaker off
    outportb(0x0A, 0x05);  // mask DMA channel 1
    RestoreIRQ(sbvect, picmask);
    ResetDSP(sbaddr);
    farfree(fx);
}

static void PlayDMA(int16_t sbaddr, int16_t sbirq, int16_t sbvect, farptr fx, uint32_t dLen)
{
    uint8_t picmask;
    uint32_t l;

    puts("Using DMA channel 1");
    oldirq_handler = getvect((uint8_t)sbvect);
    picmask = inportb(0x21);
    catch_break(1);
    disable();
    setvect((uint8_t)sbvect, newirq_handler);
    outportb(0x21, (uint8_t)(picmask & ~(1 << sbirq)));
    printf("irq=%x ~irq=%x 1<<irq=%x ~(1 << irq)=%x\n", sbirq, ~sbirq, 1 << sbirq, ~(1 << sbirq));
    WriteDSP(0xD4);  // continue 8-bit DMA output
    printf("saved mask: %x current mask: %x\n", picmask, inportb(0x21));
    l = Playback(fx, dLen, frequency);
    playlen = dLen - l;
    if (playlen != 0)
        fxdata = normalised(linear_of(fx) + l);
    enable();
    printf("MAIN: playlen=%lu fxdata=%p fx=%p l=%u\n", playlen_now(), fxdata, fx, (uint16_t)l);
    printf("main: this transfer: %lu remaining: %lu fx=%p fxdata=%p\n", l, playlen_now(), fx, fxdata);
    printf("Playing in the background.\n");

    if (done_playing == 0) {
        // The card ends a block every block/frequency seconds; a wait well
        // past that means its interrupt does not reach us.
        uint32_t last = playlen_now();
        uint32_t block = l;
        uint16_t waited = 0;
        printf("Please wait for sound to finish.\n");
        while (done_playing == 0) {
            printf("Bytes left: %lu\n", playlen_now());
            delay(1000);
            if (dsp_stopped_now()) {
                AbortDMA(sbaddr, sbvect, picmask, fx);
                no_answer();
            }
            if (break_pressed()) {
                AbortDMA(sbaddr, sbvect, picmask, fx);
                puts("Playback stopped by the user.");
                exit(STOPPED_BY_USER);
            }
            uint32_t now = playlen_now();
            if (now != last) {
                block = last - now;
                last = now;
                waited = 0;
            } else if (done_playing == 0 && ++waited > block / frequency * 2 + 2) {
                AbortDMA(sbaddr, sbvect, picmask, fx);
                printf("No interrupt from the Sound Blaster on IRQ %d: check the I setting of BLASTER.\n", sbirq);
                exit(1);
            }
        }
    }

    if (!dsp_stopped_now()) {
        printf("Done playing.\n");
        WriteDSP(0xD3);  // speaker off
    }
    if (dsp_stopped_now()) {  // the last block's halt or the speaker-off was lost
        AbortDMA(sbaddr, sbvect, picmask, fx);
        no_answer();
    }
    RestoreIRQ(sbvect, picmask);
    if (ResetDSP(sbaddr) != 0) {
        puts("Error resetting SB");
        exit(1);
    }
    farfree(fx);
}

// ---- Timer playback --------------------------------------------------------

// Timer tick at the sample rate: one byte to the DSP's direct output, and the
// BIOS clock's routine once per 65536 input clocks.
static void Handler()
{
    uint32_t left;

    // The DSP has not stopped when timer playback starts (main ends the
    // program if it has), and once it stops nothing is left to send.
    if (playlen != 0) {
        // 8-bit direct output, and the byte unless the DSP stopped on the command.
        if (SendDSPTick(0x10) != 0 || SendDSPTick(peekb(fxdata)) != 0) {
            playlen = 0;
        } else {
            // One byte on from fxdata, normalised (offset 0 to 15), as the
            // linear address fxseg * 16 + fxoff + 1 would put it: the offset
            // moves by one, and from 15 to offset 0 of the next segment.
            if (__builtin_expect(++fxdata.off == 0x10, 0)) {
                fxdata.off = 0;
                fxdata.seg++;
            }
            left = playlen - 1;
            playlen = left;
            if (left == 0)
                done_playing = 1;
        }
    }
    clock_tics = clock_tics + counter;
    if (clock_tics >= 0x10000) {
        clock_tics = clock_tics - 0x10000;
        call_isr(BIOSTimerHandler);  // it sends the end of interrupt
    } else {
        outportb(0x20, 0x20);
    }
}

static void SetTimer(isr_routine TimerHandler, uint16_t frequency)
{
    clock_tics = 0;
    counter = (int32_t)((uint32_t)1193181 / frequency);
    BIOSTimerHandler = getvect(8);
    setvect(8, TimerHandler);
    outportb(0x43, 0x34);  // channel 0, low then high byte, mode 2, binary
    outportb(0x40, (uint8_t)(counter & 0xFF));
    outportb(0x40, (uint8_t)((counter >> 8) & 0xFF));
}

static void CleanUpTimer()
{
    outportb(0x43, 0x34);  // back to divisor 65536, about 18.2 ticks a second
    outportb(0x40, 0);
    outportb(0x40, 0);
    setvect(8, BIOSTimerHandler);
}

static void PlayTimer(farptr fx, uint32_t dLen)
{
    puts("Using timer playback");
    fxdata = fx;
    playlen = dLen;
    catch_break(1);
    SetTimer(Handler, frequency);
    while (done_playing == 0 && !break_pressed() && !dsp_stopped_now())
        idle();
    CleanUpTimer();
    catch_break(0);
    if (dsp_stopped_now())
        no_answer();
    if (done_playing == 0) {
        puts("Playback stopped by the user.");
        exit(STOPPED_BY_USER);
    }
    exit(0);
}

// ---- Settings, header and loading -----------------------------------------

static bool same_id(const char *id, const char *want, uint16_t n)
{
    for (uint16_t i = 0; i < n; i++)
        if (id[i] != want[i])
            return false;
    return true;
}

int main(int argc, farptr *argv)
{
    farptr filename;
    int16_t playback_type = 0;
    int16_t sbaddr = 0, sbirq = 0, sbvect;
    int16_t h;
    farptr fx;
    uint32_t dLen = 0;
    fmt f;
    char id[5];
    farptr blaster;

    puts("\nMosk's WAV file player v0.9");

    // Command line: [option] wavfile.
    if (argc == 2) {
        filename = argv[1];
        playback_type = 0;
    } else if (argc == 3) {
        h = (int16_t)strlen(argv[1]);
        if (h < 2 || h > 3)
            syntax(argv[0]);
        char option = (char)peekb(FP_ADD(argv[1], 1));
        if (option == 't')
            playback_type = 1;
        else if (option == 'd')
            playback_type = 0;
        else
            syntax(argv[0]);
        filename = argv[2];
    } else {
        syntax(argv[0]);
    }

    // Sound Blaster settings: BLASTER, or asked at the console.
    blaster = getenv("BLASTER");
    if (FP_NULL(blaster)) {
        puts("BLASTER environment variable not found.");
        printf("\nPlease enter your SoundBlaster Base Address: ");
        scanf("%3x", &sbaddr);
        printf("\nPlease enter your SoundBlaster IRQ: ");
        scanf("%d", &sbirq);
    } else {
        puts("Using BLASTER environment settings");
        uint16_t left = strlen(blaster);
        while (left > 0) {
            char c = (char)peekb(blaster);
            uint16_t step = 1;
            if (c == 'A' || c == 'a') {
                sscanf(FP_ADD(blaster, 1), "%3x", &sbaddr);
                step = 5;
            } else if (c == 'I' || c == 'i') {
                sscanf(FP_ADD(blaster, 1), "%1d", &sbirq);
                step = 3;
            }
            if (step > left)
                step = left;
            blaster = FP_ADD(blaster, step);
            left = (uint16_t)(left - step);
        }
    }
    if (sbaddr != 0x220 && sbaddr != 0x230 && sbaddr != 0x240 && sbaddr != 0x250 && sbaddr != 0x260) {
        printf("Invalid SB Address: %3x\n", sbaddr);
        puts("Valid addresses are 220,230,240,250,260.");
        exit(1);
    }
    if (sbirq != 2 && sbirq != 3 && sbirq != 5 && sbirq != 7) {
        printf("Invalid SB IRQ: %1d\n", sbirq);
        puts("Valid IRQs are 2,3,5,7.");
        exit(1);
    }
    sbvect = (int16_t)(sbirq + 8);

    printf("Playing %s on SB at Port 0x%3x IRQ %1d\n", filename, sbaddr, sbirq);
    printf("Reading WAV file...");

    // Header: fixed 44-byte RIFF WAVE layout.
    h = file(filename, (int16_t)0x8001);
    if (data(h, far_of(id, sizeof id), 4) < 4 || !same_id(id, "RIFF", 4)) {
        puts("Not even close to being a WAV file");
        exit(4);
    }
    data(h, far_of(&dLen, sizeof dLen), 4);
    data(h, far_of(id, sizeof id), 4);
    if (!same_id(id, "WAVE", 4)) {
        puts("Not a WAV file");
        exit(5);
    }
    data(h, far_of(id, sizeof id), 4);
    if (!same_id(id, "fmt", 3)) {
        puts("Invalid WAV");
        exit(6);
    }
    data(h, far_of(&dLen, sizeof dLen), 4);
    data(h, far_of(&f, sizeof f), 16);
    data(h, far_of(id, sizeof id), 4);
    if (!same_id(id, "data", 4)) {
        puts("Invalid WAV");
        exit(7);
    }
    // A file that ends inside this field has no data chunk.
    if (data(h, far_of(&dLen, sizeof dLen), 4) < 4) {
        puts("Invalid WAV");
        exit(7);
    }
    if (f.wformattag != 1 || f.nchannels != 1 || f.wbitspersample != 8) {
        puts("Can't play stereo, 16-bit, or compressed WAV");
        exit(8);
    }
    // The rate is 32 bits in the file; the card and the engines take 16.
    uint32_t rate = (uint32_t)f.bytespersec << 16 | f.playbackrate;
    printf("Sampling rate is %lu\n", rate);
    if (f.bytespersec != 0) {
        printf("Can't play a sampling rate of %lu Hz (65535 Hz or less)\n", rate);
        exit(8);
    }
    if (f.playbackrate == 0) {
        puts("Can't play a sampling rate of 0 Hz");
        exit(8);
    }
    // Below these rates the DSP's time constant or the timer's divisor
    // no longer fits its register.
    if (playback_type == 0 && f.playbackrate < 3892) {
        puts("Sampling rate too low for DMA playback (3892 Hz or more); try -t");
        exit(8);
    }
    if (playback_type == 1 && f.playbackrate < 19) {
        puts("Sampling rate too low for timer playback (19 Hz or more)");
        exit(8);
    }

    // Samples: one far buffer, filled in reads of at most 65535 bytes.
    uint32_t sCount, l;
    uint16_t blocksize, fxseg, fxoff;
    fx = farmalloc(dLen);
    if (FP_NULL(fx)) {
        puts("Not enough memory for fx data");
        exit(1);
    }
    sCount = 0;
    blocksize = 65535;
    fxoff = FP_OFF(fx);
    fxseg = FP_SEG(fx);
    fxdata = fx;
    l = (uint32_t)fxseg * 16 + fxoff;
    printf("main: fx=%p l=%lu\n", fx, l);
    while (sCount < dLen) {
        if (sCount + 65535 > dLen)
            blocksize = (uint16_t)(dLen - sCount);
        uint16_t got = data(h, fxdata, blocksize);
        printf("main: sCount=%lu blocksize=%u fxdata=%p\n", sCount, got, fxdata);
        sCount += got;
        l += got;
        fxseg = (uint16_t)(l >> 4);
        fxoff = (uint16_t)(l & 0xF);
        fxdata = MK_FP(fxseg, fxoff);
        // A file that ends before its data chunk does holds that much sound.
        if (got < blocksize)
            dLen = sCount;
    }
    unfile(h);
    if (dLen == 0) {
        farfree(fx);
        puts("Done playing.");
        exit(0);
    }

    if (ResetDSP(sbaddr) != 0) {
        puts("Error resetting SB");
        exit(1);
    }
    WriteDSP(0xD1);  // speaker on
    if (dsp_stopped)
        no_answer();

    done_playing = 0;
    frequency = f.playbackrate;
    if (playback_type == 1)
        PlayTimer(fx, dLen);
    PlayDMA(sbaddr, sbirq, sbvect, fx, dLen);
    return 0;
}
