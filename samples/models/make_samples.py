#!/usr/bin/env python3
"""Writes the model-mode samples: a textured globe (OBJ + MTL + painted PNG) and a torus
without texture coordinates. Pure Python; run from the repository root."""
import math, struct, zlib, os

OUT = "samples/models"

def png(path, w, h, rows):
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    def chunk(t, d):
        c = struct.pack(">I", len(d)) + t + d
        return c + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
    # 200 DPI: 7874 dots per metre
    data += chunk(b"pHYs", struct.pack(">IIB", 7874, 7874, 1))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)

def globe_texture(w, h):
    # Gray bands from the north pole (dark) to the south pole (light), with eight dark meridian
    # stripes and a white equator ring, so both orientation and seams show.
    rows = []
    for y in range(h):
        lat = y / (h - 1)
        row = []
        for x in range(w):
            lon = x / w
            g = 40 + 180 * lat
            if abs((lon * 8) % 1 - 0.5) < 0.04:
                g = 20
            if abs(lat - 0.5) < 0.015:
                g = 255
            row.append(int(g))
        rows.append(row)
    return rows

def globe_obj(radius, slices, stacks):
    lines = ["# Velmora sample: a globe of 40 mm diameter with its own texture coordinates",
             "mtllib globe.mtl", "o globe"]
    for j in range(stacks + 1):
        th = math.pi * j / stacks
        for i in range(slices + 1):
            ph = 2 * math.pi * i / slices
            lines.append("v %.4f %.4f %.4f" % (radius * math.sin(th) * math.cos(ph),
                                               radius * math.sin(th) * math.sin(ph),
                                               radius * math.cos(th)))
    for j in range(stacks + 1):
        for i in range(slices + 1):
            lines.append("vt %.6f %.6f" % (i / slices, 1 - j / stacks))
    lines.append("usemtl globe")
    n = slices + 1
    for j in range(stacks):
        for i in range(slices):
            a = j * n + i + 1
            b = a + 1
            c = a + n
            d = c + 1
            if j != 0:
                lines.append("f %d/%d %d/%d %d/%d" % (a, a, c, c, b, b))
            if j != stacks - 1:
                lines.append("f %d/%d %d/%d %d/%d" % (b, b, c, c, d, d))
    return "\n".join(lines) + "\n"

def torus_obj(R, r, nu, nv):
    lines = ["# Velmora sample: a torus without texture coordinates (unwrap it first)", "o torus"]
    for i in range(nu):
        u = 2 * math.pi * i / nu
        for j in range(nv):
            v = 2 * math.pi * j / nv
            lines.append("v %.4f %.4f %.4f" % ((R + r * math.cos(v)) * math.cos(u),
                                               (R + r * math.cos(v)) * math.sin(u), r * math.sin(v)))
    for i in range(nu):
        for j in range(nv):
            a = i * nv + j + 1
            b = ((i + 1) % nu) * nv + j + 1
            c = ((i + 1) % nu) * nv + (j + 1) % nv + 1
            d = i * nv + (j + 1) % nv + 1
            lines.append("f %d %d %d" % (a, b, c))
            lines.append("f %d %d %d" % (a, c, d))
    return "\n".join(lines) + "\n"

os.makedirs(OUT, exist_ok=True)
open(os.path.join(OUT, "globe.obj"), "w").write(globe_obj(20.0, 48, 24))
open(os.path.join(OUT, "globe.mtl"), "w").write(
    "# Velmora sample material\nnewmtl globe\nKd 1 1 1\nd 1\nmap_Kd globe.png\n")
png(os.path.join(OUT, "globe.png"), 512, 256, globe_texture(512, 256))
open(os.path.join(OUT, "torus.obj"), "w").write(torus_obj(20.0, 8.0, 48, 24))
