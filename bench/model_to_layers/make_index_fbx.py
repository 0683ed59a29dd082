#!/usr/bin/env python3
"""Writes a small binary FBX whose one mesh repeats a triangle TRIANGLES times, its
PolygonVertexIndex a zlib array: a file of kilobytes that makes a model of gigabytes.

    bench/model_to_layers/make_index_fbx.py OUT.fbx TRIANGLES
"""
import struct
import sys
import zlib


def prop(code, value):
    if code == 'I':
        return b'I' + struct.pack('<i', value)
    if code == 'L':
        return b'L' + struct.pack('<q', value)
    if code == 'S':
        return b'S' + struct.pack('<I', len(value)) + value
    raise ValueError(code)


def array(code, raw, count):
    packed = zlib.compress(raw, 9)
    return code + struct.pack('<III', count, 1, len(packed)) + packed


def node(offset, name, props, children=()):
    """A 7.4 node record at file offset `offset`; children are functions of their offset."""
    head = 13 + len(name)
    body = b''.join(props)
    out = b''
    start = offset + head + len(body)
    for child in children:
        piece = child(start + len(out))
        out += piece
    if children:
        out += b'\0' * 13
    end = offset + head + len(body) + len(out)
    return struct.pack('<IIIB', end, len(props), len(body), len(name)) + name + body + out


def main():
    path, triangles = sys.argv[1], int(sys.argv[2])
    vertices = struct.pack('<9d', 0, 0, 0, 1, 0, 0, 0, 1, 0)
    one = struct.pack('<3i', 0, 1, -3)
    # Compressed piece by piece: the array itself never needs to be whole in memory here.
    comp = zlib.compressobj(9)
    chunk = one * 65536
    packed = b''.join(comp.compress(chunk) for _ in range(triangles // 65536))
    packed += comp.compress(one * (triangles % 65536)) + comp.flush()
    index = b'i' + struct.pack('<III', 3 * triangles, 1, len(packed)) + packed

    top = [
        lambda o: node(o, b'FBXHeaderExtension', [], [lambda o: node(o, b'FBXVersion', [prop('I', 7400)])]),
        lambda o: node(o, b'Objects', [], [
            lambda o: node(o, b'Geometry', [prop('L', 1), prop('S', b'Geom\0\1Geometry'), prop('S', b'Mesh')], [
                lambda o: node(o, b'Vertices', [array(b'd', vertices, 9)]),
                lambda o: node(o, b'PolygonVertexIndex', [index]),
            ]),
            lambda o: node(o, b'Model', [prop('L', 2), prop('S', b'Tri\0\1Model'), prop('S', b'Mesh')], [
                lambda o: node(o, b'Version', [prop('I', 232)]),
            ]),
        ]),
        lambda o: node(o, b'Connections', [], [
            lambda o: node(o, b'C', [prop('S', b'OO'), prop('L', 1), prop('L', 2)]),
            lambda o: node(o, b'C', [prop('S', b'OO'), prop('L', 2), prop('L', 0)]),
        ]),
    ]
    out = b'Kaydara FBX Binary  \0\x1a\0' + struct.pack('<I', 7400)
    for make in top:
        out += make(len(out))
    out += b'\0' * 13
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
