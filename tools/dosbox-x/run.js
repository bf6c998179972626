// Runs a DOS program in DOSBox-X (the WebAssembly build of the npm package
// "emulators") without a window, in real time; scripts/dosbox-x-run
// describes the command line. DOSBox-X's shell cannot redirect standard
// error, so the program runs under the runner .COM that DOSBox's runner
// uses (dosbox-run --stderr-runner): it marks each write to standard error
// with ESC STX ... ESC ETX in standard output, which goes to a file on C:
// and is parted again when the program ends. An ERRORLEVEL batch records
// the status, and a marker line after it ends the run.
"use strict";
const fs = require("fs");
const path = require("path");
const { spawn } = require("child_process");

const me = "dosbox-x-run";
const dist = path.join(__dirname, "node_modules", "emulators", "dist") + path.sep;
const RATE = 44100;
let phase = "starting";

function usage(why) {
    if (why) process.stderr.write(`${me}: ${why}\n`);
    process.stderr.write("usage: scripts/dosbox-x-run [options] PROGRAM [ARGS...] (see the script)\n");
    process.exit(2);
}

function parse(argv) {
    const o = { blaster: null, irq: "5", stdin: null, files: [], sound: "device", record: null, cycles: "3000", limit: 120, wait: 0, keep: false };
    let i = 0;
    const value = () => (i + 1 < argv.length ? argv[++i] : usage(`${argv[i]} needs a value`));
    for (; i < argv.length && argv[i].startsWith("--"); i++) {
        const a = argv[i];
        if (a === "--blaster") o.blaster = value();
        else if (a === "--no-blaster") o.blaster = "";
        else if (a === "--irq") o.irq = value();
        else if (a === "--stdin") o.stdin = value();
        else if (a === "--file") o.files.push(value());
        else if (a === "--quiet") o.sound = "none";
        else if (a === "--record") { o.record = value(); o.sound = "record"; }
        else if (a === "--cycles") o.cycles = value();
        else if (a === "--time-limit") o.limit = Number(value());
        else if (a === "--wait-after") o.wait = Number(value());
        else if (a === "--keep") o.keep = true;
        else usage(`unknown option ${a}`);
    }
    if (i >= argv.length) usage("no program");
    if (![o.irq, o.cycles].every((v) => /^[0-9]+$/.test(v)) || !(o.limit >= 0) || !(o.wait >= 0))
        usage("--irq, --cycles, --time-limit and --wait-after take numbers");
    o.program = argv[i];
    o.args = argv.slice(i + 1);
    return o;
}

function dosName(file) {
    const n = path.basename(file).toUpperCase();
    if (!/^[^. ]{1,8}(\.[^. ]{1,3})?$/.test(n)) usage(`${n} is not a DOS 8.3 name`);
    return n;
}

// Writes the exit status of the program before it to %1 as S and three
// digits, by "if errorlevel N" (true for N or more); the shell has no FOR.
function statusBatch() {
    const b = ["@echo off", "set H=0", "if errorlevel 100 set H=1", "if errorlevel 200 set H=2", "set T=0"];
    for (let d = 1; d <= 9; d++) {
        if (d === 6) b.push("if %H%==2 goto ONES");
        b.push(`if errorlevel %H%${d}0 set T=${d}`);
    }
    b.push(":ONES", "set U=0");
    for (let d = 1; d <= 9; d++) {
        if (d === 6) b.push("if %H%%T%==25 goto DONE");
        b.push(`if errorlevel %H%%T%${d} set U=${d}`);
    }
    b.push(":DONE", "echo S%H%%T%%U%> %1", "set H=", "set T=", "set U=");
    return b.join("\r\n") + "\r\n";
}

// A fixed CPU speed, by default slow (3000 cycles, a 386 at about 16 MHz:
// too slow for timer playback at 22050 Hz). The emulator's mixer hands out
// its sound by the host's clock, not the emulated one: a host too busy to
// run it in real time loses or repeats sound.
function config(o, command) {
    return [
        "[cpu]", `cycles=fixed ${o.cycles}`,
        "[sblaster]", "sbtype=sb16", "sbbase=220", `irq=${o.irq}`, "dma=1", "hdma=5", "oplmode=none",
        "[speaker]", "pcspeaker=false", "tandy=off",
        "[gus]", "gus=false",
        "[midi]", "mpu401=none",
        "[mixer]", `rate=${RATE}`,
        "[autoexec]", "mount c .", "c:",
        ...(o.blaster === null ? [] : [`set BLASTER=${o.blaster}`]),
        command, "call STATUS.BAT S.TXT", "echo done> DONE.TXT",
    ].join("\n") + "\n";
}

// The bytes of the runner .COM, from build/dosbox-run (built when missing).
function stderrRunner() {
    const file = path.join(fs.mkdtempSync(path.join(process.env.TMPDIR || "/tmp", "dosbox-x-run.")), "STDERR.COM");
    const r = require("child_process").spawnSync(path.join(__dirname, "..", "..", "scripts", "dosbox-run"),
                                                 ["--stderr-runner", file], { stdio: ["ignore", "ignore", "inherit"] });
    if (r.status !== 0) {
        process.stderr.write(`${me}: scripts/dosbox-run could not make its runner .COM\n`);
        process.exit(125);
    }
    const bytes = fs.readFileSync(file);
    fs.rmSync(path.dirname(file), { recursive: true });
    return bytes;
}

// Writes the program's one stream to standard output and standard error:
// what stands between ESC STX and ESC ETX is standard error's.
function part(stream) {
    let fd = 1, from = 0;
    for (let i = 0; i + 1 < stream.length; i++) {
        if (stream[i] !== 0x1b || (stream[i + 1] !== 0x02 && stream[i + 1] !== 0x03)) continue;
        fs.writeSync(fd, stream.subarray(from, i));
        fd = stream[i + 1] === 0x02 ? 2 : 1;
        from = i + 2;
        i++;
    }
    fs.writeSync(fd, stream.subarray(from));
}

// Where the sound goes: a raw file, the host's device (aplay), or nowhere.
function soundSink(o) {
    if (o.sound === "record") {
        const fd = fs.openSync(o.record, "w");
        return { write: (b) => fs.writeSync(fd, b), end: () => fs.closeSync(fd) };
    }
    if (o.sound === "device") {
        const p = spawn("aplay", ["-q", "-t", "raw", "-f", "S16_LE", "-c", "2", "-r", String(RATE)], { stdio: ["pipe", "ignore", "inherit"] });
        p.on("error", () => process.stderr.write(`${me}: aplay (alsa-utils) is missing: no sound\n`));
        p.stdin.on("error", () => {});
        return { write: (b) => p.stdin.write(b), end: () => p.stdin.end() };
    }
    return { write: () => {}, end: () => {} };
}

// Every file of C: (as fsTree lists it) into the host folder dir.
async function saveTree(ci, node, dir, prefix) {
    fs.mkdirSync(dir, { recursive: true });
    for (const n of node.nodes) {
        if (n.nodes === null) fs.writeFileSync(path.join(dir, n.name), await ci.fsReadFile(prefix + n.name));
        else await saveTree(ci, n, path.join(dir, n.name), prefix + n.name + "/");
    }
}

// Mono float samples as signed 16-bit stereo frames.
function frames(samples) {
    const b = Buffer.alloc(samples.length * 4);
    for (let i = 0; i < samples.length; i++) {
        const v = Math.max(-32768, Math.min(32767, Math.round(samples[i] * 32768)));
        b.writeInt16LE(v, 4 * i);
        b.writeInt16LE(v, 4 * i + 2);
    }
    return b;
}

// The WebAssembly build pauses the emulator by Asyncify: its import
// syncSleep unwinds the wasm stack to the event loop and winds it back
// later. It does so only when 24 ms or more have passed since it last woke,
// so the busier the host, the more often. One path that reaches it is not
// instrumented for unwinding: when a file written on C: (OUT.TXT, or a file
// the shell redirects to) is closed, LocalFile::Close asks DOS for the date
// in LocalFile::UpdateLocalDateTime, which runs the emulated CPU, whose loop
// calls syncSleep. Winding back through that frame ends in "null function or
// function signature mismatch". A sleep the emulator skips changes nothing
// but when the event loop runs, so syncSleep is wrapped to skip the sleeps
// with that function on the wasm stack.
function guardSleeps() {
    const symbols = fs.readFileSync(dist + "wdosbox-x.js.symbols", "latin1");
    const m = /^([0-9]+):LocalFile::UpdateLocalDateTime\(\)$/m.exec(symbols);
    if (!m) {
        process.stderr.write(`${me}: LocalFile::UpdateLocalDateTime is not in DOSBox-X's symbols: this version of the emulators package is not the one run.js knows\n`);
        process.exit(125);
    }
    const frame = `wasm-function[${m[1]}]`;
    const instantiate = WebAssembly.instantiate;
    let wrapped = false;
    WebAssembly.instantiate = function (module, imports, ...rest) {
        for (const space of Object.values(imports || {})) {
            for (const [key, f] of Object.entries(space)) {
                if (typeof f !== "function" || f.name !== "syncSleep") continue;
                space[key] = function (...args) {
                    const limit = Error.stackTraceLimit;
                    Error.stackTraceLimit = 24;
                    const stack = new Error().stack;
                    Error.stackTraceLimit = limit;
                    if (stack.includes(frame)) return undefined;
                    return f.apply(this, args);
                };
                wrapped = true;
            }
        }
        return instantiate.call(this, module, imports, ...rest);
    };
    // Checked once the emulator has started (see main).
    guardSleeps.wrapped = () => wrapped;
}

async function main() {
    const o = parse(process.argv.slice(2));
    if (!fs.existsSync(dist + "emulators.js")) {
        process.stderr.write(`${me}: the npm package emulators is not installed (scripts/install-deps installs it)\n`);
        process.exit(125);
    }
    const files = [];
    const put = (name, contents) => files.push({ path: name, contents: new Uint8Array(contents) });
    const read = (f) => {
        try {
            return fs.readFileSync(f);
        } catch (e) {
            usage(`cannot read ${f}`);
        }
    };
    const prog = dosName(o.program);
    put(prog, read(o.program));
    const words = o.args.map((a) => {
        if (!fs.existsSync(a) || !fs.statSync(a).isFile()) return a;
        put(dosName(a), read(a));
        return dosName(a);
    });
    for (const f of o.files) put(dosName(f), read(f));
    if (words.some((w) => /[<>|\r\n]/.test(w))) usage("the shell cannot pass < > | or a line break");
    put("IN.TXT", o.stdin === null ? Buffer.alloc(0) : read(o.stdin));
    put("STATUS.BAT", Buffer.from(statusBatch()));
    put("STDERR.COM", stderrRunner());
    const command = ["STDERR.COM", "C:\\" + prog, ...words.map((w) => w.replace(/%/g, "%%"))].join(" ") + " > OUT.TXT < IN.TXT";
    files.push({ dosboxConf: config(o, command), jsdosConf: { version: "8" } });

    guardSleeps();
    require(dist + "emulators.js");
    const emulators = globalThis.emulators;
    emulators.pathPrefix = dist;
    const sink = soundSink(o);
    const ci = await emulators.dosboxXNode(files);
    if (!guardSleeps.wrapped()) {
        process.stderr.write(`${me}: DOSBox-X's syncSleep was not found to guard (see guardSleeps)\n`);
        process.exit(125);
    }
    let pushed = 0;
    ci.events().onSoundPush((s) => {
        sink.write(frames(s));
        pushed += s.length;
    });

    // The end is seen in the emulator's console log, where the shell echoes
    // the autoexec's last line: asking the emulator for its files while the
    // program runs can crash it.
    let finished = false;
    const done = new Promise((resolve) => {
        ci.events().onStdout((m) => {
            if (m.startsWith("C:\\>echo done")) resolve(true);
        });
        if (o.limit > 0) setTimeout(() => resolve(false), o.limit * 1000);
    });
    phase = "running";
    finished = await done;
    phase = "reading";
    if (finished && o.wait > 0) await new Promise((r) => setTimeout(r, o.wait));
    // The mixer hands out its sound some time after it is made: the run
    // ends once a further 200 ms have come after the program's end.
    const until = pushed + 0.2 * RATE;
    while (finished && o.sound !== "none" && pushed < until) await new Promise((r) => setTimeout(r, 10));
    let status = 125;
    if (finished) {
        part(Buffer.from(await ci.fsReadFile("OUT.TXT")));
        const s = /^S([0-9]{3})/.exec(Buffer.from(await ci.fsReadFile("S.TXT")).toString());
        status = s ? Number(s[1]) : 125;
    } else {
        process.stderr.write(`${me}: the program did not end within ${o.limit} s\n`);
    }
    // fsReadFile of a missing file never settles: only those fsTree lists.
    if (o.keep) {
        const dir = fs.mkdtempSync(path.join(process.env.TMPDIR || "/tmp", "dosbox-x-run."));
        await saveTree(ci, await ci.fsTree(), dir, "");
        process.stderr.write(`${me}: kept drive C: in ${dir}\n`);
    }
    sink.end();
    phase = "ending";
    await ci.exit();
    process.exit(status);
}

// When the WebAssembly build fails inside anyway (guardSleeps removes the
// one cause known), the script runs it again on status 124.
const CRASHED = 124;
process.on("uncaughtException", (e) => {
    process.stderr.write(`${me}: DOSBox-X failed (${phase}): ${String(e && e.message ? e.message : e).slice(0, 200)}\n`);
    process.exit(CRASHED);
});

main().catch((e) => {
    process.stderr.write(`${me}: ${e && e.stack ? e.stack : e}\n`);
    process.exit(125);
});
