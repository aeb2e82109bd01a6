# SPDX-License-Identifier: MIT
"""No call keeps a reference or memory that it should not."""
import sys
import tracemalloc

import pytest

import kavro

CALLS = {
    "encode": lambda x, out: kavro.encode(x),
    "decode": lambda x, out: kavro.decode(x),
    "dump": lambda x, out: kavro.dump(x),
    "encode_into": lambda x, out: kavro.encode_into(x, out),
    "decode_into": lambda x, out: kavro.decode_into(x, out),
    "decode_into_copied": lambda x, out: kavro.decode_into(x, memoryview(out)[:len(x) // 4 * 3]),
    "encoder": lambda x, out: (lambda e: e.update(x) + e.finish())(kavro.Encoder()),
    "decoder": lambda x, out: (lambda d: (d.update(x), d.ended, d.finish()))(kavro.Decoder()),
    "type_error": lambda x, out: kavro.decode(len(x)),
    "value_error": lambda x, out: kavro.encode_into(x, out[:1]),
    "str_error": lambda x, out: kavro.decode("\u00e9" + str(len(x))),
}
INPUTS = {
    "bytes_small": lambda: b"SGVsbG8s",
    "bytes_large": lambda: b"SGVsbG8s" * 8192,
    "bytearray": lambda: bytearray(b"SGVsbG8s" * 100),
    "strided": lambda: memoryview(b"SGVsbG8s" * 200)[::2],
}


def call_quietly(call, x, out):
    try:
        call(x, out)
    except (TypeError, ValueError):
        pass


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("make", INPUTS.values(), ids=INPUTS.keys())
def test_no_references_or_memory_kept(call, make):
    x, out = make(), bytearray(200000)
    for _ in range(50):
        call_quietly(call, x, out)
    refs = sys.getrefcount(x), sys.getrefcount(out)
    total = getattr(sys, "gettotalrefcount", lambda: 0)()  # debug builds of Python alone
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(2000):
            call_quietly(call, x, out)
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert (sys.getrefcount(x), sys.getrefcount(out)) == refs
    # A few objects of the interpreter's own (the tracer's frames) may stay;
    # a leak of a result or a copy each call would be far more.
    assert grown < 16384
    assert getattr(sys, "gettotalrefcount", lambda: 0)() - total < 100
    if isinstance(x, bytearray):
        x.extend(b"A")  # no buffer of it is left held
