# SPDX-License-Identifier: MIT
"""Random inputs of every kind through every function, with a fixed seed:
no crash, and the functions agree with each other."""
import random

import pytest

import kavro
from shapes import strided

ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
DIGITS = bytes.maketrans(bytes(range(256)), ALPHABET * 4)
SPICE = [b"%", b"%3", b"%3D", b"%5f", b"%00", b"% 4", b"=", b"_", b"\x00", b"\x7f", b"\xff", b"\r\n", b" ", b"-", b"[",
         b"]", b"!"]


def random_text(rng, n):
    pieces = []
    while sum(map(len, pieces)) < n:
        if rng.random() < 0.1:
            pieces.append(rng.choice(SPICE))
        else:
            pieces.append(rng.randbytes(rng.randrange(1, 400)).translate(DIGITS))
    return b"".join(pieces)[:n]


def random_split(rng, b):
    cuts = sorted(rng.randrange(len(b) + 1) for _ in range(rng.randrange(4)))
    return [b[i:j] for i, j in zip([0] + cuts, cuts + [len(b)])]


def wrap(rng, b):
    return rng.choice([bytes, bytearray, memoryview, strided])(b)


@pytest.mark.parametrize("seed", range(20))
def test_random_inputs(seed):
    rng = random.Random(seed)
    for _ in range(100):
        n = rng.choice([rng.randrange(64), rng.randrange(5000), rng.randrange(70000)])
        data = rng.randbytes(n)
        text = random_text(rng, n) if rng.random() < 0.7 else rng.randbytes(n)
        encoded = kavro.encode(wrap(rng, data))
        assert kavro.decode(wrap(rng, encoded)) == data
        decoded = kavro.decode(wrap(rng, text))
        d = kavro.Decoder()
        assert b"".join(d.update(wrap(rng, p)) for p in random_split(rng, text)) + d.finish() == decoded
        e = kavro.Encoder()
        assert b"".join(e.update(wrap(rng, p)) for p in random_split(rng, data)) + e.finish() == encoded
        out = bytearray(rng.randrange(len(decoded) + 12))
        try:
            k = kavro.decode_into(text, out)
            assert out[:k] == decoded
        except ValueError:
            assert len(out) < len(decoded)
        assert kavro.dump(data).count("\n") == (n + 15) // 16
        if text.isascii():
            assert kavro.decode(text.decode("ascii")) == decoded
