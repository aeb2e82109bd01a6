# SPDX-License-Identifier: MIT
"""Threads converting at once, and a stream object shared between them."""
import random
import threading

import kavro

THREADS = 8


def in_threads(work):
    errors = []

    def guarded(i):
        try:
            work(i)
        except BaseException as e:  # reported in the main thread
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_threads_convert_at_once():
    inputs = [random.Random(i).randbytes((1 << 20) + i) for i in range(THREADS)]
    texts = [kavro.encode(d) for d in inputs]

    def work(i):
        for _ in range(4):
            assert kavro.decode(texts[i]) == inputs[i]
            assert kavro.encode(inputs[i]) == texts[i]
            out = bytearray(len(texts[i]))
            assert kavro.encode_into(inputs[i], out) == len(out) and out == texts[i]
            assert kavro.decode_into(texts[i], out) == len(inputs[i]) and out[:len(inputs[i])] == inputs[i]

    in_threads(work)


def test_shared_stream_is_used_by_one_thread_at_a_time():
    # Whole groups, so that every update's result stands alone: whichever
    # calls get the stream, each gives exactly its own piece's bytes, and
    # the others raise.
    data = random.Random(1).randbytes(3 << 18)
    text = kavro.encode(data)
    decoder, encoder = kavro.Decoder(), kavro.Encoder()
    done = []

    def work(_):
        for _ in range(8):
            for stream, piece, result in ((decoder, text, data), (encoder, data, text)):
                try:
                    assert stream.update(piece) == result
                    done.append(1)
                except RuntimeError as e:
                    assert "in use by another thread" in str(e)
            try:
                assert decoder.ended is False
            except RuntimeError as e:
                assert "in use by another thread" in str(e)

    in_threads(work)
    assert done  # at least the first call of all found the streams free
    assert decoder.finish() == b"" and encoder.finish() == b""
