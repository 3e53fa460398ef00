#!/usr/bin/env python3
"""Drops the runs of zero bytes from a WebAssembly module's data segments.

A module that defines its memory starts with that memory all zero, so the
zeros of its data segments are bytes to download and copy for nothing. Each
active segment is cut at every run of at least --run zero bytes into
segments that start and end with a byte that is not zero; the memory that
the module starts with stays byte for byte the same. wasm-opt does this for
the other modules; this is for a module that the installed wasm-opt cannot
read.

    pack_data.py [--run N] IN.wasm OUT.wasm
"""
import argparse
import sys


def fail(message):
    sys.exit(f"pack_data.py: {message}")


def read_number(data, at, signed=False):
    """The LEB128 number at `at`, and where the next thing starts."""
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            if signed and byte & 0x40:
                value -= 1 << shift
            return value, at


def read_u32(data, at):
    return read_number(data, at)


def read_i32(data, at):
    return read_number(data, at, signed=True)


def u32(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def i32(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if (value == 0 and not byte & 0x40) or (value == -1 and byte & 0x40):
            out.append(byte)
            return bytes(out)
        out.append(byte | 0x80)


def sections(module):
    if module[:8] != b"\0asm\1\0\0\0":
        fail("not a WebAssembly module of version 1")
    at = 8
    while at < len(module):
        kind = module[at]
        size, start = read_u32(module, at + 1)
        yield kind, module[start : start + size]
        at = start + size


def imports_memory(body):
    count, at = read_u32(body, 0)
    for _ in range(count):
        for _ in range(2):  # module and field names
            length, at = read_u32(body, at)
            at += length
        kind = body[at]
        at += 1
        if kind == 0x02:
            return True
        if kind == 0x00:  # function: type index
            _, at = read_u32(body, at)
        elif kind == 0x01:  # table: element type, limits
            at += 1
            flags, at = read_u32(body, at)
            _, at = read_u32(body, at)
            if flags & 1:
                _, at = read_u32(body, at)
        elif kind == 0x03:  # global: value type, mutability
            at += 2
        else:
            fail(f"an import of unknown kind {kind}")
    return False


def pieces(data, run):
    """(offset, bytes) of the parts of `data` between runs of `run` zeros."""
    at = 0
    while True:
        while at < len(data) and data[at] == 0:
            at += 1
        if at == len(data):
            return
        end = at
        zeros = 0
        while end < len(data) and zeros < run:
            zeros = zeros + 1 if data[end] == 0 else 0
            end += 1
        piece = data[at:end].rstrip(b"\0")
        yield at, piece
        at += len(piece)


def pack(body, run):
    count, at = read_u32(body, 0)
    segments = []
    spans = []
    for _ in range(count):
        flags, at = read_u32(body, at)
        if flags != 0 or body[at] != 0x41:
            fail("a data segment that is not active at a constant offset of memory 0")
        offset, at = read_i32(body, at + 1)
        if body[at] != 0x0B:
            fail("a data segment's offset that is not one constant")
        length, at = read_u32(body, at + 1)
        data = body[at : at + length]
        at += length
        spans.append((offset, offset + length))
        segments += [(offset + start, piece) for start, piece in pieces(data, run)]
    # A later segment's zeros overwrite an earlier one's bytes: dropping them
    # would change the memory. A linker writes no such segments.
    spans.sort()
    if any(end > start for (_, end), (start, _) in zip(spans, spans[1:])):
        fail("data segments that overlap")
    out = bytearray(u32(len(segments)))
    for offset, piece in segments:
        out += b"\0\x41" + i32(offset) + b"\x0b" + u32(len(piece)) + piece
    return bytes(out), len(segments)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--run", type=int, default=16, help="the shortest run of zeros dropped")
    parser.add_argument("input")
    parser.add_argument("output")
    args = parser.parse_args()
    with open(args.input, "rb") as f:
        module = f.read()
    parts = list(sections(module))
    if any(kind == 0x02 and imports_memory(body) for kind, body in parts):
        fail("the module imports its memory, which need not start as zeros")
    out = bytearray(module[:8])
    count = None
    for kind, body in parts:
        if kind == 0x0B:
            body, count = pack(body, max(args.run, 1))
        out += bytes([kind]) + u32(len(body)) + body
    if count is not None and any(kind == 0x0C for kind, _ in parts):
        fail("the module counts its data segments (bulk memory), which packing would change")
    with open(args.output, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
