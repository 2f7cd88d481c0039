#!/usr/bin/env python3
"""Where the sample arena's floor corners land on a 1024 x 768 screenshot taken
with TARNEK_EYE=ex,ey,ez,tx,ty,tz: a camera at the eye looking at the target
with y up, a vertical scale of 2.144507 (the fixed eye's lens), written from
the look-at and perspective definitions alone. Prints one line per corner:
x y, in pixels from the picture's top left."""
import math
import sys

eye = [float(v) for v in sys.argv[1].split(',')]
target, eye = eye[3:], eye[:3]
width, height, scale = 1024.0, 768.0, 2.144507
corners = [(-1000, 0, -1000), (1000, 0, -1000), (1000, 0, 1000), (-1000, 0, 1000)]


def sub(a, b): return [a[i] - b[i] for i in range(3)]
def dot(a, b): return sum(a[i] * b[i] for i in range(3))
def cross(a, b): return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
def unit(a): return [v / math.sqrt(dot(a, a)) for v in a]


forward = unit(sub(target, eye))
right = unit(cross(forward, [0, 1, 0]))
up = cross(right, forward)
for c in corners:
    d = sub(c, eye)
    x, y, depth = dot(d, right), dot(d, up), dot(d, forward)
    nx = scale / (width / height) * x / depth
    ny = scale * y / depth
    print(f"{(nx + 1) / 2 * width:.1f} {(1 - ny) / 2 * height:.1f}")
