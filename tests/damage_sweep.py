#!/usr/bin/env python3
"""Damaged-input sweep: damages fixture streams by a seeded recipe and runs
tamsel-dev's reading and writing commands on each, looking for what no input
may cause: a signal, a sanitizer report, a run past the time bound, a run
past the memory bound, or an exit status that contradicts what the command
printed (exit 0 with an error on standard error, exit 1 with no cause).

Usage: damage_sweep.py TAMSEL_DEV FIXTURES_DIR [--runs N] [--seed S] [--timeout SEC]
                [--max-rss MB] [--keep DIR] [--quiet]
Prints one line per finding and a summary; exits 1 when anything was found.
The same seed gives the same damaged inputs and the same runs.
"""
import argparse
import os
import random
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

# Small fixtures of every kind the commands read; those missing are skipped.
SOURCES = [
    "ps_tiny.m2v", "odd.m2v", "en_ntsc.m2v", "q1.m1v", "fields_film.m2v", "df.m2v",
    "ps_tiny.vob", "ps_many1.vob", "fields_pal-dvd.mpg", "fields_pal-vcd.mpg",
    "fields_pal-svcd.mpg", "pj_25a.vob", "aw_2pid.ts", "st_ts_short.ts",
    "mp2_44100.mp2", "mpa_lame_stereo.mp3", "ac3_48000_2ch.ac3", "wave_u8_mono.wav",
    "ps_rec.VRO", "ts_ac3mp2.ts", "st_tsac3.ts", "aw_mp2_ac3.mpg", "wave_s16_plain.wav",
    "avi_mjpeg.avi", "mov_mjpeg.mov", "jpg_ff420.jpg", "fa_title.bmp", "enc_352x240.y4m",
]

# Editor operations for the forms that read a script file ({ops}).
EDIT_OPS = "cut 2 5\ncopy 0 3\npaste 1\nshow 4\nstep 0 9\ntransition 3 4 1\n"

# Command forms: {in} the damaged input, {out} an output path, {dir} a folder.
FORMS = [
    "describe {in}", "clip {in}", "info {in}", "probe {in}", "gops {in}", "headers {in}",
    "streams {in}", "tables {in}", "alist {in}", "audio {in}", "ac3 {in}", "file-info {in}",
    "vbv {in}", "meanq {in}", "tsscan {in}", "fix {in} --scan-only",
    "decode {in} {out} --size quarter", "frame {in} 5 --out {out} --size quarter",
    "walk {in} 0 12 --out {out} --step ip", "gop-of {in} 0 30",
    "save {in} {out} --keep 2:9 --kind es", "save {in} {out} --keep 2:40 --kind ps",
    "save {in} {out} --keep 0:30 --kind ts", "save {in} {out} --keep 3:20 --kind dvd",
    "convert {in} {out} --kind ps", "convert {in} {out} --kind ts", "demux {in} {dir}",
    "gop-trim {in} 0 20 {out}", "cut {in} 0 -1 {out}", "readgop {in} 1 {out}",
    "esfilter {in} {out}", "reencode {in} {out} --gops 0:1", "mux --kind dvd {out} {in}",
    "mpa-decode {in} {out}", "ac3-decode {in} {out}", "track {in} --out {out}",
    "wav-info {in}", "snapshot {in} 3 {out}.bmp", "fix {in} --out {out}",
    "alist {in} --seek 0.5 3 --frames {out}", "span {in} 0", "read {in} 100 4096 {out}",
    "image {in} {out}", "sample {in} 1 {out}", "clip {in} --start 3 --count 9",
    "streams {in} --select-audio 0xc0", "gops {in} --stream 0xe0", "vbv {in} --stream 0xe0",
    "frame {in} 0 7 40 --out {out} --clip 2:30 --size half",
    "walk {in} 20 0 --out {out} --step frame --size quarter", "snapshot {in} 0 {out}.jpg --quality 50",
    "gop-trim {in} 5 10 {out} --stop-at 4096 keep", "cut {in} 1 2 {out} --stream 0xe0",
    "readgop {in} 0 {out}", "esfilter {in} {out} --insert --chunk 777", "fix {in}",
    "reencode {in} {out}", "reencode {in} {out} --gops 0:2 --decisions search --quant 8",
    "patch {in} --bit-rate 4000000 --vbv-size 1835008", "patch {in} --vbv-delay-add 100",
    "save {in} {out} --keep 0:20 --kind mpeg1", "save {in} {out} --keep 1:25 --kind vcd",
    "save {in} {out} --keep 0:15 --kind svcd", "save {in} {out} --keep 2:30 --kind es --gop-only",
    "save {in},{in} {out} --keep 0@2:9,1@0:12 --kind ps",
    "save {in} {out} --keep 4:24 --kind dvd --bit-rate 3000000 --gop 9 --sub-gop 2",
    "save {in} {out} --keep 0:12 --kind ts --mix-audio --gain 0:0.5",
    "convert {in} {out} --kind mpeg1", "convert {in} {out} --kind vcd",
    "demux {in} {dir} --only 0xe0", "mux --kind ps {out} {in}", "mux --kind ts {out} {in}",
    "mux --kind vcd {out} {in}", "mux --kind svcd {out} {in} --vbr",
    "muxjob {out} --format 1 {in}", "muxjob {out} --format 3 --minimize {in}", "muxrates {in}",
    "mpa-decode {in} {out} --from 3 --eq 2", "ac3-decode {in} {out} --drc 0.5",
    "mpa-rescale {in} {out} 0.5", "mpa-encode {in} 48000 2 192000 2 {out}",
    "src {in} 44100 2 48000 1 {out} --chunk 333", "wav-read {in} {out} --from 0.5",
    "mix 4 2000 48000 2 {in} {in} {out}", "encode {in} {out} --frames 6",
    "still-seq {in} 64 48 420 {out} --count 2", "yuv2bmp {in} 64 48 420 24 {out}",
    "scale {in} 64 48 420 32 24 {out}", "jpeg {in} 64 48 420 80 {out}", "me {in} 64 48",
    "edit {in} --size quarter --script {ops} --out {out}",
    "track {in} --script 'gain 0 0.5 5 0.5' --out {out}", "tsscan {in} --stop-at 50",
]


def damage(data, rnd, others):
    """One seeded damage of a file's bytes; returns (name, bytes)."""
    n = len(data)
    kind = rnd.choice(["truncate", "flip", "zero", "shuffle", "splice", "repeat",
                       "huge", "startcodes"])
    b = bytearray(data)
    if n == 0:
        return "empty", bytes(b)
    if kind == "truncate":
        return kind, bytes(b[:rnd.randrange(n)])
    if kind == "flip":
        for _ in range(rnd.choice([1, 4, 32, 256])):
            i = rnd.randrange(n)
            b[i] ^= 1 << rnd.randrange(8)
        return kind, bytes(b)
    if kind == "zero":
        a = rnd.randrange(n)
        e = min(n, a + rnd.choice([16, 188, 2048, n // 4 + 1]))
        b[a:e] = bytes(e - a)
        return kind, bytes(b)
    if kind == "shuffle":
        k = rnd.choice([188, 2048, 4096])
        blocks = [b[i:i + k] for i in range(0, n, k)]
        for _ in range(max(1, len(blocks) // 8)):
            i, j = rnd.randrange(len(blocks)), rnd.randrange(len(blocks))
            blocks[i], blocks[j] = blocks[j], blocks[i]
        return kind, b"".join(bytes(x) for x in blocks)
    if kind == "splice":
        other = rnd.choice(others)
        return kind, bytes(b[:rnd.randrange(n)]) + other[rnd.randrange(max(1, len(other))):]
    if kind == "repeat":
        a = rnd.randrange(n)
        e = min(n, a + rnd.choice([188, 2048, 16384]))
        return kind, bytes(b[:e]) + bytes(b[a:e]) * rnd.choice([2, 16, 200]) + bytes(b[e:])
    if kind == "huge":
        # Claims beyond what the bytes hold: every sequence header's size
        # set to 4095x4095 and its bit rate and buffer to the largest.
        i = b.find(b"\x00\x00\x01\xb3")
        while 0 <= i and i + 12 <= n:
            b[i + 4:i + 7] = b"\xff\xff\xff"
            b[i + 8:i + 11] = b"\xff\xff\xff"
            i = b.find(b"\x00\x00\x01\xb3", i + 4)
        return kind, bytes(b)
    # startcodes: runs of picture headers without slices in the middle.
    pic = b"\x00\x00\x01\x00" + struct.pack(">H", 0x0008) + b"\xff\xf8"
    mid = n // 2
    return kind, bytes(b[:mid]) + pic * rnd.choice([100, 5000]) + bytes(b[mid:])


def run(cmd, timeout, cwd):
    """Runs cmd; returns (status, stderr, seconds, peak RSS MB, timed out)."""
    t0 = time.monotonic()
    with open(os.path.join(cwd, "stderr"), "w+b") as err:
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL,
                             cwd=cwd, start_new_session=True)
        late = False
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - t0 > timeout:
                late = True
                os.killpg(p.pid, signal.SIGKILL)
                pid, status, usage = os.wait4(p.pid, 0)
                break
            time.sleep(0.01)
        p.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        text = err.read().decode("utf-8", "replace")
    return p.returncode, text, time.monotonic() - t0, usage.ru_maxrss / 1024.0, late


SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "UndefinedBehaviorSanitizer", "ThreadSanitizer")


def judge(rc, err, seconds, rss, late, timeout, max_rss):
    """What is wrong with one run, or None."""
    if late:
        return "over %d s" % timeout
    if any(m in err for m in SANITIZER_MARKS):
        line = next(l for l in err.splitlines() if any(m in l for m in SANITIZER_MARKS))
        return "sanitizer: " + line.strip()[:160]
    if rc < 0 or rc >= 128:
        return "signal/abort: status %d" % rc
    if rss > max_rss:
        return "resident %.0f MB" % rss
    lines = [l for l in err.splitlines() if l.strip()]
    errors = [l for l in lines if l.startswith("tamsel-dev") and "warning:" not in l]
    if rc == 0 and errors:
        return "exit 0 with an error: " + errors[0][:160]
    if rc == 1 and not lines:
        return "exit 1 with nothing on standard error"
    if rc == 2:
        return "usage error (the form is wrong): " + (lines[0][:160] if lines else "")
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("dev")
    ap.add_argument("fixtures")
    ap.add_argument("--runs", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--max-rss", type=float, default=1024)
    ap.add_argument("--keep", help="copy the input of each finding here")
    ap.add_argument("--quiet", action="store_true")
    a = ap.parse_args()
    a.dev = os.path.abspath(a.dev)

    rnd = random.Random(a.seed)
    sources = [os.path.join(a.fixtures, s) for s in SOURCES
               if os.path.isfile(os.path.join(a.fixtures, s))]
    if not sources:
        print("sweep: no fixtures in %s" % a.fixtures, file=sys.stderr)
        return 2
    blobs = {s: open(s, "rb").read() for s in sources}
    others = list(blobs.values())
    work = tempfile.mkdtemp(prefix="tamsel-sweep-")
    found, worst_t, worst_rss, statuses = [], 0.0, 0.0, {}
    t_start = time.monotonic()
    try:
        for i in range(a.runs):
            src = rnd.choice(sources)
            how, data = damage(blobs[src], rnd, others)
            form = rnd.choice(FORMS)
            run_dir = os.path.join(work, "run")
            shutil.rmtree(run_dir, ignore_errors=True)
            os.makedirs(os.path.join(run_dir, "dir"))
            inp = os.path.join(run_dir, "in" + os.path.splitext(src)[1])
            with open(inp, "wb") as f:
                f.write(data)
            ops = os.path.join(run_dir, "ops.txt")
            with open(ops, "w") as f:
                f.write(EDIT_OPS)
            args = shlex.split(form.format(**{"in": inp, "out": os.path.join(run_dir, "out"),
                                              "dir": os.path.join(run_dir, "dir"), "ops": ops}))
            rc, err, secs, rss, late = run([a.dev] + args, a.timeout, run_dir)
            worst_t, worst_rss = max(worst_t, secs), max(worst_rss, rss)
            statuses[rc] = statuses.get(rc, 0) + 1
            what = judge(rc, err, secs, rss, late, a.timeout, a.max_rss)
            if what:
                tag = "%s %s <- %s of %s" % (what, form.split()[0], how, os.path.basename(src))
                found.append(tag)
                print("run %d: %s (%s)" % (i, tag, " ".join(args[1:2] + args[2:]).replace(work, "")))
                if a.keep:
                    os.makedirs(a.keep, exist_ok=True)
                    shutil.copy(inp, os.path.join(a.keep, "run%d%s" % (i, os.path.splitext(src)[1])))
            elif not a.quiet and i % 100 == 99:
                print("... %d runs" % (i + 1), file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("sweep: seed %d, %d runs in %.0f s, %d findings; slowest run %.1f s, largest %.0f MB; "
          "exit statuses %s" % (a.seed, a.runs, time.monotonic() - t_start, len(found), worst_t,
                                worst_rss, dict(sorted(statuses.items()))))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
