# SPDX-License-Identifier: MIT
"""Times kavro against binascii and base64, and prints Markdown tables.

    python3 -m kavro.bench [--quick]

The compared calls alternate within one process, round after round, and
each figure is the median of the rounds, so that a loaded machine slows
them all alike. Sizes are those of the bytes; the text is their base64,
clean (one line) or in 76-column lines as mail carries it. Also: the cost
of releasing the GIL, threads decoding at once, how far another thread gets
meanwhile, and the peak memory of a 64 MiB decode.
"""
import base64
import binascii
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import kavro

SIZES = [("16 B", 16), ("1 KiB", 1 << 10), ("64 KiB", 64 << 10), ("1 MiB", 1 << 20), ("64 MiB", 64 << 20)]


def timed(fn, arg, reps):
    start = time.perf_counter_ns()
    for _ in range(reps):
        fn(arg)
    return (time.perf_counter_ns() - start) / reps


def compare(calls, arg, rounds):
    """The median time per call of each of calls on arg, in ns."""
    once = max(timed(fn, arg, 1) for fn in calls.values())
    reps = max(1, int(2e6 / max(once, 1)))  # about 2 ms a timing
    times = {name: [] for name in calls}
    names = list(calls)
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            times[name].append(timed(calls[name], arg, reps))
    return {name: statistics.median(t) for name, t in times.items()}


def speed(ns, n):
    return "%.0f ns" % ns if n < 4096 else "%.2f GB/s" % (n / ns)


def table(rounds, sizes):
    print("| size | operation | kavro | binascii | base64 | binascii / kavro |")
    print("|---|---|---|---|---|---|")
    for label, n in sizes:
        data = random.Random(n).randbytes(n)
        clean = kavro.encode(data)
        lines = base64.encodebytes(data)
        cases = [
            ("encode", data, {"kavro": kavro.encode, "binascii": lambda x: binascii.b2a_base64(x, newline=False),
                              "base64": base64.b64encode}),
            ("decode", clean, {"kavro": kavro.decode, "binascii": binascii.a2b_base64, "base64": base64.b64decode}),
            ("decode 76-column", lines, {"kavro": kavro.decode, "binascii": binascii.a2b_base64,
                                         "base64": base64.b64decode}),
        ]
        for op, arg, calls in cases:
            got = compare(calls, arg, rounds if n < (64 << 20) else max(3, rounds // 3))
            print("| %s | %s | %s | %s | %s | %.1f |" % (label, op, speed(got["kavro"], n), speed(got["binascii"], n),
                                                         speed(got["base64"], n), got["binascii"] / got["kavro"]))
            sys.stdout.flush()


def gil(rounds, unlocked_from=65536):
    # Just below and at the size from which the GIL is released.
    text = kavro.encode(random.Random(0).randbytes(unlocked_from))
    below, at = text[:unlocked_from - 1], text[:unlocked_from]
    got = compare({"below": lambda _: kavro.decode(below), "at": lambda _: kavro.decode(at)}, None, rounds)
    print("\n| decode of | %d B of text, GIL held | %d B, GIL released |" % (unlocked_from - 1, unlocked_from))
    print("|---|---|---|")
    print("| ns a call | %.0f | %.0f |" % (got["below"], got["at"]))


def threads(rounds, count=4, calls=256):
    texts = [kavro.encode(random.Random(i).randbytes(1 << 20)) for i in range(count)]

    def decode_often(text):
        for _ in range(calls):
            kavro.decode(text)

    def serial(_):
        for t in texts:
            decode_often(t)

    def parallel(_):
        ts = [threading.Thread(target=decode_often, args=(t,)) for t in texts]
        for t in ts:
            t.start()
        for t in ts:
            t.join()

    got = compare({"serial": serial, "parallel": parallel}, None, rounds)
    print("\n| %d decodes of 1 MiB | one after another | in %d threads at once | speed-up |" % (count * calls, count))
    print("|---|---|---|---|")
    print("| time | %.0f us | %.0f us | %.1f |" % (got["serial"] / 1e3, got["parallel"] / 1e3,
                                                  got["serial"] / got["parallel"]))


def progress(seconds=0.3):
    """How far a thread counting in Python gets while the main thread sleeps,
    decodes large texts (GIL released), or counts too (GIL shared)."""
    text, out = kavro.encode(random.Random(0).randbytes(16 << 20)), bytearray(16 << 20)
    count, stop = [0], [False]

    def counter():
        while not stop[0]:
            count[0] += 1

    def loop(end):
        x = 0
        while time.perf_counter() < end:
            x += 1

    def decoding(end):
        while time.perf_counter() < end:
            kavro.decode_into(text, out)

    thread = threading.Thread(target=counter)
    thread.start()
    rates = {}
    for name, busy in (("sleeping", lambda end: time.sleep(end - time.perf_counter())), ("decoding", decoding),
                       ("counting in Python", loop)):
        start, before = time.perf_counter(), count[0]
        busy(start + seconds)
        rates[name] = (count[0] - before) / (time.perf_counter() - start)
    stop[0] = True
    thread.join()
    print("\n| a counting thread's speed while the main thread is | sleeping | decoding 16 MiB texts | counting too |")
    print("|---|---|---|---|")
    print("| relative to sleeping | 1 | %.2f | %.2f |" % (rates["decoding"] / rates["sleeping"],
                                                        rates["counting in Python"] / rates["sleeping"]))


# The peak resident memory in bytes, as Linux keeps it (VmHWM).
PEAK = """
import sys, kavro
def peak():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:"))
with open(sys.argv[1], "rb") as f:
    text = f.read()
before = peak()
out = kavro.decode(text)
print(len(text), len(out), peak() - before)
"""


def peak():
    # Each in a fresh interpreter that reads the text from a file, so that
    # its peak before the call is the text's.
    print("\n| 64 MiB decoded from | text | result | peak memory growth | growth - result |")
    print("|---|---|---|---|---|")
    data = random.Random(0).randbytes(64 << 20)
    with tempfile.TemporaryDirectory() as scratch:
        for kind, text in (("clean", kavro.encode(data)), ("76-column", base64.encodebytes(data))):
            path = os.path.join(scratch, kind)
            with open(path, "wb") as f:
                f.write(text)
            del text
            run = subprocess.run([sys.executable, "-c", PEAK, path], capture_output=True, text=True, check=True)
            size, out, grown = map(int, run.stdout.split())
            print("| %s text | %d | %d | %d | %d |" % (kind, size, out, grown, grown - out))


def main():
    quick = "--quick" in sys.argv[1:]
    rounds = 3 if quick else 15
    print("kavro %s, kernel %s, Python %s\n" % (kavro.__version__, kavro.kernel(), sys.version.split()[0]))
    table(rounds, SIZES[:3] if quick else SIZES)
    gil(rounds)
    threads(rounds)
    progress()
    if not quick and os.path.exists("/proc/self/status"):
        peak()


if __name__ == "__main__":
    main()
