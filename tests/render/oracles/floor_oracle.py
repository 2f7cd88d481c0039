#!/usr/bin/env python3
"""The arena's fighting-surface queries, for comparison with the renderer.

Reads a table on standard input and answers each query line on standard
output, in the same order:

    tri x0 y0 z0 x1 y1 z1 x2 y2 z2     a floor triangle (y up)
    height x z top                      -> "height H" (-1e30 for no floor)
    segment fx fy fz tx ty tz           -> "segment none" or "segment X Y Z"

Heights: the barycentric weights of (x, z) in each triangle's x-z shadow,
edges and corners included, triangles whose shadow has no area skipped; the
highest interpolated y not above top wins. Segments: the ray-triangle test
of Moller and Trumbore along the unnormalised direction, so that the hit
parameter is the fraction of the segment; hits at the start (t <= 0) and at
or past the end (t >= 1) do not count; the nearest remaining hit wins.
"""
import sys

NO_FLOOR = -1e30
EPS = 1e-9


def height(tris, x, z, top):
    best = NO_FLOOR
    for (p0, p1, p2) in tris:
        x0, y0, z0 = p0
        x1, y1, z1 = p1
        x2, y2, z2 = p2
        det = (z0 - z2) * (x2 - x1) + (z1 - z2) * (x0 - x2)
        if abs(det) < EPS:
            continue
        a = ((z1 - z2) * (x - x2) + (x2 - x1) * (z - z2)) / det
        b = ((z2 - z0) * (x - x2) + (x0 - x2) * (z - z2)) / det
        c = 1.0 - a - b
        if a < 0 or b < 0 or c < 0:
            continue
        y = a * y0 + b * y1 + c * y2
        if y <= top and y > best:
            best = y
    return best


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def segment(tris, frm, to):
    d = sub(to, frm)
    best = None
    for (p0, p1, p2) in tris:
        e1 = sub(p1, p0)
        e2 = sub(p2, p0)
        h = cross(d, e2)
        det = dot(e1, h)
        if abs(det) < EPS:
            continue
        s = sub(frm, p0)
        u = dot(s, h) / det
        if u < 0 or u > 1:
            continue
        q = cross(s, e1)
        v = dot(d, q) / det
        if v < 0 or u + v > 1:
            continue
        t = dot(e2, q) / det
        if t <= 0 or t >= 1:
            continue
        if best is None or t < best:
            best = t
    if best is None:
        return None
    return tuple(frm[i] + best * d[i] for i in range(3))


def main():
    tris = []
    out = []
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        kind, values = words[0], [float(w) for w in words[1:]]
        if kind == "tri":
            tris.append((tuple(values[0:3]), tuple(values[3:6]), tuple(values[6:9])))
        elif kind == "height":
            out.append("height %.6f" % height(tris, *values))
        elif kind == "segment":
            p = segment(tris, tuple(values[0:3]), tuple(values[3:6]))
            out.append("segment none" if p is None else "segment %.6f %.6f %.6f" % p)
        else:
            raise SystemExit("unknown line: " + line)
    print("\n".join(out))


main()
