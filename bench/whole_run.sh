#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process timings of kavro against the floors of its work, measured
# in the same run: `cat` of the text, reading alone, and writing alone
# (`dd` from /dev/zero in 64 KiB blocks, the output's exact size). The
# commands alternate one at a time, round after round, because the clock
# here drifts; each round starts at another command, so that no command
# always follows the same one. Every figure is a median, and every ratio
# is the median of the ratios taken within each round, with the range of
# the middle half of the rounds.
#
# Each process is timed alone, from its spawn to its end, by a timer that
# starts nothing else (no shell, no `date`, no sampling unless -p asks for
# it) and takes the
# process's own user and system time and faults from wait4. Output files
# are fresh (removed before the timing starts) or reused (the file the same
# command left in the round before, whose pages the truncating open frees
# inside the timing). Peak RssAnon is sampled in runs of its own, after the
# timed rounds, so that the sampler takes no processor from a timed run.
#
#   bench/whole_run.sh [-k KAVRO] [-o OLD] [-c CORES] [-r ROUNDS]
#                      [-s KIB] [-d DIR] [-f fresh|reused|both] [-1] [-p MS]
#                      [-l LOG]
#   -k  the build to measure (build/kavro)
#   -o  a second build, alternated with the first on the same commands
#   -c  processors to run on, e.g. 12,13 (those it was started with); the
#       commands marked "1 core" run on the first of them alone
#   -r  rounds (21); -s input size in KiB (65536); -d the directory of the
#       files, tmpfs by default (/dev/shm)
#   -f  output files: fresh, reused or both (both)
#   -1  add the builds held to one processor, to show what the writing
#       thread gains or costs
#   -p  sample every process's RssAnon while it is timed, every MS
#       milliseconds (0: without a pause), as a timer that samples does: it
#       shows what such a timer costs the runs it times
#   -l  write every timed run's figures to LOG, a line each (tab-separated)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
kavro=$here/../build/kavro
old=
cores=
rounds=21
kib=65536
dir=/dev/shm
files=both
one_core=0
sample=
log=
while getopts k:o:c:r:s:d:f:1p:l: opt; do
    case $opt in
    k) kavro=$OPTARG ;;
    o) old=$OPTARG ;;
    c) cores=$OPTARG ;;
    r) rounds=$OPTARG ;;
    s) kib=$OPTARG ;;
    d) dir=$OPTARG ;;
    f) files=$OPTARG ;;
    1) one_core=1 ;;
    p) sample=$OPTARG ;;
    l) log=$(realpath "$OPTARG") ;;
    *) sed -n '/^#   bench\/whole_run.sh/,/^set -eu/{/^#/p}' "$0" >&2; exit 2 ;;
    esac
done
case $files in fresh | reused | both) ;; *) echo "whole_run.sh: -f fresh, reused or both" >&2; exit 2 ;; esac
kavro=$(realpath "$kavro")
[ -z "$old" ] || old=$(realpath "$old")
if [ -n "$cores" ]; then
    again=(-k "$kavro" -r "$rounds" -s "$kib" -d "$dir" -f "$files")
    [ -z "$old" ] || again+=(-o "$old")
    [ "$one_core" = 0 ] || again+=(-1)
    [ -z "$sample" ] || again+=(-p "$sample")
    [ -z "$log" ] || again+=(-l "$log")
    exec taskset -c "$cores" "$0" "${again[@]}"
fi

work=$(mktemp -d "$dir/whole_run.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The input and its text, made by the build under test: random bytes, the
# text in one line, and in 76-column lines ended by CR LF, as in mail.
head -c $((kib << 10)) /dev/urandom > "$work/in"
"$kavro" e "$work/in" "$work/in.b64" 2> /dev/null
fold -w 76 "$work/in.b64" | sed 's/$/\r/' > "$work/in.crlf"

python3 - "$work" "$kavro" "$old" "$rounds" "$files" "$one_core" "$sample" "$log" << 'EOF'
import os, statistics, sys, time

work, kavro, old, rounds, files, one_core, sample, log = sys.argv[1:]
rounds, one_core = int(rounds), one_core == "1"
sample = float(sample) / 1e3 if sample else None
os.chdir(work)
cpus = sorted(os.sched_getaffinity(0))
size = {name: os.path.getsize(name) for name in ("in", "in.b64", "in.crlf")}

# A command: its name, its argv, where its standard output goes (None: to
# /dev/null), the file it writes (to remove or keep between runs), and
# whether it runs on the first processor alone.
commands = []
def add(name, argv, stdout=None, writes=None, single=False):
    commands.append(dict(name=name, argv=argv, stdout=stdout, writes=writes or stdout, single=single))

def dd(name, n):
    add(name, ["dd", "if=/dev/zero", "of=" + name + ".out", "bs=64K", "count=%d" % n, "iflag=count_bytes"],
        writes=name + ".out")

add("cat text", ["cat", "in.b64"], stdout="cat_text.out")
add("cat crlf text", ["cat", "in.crlf"], stdout="cat_crlf.out")
add("read text alone", ["cat", "in.b64"])
add("read input alone", ["cat", "in"])
dd("write text alone", size["in.b64"])
dd("write input alone", size["in"])
builds = [("kavro", kavro)] + ([("old", old)] if old else [])
for label, tool in builds:
    for single in (False, True) if one_core else (False,):
        tag = label + (" 1 core" if single else "")
        out = tag.replace(" ", "_")
        add(tag + " e", [tool, "e", "in", out + ".e.out"], writes=out + ".e.out", single=single)
        add(tag + " d", [tool, "d", "in.b64", out + ".d.out"], writes=out + ".d.out", single=single)
        add(tag + " d crlf", [tool, "d", "in.crlf", out + ".crlf.out"], writes=out + ".crlf.out", single=single)

def remove(c):
    if c["writes"]:
        try:
            os.unlink(c["writes"])
        except FileNotFoundError:
            pass

def spawn(c):
    out = c["stdout"] or "/dev/null"
    actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666),
               (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0)]
    if c["single"]:
        os.sched_setaffinity(0, {cpus[0]})
    try:
        return os.posix_spawnp(c["argv"][0], c["argv"], os.environ, file_actions=actions)
    finally:
        if c["single"]:
            os.sched_setaffinity(0, cpus)

def anon_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def timed(c, every=None):
    t0 = time.perf_counter_ns()
    pid, peak = spawn(c), 0
    while every is not None:
        peak = max(peak, anon_kib(pid))
        done, status, ru = os.wait4(pid, os.WNOHANG)
        if done:
            break
        if every > 0:
            time.sleep(every)
    else:
        _, status, ru = os.wait4(pid, 0)
    t1 = time.perf_counter_ns()
    if status != 0:
        sys.exit("whole_run.sh: %s failed (%d)" % (" ".join(c["argv"]), status))
    return dict(wall=(t1 - t0) / 1e6, cpu=(ru.ru_utime + ru.ru_stime) * 1e3, user=ru.ru_utime * 1e3,
                sys=ru.ru_stime * 1e3, minflt=ru.ru_minflt, vcsw=ru.ru_nvcsw, ivcsw=ru.ru_nivcsw, anon=peak)

def quartiles(v):
    v = sorted(v)
    at = lambda q: v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))]
    return at(0.25), statistics.median(v), at(0.75)

print("whole_run: %d rounds on processors %s, files in %s, input %d bytes (text %d, CRLF text %d)" %
      (rounds, ",".join(map(str, cpus)), os.path.dirname(work), size["in"], size["in.b64"], size["in.crlf"]))
if sample is not None:
    print("every timed process sampled every %g ms, in the timer's own process" % (sample * 1e3))
print("load average before: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
modes = ["fresh", "reused"] if files == "both" else [files]
fields = ("wall", "cpu", "user", "sys", "minflt", "vcsw", "ivcsw")
if log:
    log = open(log, "w")
    print("files\tround\tcommand\t" + "\t".join(fields), file=log)
for mode in modes:
    runs = {c["name"]: [] for c in commands}
    for c in commands:  # a round untimed: caches, and the files to reuse
        remove(c)
        timed(c)
    for r in range(rounds):
        start = r % len(commands)
        for c in commands[start:] + commands[:start]:
            if mode == "fresh":
                remove(c)
            runs[c["name"]].append(timed(c, sample))
            if log:
                print("%s\t%d\t%s\t" % (mode, r, c["name"]) +
                      "\t".join("%g" % runs[c["name"]][-1][k] for k in fields), file=log)
    print()
    print("%s output files: medians of %d rounds (ms; faults and switches counted)" % (mode, rounds))
    print("%-22s %9s %9s %9s %9s %8s %7s %7s" % ("command", "wall", "user+sys", "user", "sys", "minflt", "vcsw", "ivcsw"))
    for c in commands:
        m = lambda k: statistics.median(x[k] for x in runs[c["name"]])
        print("%-22s %9.1f %9.1f %9.1f %9.1f %8d %7d %7d" %
              (c["name"], m("wall"), m("cpu"), m("user"), m("sys"), m("minflt"), m("vcsw"), m("ivcsw")))
    print()
    print("%-50s %6s %6s  %s" % ("ratio, " + mode + " files", "wall", "cpu", "wall, middle half of the rounds"))
    def ratio(a, b, label):
        if a not in runs or b not in runs:
            return
        w = [x["wall"] / y["wall"] for x, y in zip(runs[a], runs[b])]
        cp = [x["cpu"] / y["cpu"] for x, y in zip(runs[a], runs[b])]
        lo, mid, hi = quartiles(w)
        print("%-50s %6.3f %6.3f  %.3f-%.3f" % (label, mid, statistics.median(cp), lo, hi))
    for label, _ in builds:
        ratio(label + " e", "write text alone", label + " e / writing its text alone (floor 1.02)")
        ratio(label + " e", "cat text", label + " e / cat of the text")
        ratio(label + " d", "cat text", label + " d / cat of the text (floor 0.8)")
        ratio(label + " d", "write input alone", label + " d / writing its result alone")
        ratio(label + " d crlf", "cat crlf text", label + " d crlf / cat of its text")
        ratio(label + " e", label + " 1 core e", label + " e / the same on 1 core")
        ratio(label + " d", label + " 1 core d", label + " d / the same on 1 core")
        ratio(label + " d crlf", label + " 1 core d crlf", label + " d crlf / the same on 1 core")
    if old:
        for w in ("e", "d", "d crlf"):
            ratio("kavro " + w, "old " + w, "kavro %s / old %s" % (w, w))
    ratio("write text alone", "cat text", "writing the text alone / cat of it")
    ratio("read text alone", "cat text", "reading the text alone / cat of it")

# Sampled every 0.2 ms in runs of their own; the buffers are taken at the
# start and held to the end, so the peak is reached long before the end.
print()
print("%-22s %14s" % ("command", "peak RssAnon"))
for c in commands:
    if c["name"].split()[0] in ("kavro", "old"):
        peaks = []
        for _ in range(3):
            remove(c)
            peaks.append(timed(c, 0.0002)["anon"])
        print("%-22s %10d KiB" % (c["name"], max(peaks)))
EOF
