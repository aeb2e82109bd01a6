# SPDX-License-Identifier: MIT
import kavro


def test_smoke():
    assert kavro.decode(kavro.encode(b"Hello")) == b"Hello"
