# SPDX-License-Identifier: MIT
"""What the functions take and what they refuse."""
import array
import ctypes
import mmap
import os
import subprocess
import sys

import pytest

import kavro
from shapes import strided

DATA = bytes(range(256)) * 3 + b"tail"
TEXT = kavro.encode(DATA)


def as_mmap(b):
    m = mmap.mmap(-1, max(len(b), 1))
    m.write(b)
    return m if b else m[:0]  # an anonymous map cannot be empty


# Each maker gives an object whose bytes, in C order, are b.
MAKERS = {
    "bytes": bytes,
    "bytearray": bytearray,
    "memoryview": memoryview,
    "mmap": as_mmap,
    "array_B": lambda b: array.array("B", b),
    "array_I": lambda b: array.array("I", b + bytes(-len(b) % 4)),
    "ctypes": lambda b: (ctypes.c_char * len(b)).from_buffer_copy(b),
    "memoryview_2d": lambda b: memoryview(b).cast("B", (len(b) // 4, 4)) if b and len(b) % 4 == 0 else memoryview(b),
    "strided": strided,
    "bytes_subclass": type("Sub", (bytes,), {}),
}


def c_order_bytes(obj):
    return bytes(memoryview(obj).cast("B")) if memoryview(obj).c_contiguous else bytes(memoryview(obj))


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
@pytest.mark.parametrize("data", [b"", b"a", b"Hi!", DATA], ids=["0", "1", "3", "long"])
def test_every_buffer_type(make, data):
    obj = make(data)
    raw = c_order_bytes(obj)
    assert kavro.encode(obj) == kavro.encode(raw)
    assert kavro.dump(obj) == kavro.dump(raw)
    e = kavro.Encoder()
    assert e.update(obj) + e.finish() == kavro.encode(raw)
    text = make(kavro.encode(raw))
    assert kavro.decode(text) == raw
    d = kavro.Decoder()
    assert d.update(text) + d.finish() == raw
    out = bytearray(len(raw) * 2 + 16)
    assert out[:kavro.encode_into(obj, out)] == kavro.encode(raw)
    assert out[:kavro.decode_into(text, out)] == raw


@pytest.mark.parametrize("make", [bytearray, lambda b: memoryview(bytearray(b)), as_mmap,
                                  lambda b: array.array("B", b)], ids=["bytearray", "memoryview", "mmap", "array"])
def test_writable_outputs(make):
    out = make(bytes(len(TEXT) + 9))
    assert kavro.encode_into(DATA, out) == len(TEXT) and bytes(out)[:len(TEXT)] == TEXT
    assert kavro.decode_into(TEXT, out) == len(DATA) and bytes(out)[:len(DATA)] == DATA


def test_str_input():
    assert kavro.decode(TEXT.decode()) == DATA
    assert kavro.decode("SGVs bG8%3d\n") == kavro.decode(b"SGVs bG8%3d\n")
    d = kavro.Decoder()
    assert d.update("SGV") + d.update(b"sbG8") + d.finish() == b"Hello"
    out = bytearray(16)
    assert out[:kavro.decode_into("SGVsbG8=", out)] == b"Hello"
    for call in (kavro.decode, kavro.Decoder().update, lambda s: kavro.decode_into(s, bytearray(99))):
        with pytest.raises(ValueError, match="ASCII"):
            call("SGVs\u00e9bG8")
        with pytest.raises(ValueError, match="ASCII"):
            call("\U0001F600")
    for call in (kavro.encode, kavro.dump, kavro.Encoder().update, lambda s: kavro.encode_into(s, bytearray(99))):
        with pytest.raises(TypeError, match="bytes-like"):
            call("text")


def test_in_place_decoding():
    buf = bytearray(TEXT + bytes(9))
    view = memoryview(buf)[:len(TEXT)]
    assert kavro.decode_into(view, buf) == len(DATA) and buf[:len(DATA)] == DATA
    # Overlapping but not the same start: through a copy, still right.
    buf = bytearray(b"..." + TEXT + bytes(9))
    assert kavro.decode_into(memoryview(buf)[3:3 + len(TEXT)], buf) == len(DATA) and buf[:len(DATA)] == DATA
    buf = bytearray(DATA + bytes(len(TEXT)))
    assert kavro.encode_into(memoryview(buf)[:len(DATA)], buf) == len(TEXT) and buf[:len(TEXT)] == TEXT


NOT_BUFFERS = [None, 1, 1.5, [1, 2], (b"a",), object(), {"a": 1}]


@pytest.mark.parametrize("bad", NOT_BUFFERS, ids=lambda b: type(b).__name__)
def test_type_errors(bad):
    for call in (kavro.encode, kavro.decode, kavro.dump, kavro.Encoder().update, kavro.Decoder().update,
                 lambda x: kavro.encode_into(x, bytearray(9)), lambda x: kavro.decode_into(x, bytearray(9)),
                 lambda x: kavro.encode_into(b"a", x), lambda x: kavro.decode_into(b"YQ", x)):
        with pytest.raises(TypeError):
            call(bad)


def test_argument_errors():
    for out in (b"12345678", memoryview(bytearray(9)).toreadonly(), "123456789"):
        with pytest.raises(TypeError, match="writable"):
            kavro.encode_into(b"a", out)
    with pytest.raises(TypeError, match="writable"):
        kavro.decode_into(b"YQ", strided(bytes(9)))
    for call in (kavro.encode_into, kavro.decode_into):
        with pytest.raises(TypeError, match="2 arguments"):
            call(b"a")
        with pytest.raises(TypeError):
            call(b"a", bytearray(9), 1)
        with pytest.raises(TypeError):
            call(data=b"a", out=bytearray(9))
    for call in (kavro.encode, kavro.decode, kavro.dump):
        with pytest.raises(TypeError):
            call()
        with pytest.raises(TypeError):
            call(b"a", b"b")
    for cls in (kavro.Encoder, kavro.Decoder):
        with pytest.raises(TypeError, match="no arguments"):
            cls(1)
        with pytest.raises(TypeError, match="no arguments"):
            cls(x=1)
    with pytest.raises(AttributeError):
        kavro.Decoder().ended = True


@pytest.mark.parametrize("data,room", [(b"a", 0), (b"a", 3), (b"abcd", 7), (DATA, len(TEXT) - 1)])
def test_encode_into_too_small_writes_nothing(data, room):
    out = bytearray(b"\xaa" * room)
    with pytest.raises(ValueError, match="needs %d" % len(kavro.encode(data))):
        kavro.encode_into(data, out)
    assert out == b"\xaa" * room


@pytest.mark.parametrize("text,room", [(b"YQ", 0), (b"SGVsbG8=", 4), (TEXT, len(DATA) - 1),
                                       (b"SGVs" * 100 + b"====" * 100, 299)])
def test_decode_into_too_small_writes_nothing(text, room):
    out = bytearray(b"\xaa" * room)
    with pytest.raises(ValueError, match="needs %d" % len(kavro.decode(text))):
        kavro.decode_into(text, out)
    assert out == b"\xaa" * room


@pytest.mark.parametrize("text", [b"SGVsbG8=", TEXT, b"SGVs" * 100 + b"====" * 100])
def test_decode_into_exact_room(text):
    # Less than the library's room, but enough for the result.
    out = bytearray(len(kavro.decode(text)))
    assert kavro.decode_into(text, out) == len(out) and out == kavro.decode(text)


@pytest.mark.skipif(os.environ.get("KAVRO_SANITIZED") == "1", reason="the sanitizer reserves more address space")
def test_memory_error():
    # In a child whose address space is too small for the result.
    child = ("import resource, kavro\n"
             "data = bytes(600 << 20)\n"
             "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, resource.RLIM_INFINITY))\n"
             "for call in (kavro.encode, kavro.dump, kavro.Encoder().update):\n"
             "    try:\n"
             "        call(data)\n"
             "    except MemoryError:\n"
             "        print('MemoryError')\n")
    run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, env=os.environ)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "MemoryError\n" * 3
