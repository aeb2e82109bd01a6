# SPDX-License-Identifier: MIT
"""The module's results: standard base64 as binascii and base64 give it, the
lenient rules as the C library (through the kavro tool) applies them, and
the same bytes from the stream objects for every split."""
import ast
import base64
import binascii
import inspect
import os
import random
import subprocess

import pytest

import kavro


def streamed(stream, pieces):
    return b"".join(stream.update(p) for p in pieces) + stream.finish()


@pytest.mark.parametrize("n", range(301))
def test_clean_lengths_match_binascii(n):
    data = random.Random(n).randbytes(n)
    text = binascii.b2a_base64(data, newline=False)
    assert kavro.encode(data) == text == base64.b64encode(data)
    assert kavro.decode(text) == data == binascii.a2b_base64(text)
    # Wrapped at 76 columns, as base64.encodebytes and mail give it.
    assert kavro.decode(base64.encodebytes(data)) == data


@pytest.mark.parametrize("n", [4096, 65535, 65536, 1 << 20, 3 * (1 << 20) + 2])
def test_clean_large_match_binascii(n):
    data = random.Random(n).randbytes(n)
    text = binascii.b2a_base64(data, newline=False)
    assert kavro.encode(data) == text
    assert kavro.decode(text) == data
    assert kavro.decode(base64.encodebytes(data)) == data


# Lenient text and the clean text that means the same.
LENIENT = [
    ("SGVs\r\n\t bG8=", "SGVsbG8="),       # white space skipped
    (b"SG\x80Vs\xffbG8=", "SGVsbG8="),     # bytes above 0x7F skipped
    (b"SGVs\x01\x1fbG8=", "SGVsbG8="),     # control characters skipped
    ("SGVsbG8", "SGVsbG8="),               # padding not needed
    ("-]8", "+/8="),                       # look-alikes
    ("[]8", "+/8="),
    ("%53GVsbG8", "SGVsbG8="),             # an escape stands for its character
    ("%2b%2F8", "+/8="),
    ("%5f%5F8", "//8="),                   # an escaped "_" is a digit, 63
    ("SGVs%3DAAA", "SGVsAAAA"),            # an escaped "=" is a digit, 0
    ("SGVs%00bG8=", "SGVs"),               # an escape of 0 ends the data
    ("SGVs%zzbG8=", "SGVs"),               # as does one of no number
    ("SGVs=bG8=", "SGVs"),                 # end marks
    ("SGVs_bG8=", "SGVs"),
    (b"SGVs\x00bG8=", "SGVs"),
    ("SGVs!*.,", "SGVsAAAA"),              # other characters count as "A"
    (b"SGVs\x7fAAA", "SGVsAAAA"),          # 0x7F counts as "A"
    ("begin-\nSGVs", "begin+SGVs"),        # no line is dropped: that is the tool's rule
]


@pytest.mark.parametrize("text,clean", LENIENT)
def test_lenient_rules(text, clean):
    expected = base64.b64decode(clean + "=" * (-len(clean) % 4))
    assert kavro.decode(text) == expected
    raw = text.encode("latin-1") if isinstance(text, str) else text
    for i in range(len(raw) + 1):
        assert streamed(kavro.Decoder(), [raw[:i], raw[i:]]) == expected


PIECES = ["A", "z", "0", "+", "/", "-", "[", "]", "=", "_", "\x00", "\x7f", "\x80", "\xff", " ", "\n", "\r\n",
          "%", "%4", "%41", "%3D", "%3d", "%5F", "%2B", "%0", "%00", "% 4 1", "%g", "!", "~", "SGVsbG8", "Zm9v"]


def lenient_text(rng, n):
    text = "".join(rng.choice(PIECES) for _ in range(n)).encode("latin-1")
    # The tool drops such a first line, the library does not.
    return b"x" + text if text[:6].lower() == b"begin-" else text


@pytest.mark.skipif("KAVRO_TOOL" not in os.environ, reason="KAVRO_TOOL names no kavro tool to compare with")
@pytest.mark.parametrize("seed", range(40))
def test_lenient_text_as_the_library_decodes_it(seed):
    rng = random.Random(seed)
    text = lenient_text(rng, rng.randrange(1, 80))
    # Mostly digits, so that end marks come late.
    text = bytes(rng.choice(b"ABCdef0189+/") if c == ord("=") and rng.random() < 0.8 else c for c in text)
    run = subprocess.run([os.environ["KAVRO_TOOL"], "d", "-", "-"], input=text, capture_output=True, check=True)
    assert kavro.decode(text) == run.stdout
    for i in range(len(text) + 1):
        for j in range(i, len(text) + 1, 7):
            assert streamed(kavro.Decoder(), [text[:i], text[i:j], text[j:]]) == run.stdout
    assert streamed(kavro.Decoder(), [text[i:i + 1] for i in range(len(text))]) == run.stdout


@pytest.mark.parametrize("n", [0, 1, 2, 3, 4, 5, 47, 48, 100])
def test_encoder_streams_at_every_split(n):
    data = random.Random(n).randbytes(n)
    whole = kavro.encode(data)
    for i in range(n + 1):
        for j in range(i, n + 1):
            assert streamed(kavro.Encoder(), [data[:i], data[i:j], data[j:]]) == whole


def test_streams_are_reusable_after_finish():
    e, d = kavro.Encoder(), kavro.Decoder()
    for data in (b"a", b"Hello", b""):
        assert streamed(e, [data]) == kavro.encode(data)
        assert streamed(d, [kavro.encode(data)[:-1], b"%"]) == kavro.decode(kavro.encode(data)[:-1] + b"%")


def test_decoder_ended():
    d = kavro.Decoder()
    assert not d.ended
    assert d.update("SGVs") == b"Hel" and not d.ended
    assert d.update("bG8=SGVs") == b"lo" and d.ended
    assert d.update("SGVs") == b"" and d.ended
    assert d.finish() == b"" and not d.ended


def dump_reference(data):
    lines = []
    for i in range(0, len(data), 16):
        line = data[i:i + 16]
        hexes = "".join("%02x " % b for b in line).ljust(48)
        chars = "".join(chr(b) if 0x20 <= b <= 0x7E else "." for b in line)
        lines.append(hexes + "  " + chars + "\n")
    return "".join(lines)


@pytest.mark.parametrize("n", [0, 1, 15, 16, 17, 31, 32, 33, 256, 1000, 70000])
def test_dump(n):
    data = random.Random(n).randbytes(n)
    assert kavro.dump(data) == dump_reference(data)


def test_version_and_kernel():
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "include", "kavro", "kavro.h")) as header:
        assert '#define KAVRO_VERSION_STRING "%s"' % kavro.__version__ in header.read()
    names = ("avx512vbmi2", "avx2", "avx", "ssse3", "neon", "scalar")
    assert kavro.kernel() in names or kavro.kernel().startswith("scalar (")


def test_stubs_name_what_the_module_gives():
    path = os.path.join(os.path.dirname(kavro.__file__), "__init__.pyi")
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    stubbed = {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    stubbed |= {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    assert stubbed == set(kavro.__all__)
    for name in kavro.__all__:
        if callable(getattr(kavro, name)) and not inspect.isclass(getattr(kavro, name)):
            assert getattr(kavro, name).__doc__ and inspect.signature(getattr(kavro, name))
