# SPDX-License-Identifier: MIT
"""Base64 encoding, and lenient decoding of base64 as it is found in mail,
logs and URLs, at vector speed: libkavro's codec.

Encoding gives standard base64 (RFC 4648 alphabet, "=" padding) as one
unbroken text. Decoding never rejects its input: white space, control
characters and bytes above 0x7F are skipped, and 0x7F counts as "A"; "-"
and "[" count as "+", and "]" as "/"; a "%XX" escape stands for the
character it encodes (so "%3D" and "%5F" are digits, 0 and 63), and one
that gives no number, or 0, ends the data; a plain "=", "_" or NUL ends
the data; any other character outside the
alphabet counts as "A"; padding is never needed. (The kavro tool's dropping
of a first line that starts with "begin-" is the tool's alone.) The manual
page kavro(3) states these rules in full.

Every function takes any bytes-like object (decoding takes an ASCII str
too), and releases the GIL while it converts a large input.
"""
from ._kavro import Decoder, Encoder, __version__, decode, decode_into, dump, encode, encode_into, kernel

__all__ = ["Decoder", "Encoder", "__version__", "decode", "decode_into", "dump", "encode", "encode_into", "kernel"]
