#!/usr/bin/env python3
"""An independent model of the vector and rotation maths of the natives.

Every operation is done in doubles and rounded to float32 at once, in the
order the engine is meant to use, so the results are what float32 hardware
gives. sin, cos, asin, acos and atan2 come from Python's math module (double,
then rounded); the C library's float versions may differ by one ulp, so each
case also lists the trigonometric values it used, for the test to check.

Prints one line per case:
    NAME i:BITS,... o:BITS,...|none c:FN/ARG[/ARG]=RESULT;...
with every value as the eight hex digits of its 32-bit pattern (floats as
float32, ints as two's complement). The fixed cases come first, then
seeded random ones.
"""
import math
import random
import struct
import sys

K = None  # degree constant as float32, set below


def f(x):
    """x rounded to float32."""
    if math.isnan(x) or math.isinf(x):
        return x
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def fbits(x):
    return '%08x' % struct.unpack('<I', struct.pack('<f', x))[0]


def ibits(n):
    return '%08x' % (n & 0xffffffff)


def add(a, b): return f(a + b)
def sub(a, b): return f(a - b)
def mul(a, b): return f(a * b)


def div(a, b):
    if b == 0:
        if a == 0 or math.isnan(a):
            return math.nan
        neg = (math.copysign(1, a) < 0) != (math.copysign(1, b) < 0)
        return -math.inf if neg else math.inf
    return f(a / b)


def sqrt(a): return f(math.sqrt(a)) if a >= 0 else math.nan


K = f(0.017453292)

checks = []


def trig(name, *args):
    fn = {'sin': math.sin, 'cos': math.cos, 'asin': math.asin, 'acos': math.acos, 'atan2': math.atan2}[name]
    r = f(fn(*args))
    checks.append('%s/%s=%s' % (name, '/'.join(fbits(a) for a in args), fbits(r)))
    return r


def dot3(a, b): return add(add(mul(a[0], b[0]), mul(a[1], b[1])), mul(a[2], b[2]))
def length(v): return sqrt(dot3(v, v))


def cross(a, b):
    return [sub(mul(a[1], b[2]), mul(a[2], b[1])),
            sub(mul(a[2], b[0]), mul(a[0], b[2])),
            sub(mul(a[0], b[1]), mul(a[1], b[0]))]


def rows_of(m): return [m[0:3], m[3:6], m[6:9]]
def flat(rows): return [x for r in rows for x in r]


# --- rotations ---------------------------------------------------------------

def turn_row(r, axis, c, s):
    x, y, z = r
    if axis == 0:
        return [x, sub(mul(y, c), mul(z, s)), add(mul(y, s), mul(z, c))]
    if axis == 1:
        return [add(mul(x, c), mul(z, s)), y, add(mul(-x, s), mul(z, c))]
    return [sub(mul(x, c), mul(y, s)), add(mul(x, s), mul(y, c)), z]


def rotate_rows(m, axis, angle):
    c, s = trig('cos', angle), trig('sin', angle)
    return flat(turn_row(r, axis, c, s) for r in rows_of(m))


def rotate_rows_local(m, axis, angle):
    c, s = trig('cos', angle), trig('sin', angle)
    X, Y, Z = rows_of(m)

    def comb(ka, a, kb, b): return [add(mul(ka, a[i]), mul(kb, b[i])) for i in range(3)]
    if axis == 0:
        return flat([X, comb(c, Y, -s, Z), comb(s, Y, c, Z)])
    if axis == 1:
        return flat([comb(c, X, s, Z), Y, comb(-s, X, c, Z)])
    return flat([comb(c, X, -s, Y), comb(s, X, c, Y), Z])


def rotate_vector(v, axis, angle):
    c, s = trig('cos', angle), trig('sin', angle)
    return turn_row(v, axis, c, s)


def rows_from_direction(d, up):
    z = list(d)
    lz = length(z)
    if lz > 0:
        z = [div(c, lz) for c in z]
    dd = dot3(up, z)
    if -1 < dd < 1:
        y = [sub(up[i], mul(dd, z[i])) for i in range(3)]
    else:
        y = [mul(up[0], dd), 0.0, dd]
    ly = length(y)
    if ly > 0:
        y = [div(c, ly) for c in y]
    return flat([cross(y, z), y, z])


def point_z(d, parent):
    l = length(d)
    if l <= 0:
        return None
    z = [div(c, l) for c in d]
    h = [1.0, 0.0, 0.0] if abs(z[1]) > f(0.99) else [0.0, 1.0, 0.0]
    x = cross(h, z)
    lx = length(x)
    x = [div(c, lx) for c in x]
    y = cross(z, x)
    axes = [x, y, z]
    if parent is not None:
        p = rows_of(parent)
        axes = [[dot3(p[0], v), dot3(p[1], v), dot3(p[2], v)] for v in axes]
    return flat(axes)


def to_quat(m):
    t = add(add(m[0], m[4]), m[8])
    if t > 0:
        s = mul(2.0, sqrt(add(t, 1.0)))
        return [div(sub(m[5], m[7]), s), div(sub(m[6], m[2]), s), div(sub(m[1], m[3]), s), div(s, 4.0)]
    if m[0] > m[4] and m[0] > m[8]:
        s = mul(2.0, sqrt(sub(sub(add(1.0, m[0]), m[4]), m[8])))
        return [div(s, 4.0), div(add(m[1], m[3]), s), div(add(m[6], m[2]), s), div(sub(m[5], m[7]), s)]
    if m[4] > m[8]:
        s = mul(2.0, sqrt(sub(sub(add(1.0, m[4]), m[0]), m[8])))
        return [div(add(m[1], m[3]), s), div(s, 4.0), div(add(m[5], m[7]), s), div(sub(m[6], m[2]), s)]
    s = mul(2.0, sqrt(sub(sub(add(1.0, m[8]), m[0]), m[4])))
    return [div(add(m[6], m[2]), s), div(add(m[5], m[7]), s), div(s, 4.0), div(sub(m[1], m[3]), s)]


def slerp(a, b, t):
    q1, q2 = to_quat(a), to_quat(b)
    d = add(add(add(mul(q1[0], q2[0]), mul(q1[1], q2[1])), mul(q1[2], q2[2])), mul(q1[3], q2[3]))
    if d < 0:
        q2 = [-c for c in q2]
        d = -d
    if d > f(0.9995):
        q = [add(q1[i], mul(sub(q2[i], q1[i]), t)) for i in range(4)]
    else:
        th = trig('acos', d)
        st = trig('sin', th)
        k1 = trig('sin', mul(sub(1.0, t), th))
        k2 = trig('sin', mul(t, th))
        q = [add(div(mul(q1[i], k1), st), div(mul(q2[i], k2), st)) for i in range(4)]
    l = sqrt(add(add(add(mul(q[0], q[0]), mul(q[1], q[1])), mul(q[2], q[2])), mul(q[3], q[3])))
    if not l > 0:
        l = 1.0
    x, y, z, w = [div(c, l) for c in q]

    def two(a): return mul(2.0, a)
    return [sub(1.0, two(add(mul(y, y), mul(z, z)))), two(add(mul(x, y), mul(z, w))), two(sub(mul(x, z), mul(y, w))),
            two(sub(mul(x, y), mul(z, w))), sub(1.0, two(add(mul(x, x), mul(z, z)))), two(add(mul(y, z), mul(x, w))),
            two(add(mul(x, z), mul(y, w))), two(sub(mul(y, z), mul(x, w))), sub(1.0, two(add(mul(x, x), mul(y, y))))]


def multiply_rows(a, b):
    return [add(add(mul(a[3 * i], b[j]), mul(a[3 * i + 1], b[3 + j])), mul(a[3 * i + 2], b[6 + j]))
            for i in range(3) for j in range(3)]


def vector_times_rows(v, m):
    return [add(add(mul(v[0], m[j]), mul(v[1], m[3 + j])), mul(v[2], m[6 + j])) for j in range(3)]


def rows_times_vector(m, v):
    return [dot3(r, v) for r in rows_of(m)]


def turn_angles(d, limits):
    F = rows_from_direction(d, [0.0, 1.0, 0.0])
    if F[0] != 0 or F[1] != 0:
        m2 = min(max(F[2], -1.0), 1.0)
        ang = [trig('atan2', F[5], F[8]), trig('asin', -m2), trig('atan2', F[1], F[0])]
    else:
        ang = [trig('atan2', -F[3], -F[6]), f(1.5707963), 0.0]
    out = []
    for a, lim in zip(ang, limits):
        if a < f(-3.1415927):
            a = add(a, f(6.2831855))
        elif a > f(3.1415927):
            a = sub(a, f(6.2831855))
        if lim == 0:
            a = 0.0
        elif abs(a) > lim:
            a = -lim if a < 0 else lim
        out.append(a)
    return out


def rotate_to(m, target, n):
    return list(target) if n < 1.5 else slerp(m, target, div(1.0, n))


def move_local(t, m, a):
    d = vector_times_rows(a, m)
    return [add(t[i], d[i]) for i in range(3)]


def move_along_row(t, m, axis, d):
    return [add(t[i], mul(d, m[3 * axis + i])) for i in range(3)]


def rows_angle_deg(m, axis):
    if axis == 0:
        return div(trig('atan2', -m[7], m[8]), K)
    if axis == 1:
        return div(trig('atan2', -m[2], m[0]), K)
    return div(trig('atan2', m[1], m[0]), K)


# --- vectors and scalars -------------------------------------------------------

def reflect_vector(v, n):
    l = length(v)
    if l == 0:
        return None
    u = [div(c, l) for c in v]
    d = dot3(u, n)
    e = add(d, d)
    return [mul(sub(u[i], mul(e, n[i])), l) for i in range(3)]


def reflect_rows(m, n):
    r0 = m[0:3]
    t = [sub(mul(n[1], r0[2]), mul(n[2], r0[1])), sub(mul(n[2], r0[0]), mul(n[0], r0[2])),
         sub(mul(n[0], r0[1]), mul(n[1], r0[0]))]
    lt = length(t)
    if lt > 0:
        t = [div(c, lt) for c in t]
    s = [sub(mul(n[1], t[2]), mul(n[2], t[1])), sub(mul(n[2], t[0]), mul(n[0], t[2])),
         sub(mul(n[0], t[1]), mul(n[1], t[0]))]
    out = []
    for r in rows_of(m):
        a = add(add(mul(s[0], r[0]), mul(s[1], r[1])), mul(s[2], r[2]))
        b = add(add(mul(r[0], t[0]), mul(t[1], r[1])), mul(r[2], t[2]))
        c = -add(add(mul(r[0], n[0]), mul(r[1], n[1])), mul(r[2], n[2]))
        out += [add(add(mul(s[0], a), mul(b, t[0])), mul(n[0], c)),
                add(add(mul(s[1], a), mul(t[1], b)), mul(n[1], c)),
                add(add(mul(a, s[2]), mul(b, t[2])), mul(c, n[2]))]
    return out


def normalize(v):
    l = length(v)
    return [div(c, l) for c in v] if l > 0 else None


def set_length(v, s):
    l = length(v)
    return [mul(div(c, l), s) for c in v] if l > 0 else None


def raise_to_power(a, b):
    try:
        p = math.pow(float(a), float(b))
    except (ZeroDivisionError, ValueError):
        p = math.inf if a == 0 else math.nan
    except OverflowError:
        p = math.inf
    if -2147483649.0 < p < 2147483648.0:
        return int(p)
    return -2147483648


def slide_to(a, b, t):
    if t >= 1:
        return b
    if t <= 0:
        return a
    return add(a, mul(sub(b, a), t))


def slide_towards(t, target, n):
    if n <= 1.5:
        return list(target)
    return [sub(t[i], div(sub(t[i], target[i]), n)) for i in range(3)]


# --- cases ---------------------------------------------------------------------

def emit(name, ins, out, ints=False):
    enc = ibits if ints else fbits
    o = 'none' if out is None else ','.join(enc(x) for x in out)
    sys.stdout.write('%s i:%s o:%s c:%s\n' % (name, ','.join(enc(x) for x in ins), o, ';'.join(checks)))
    checks.clear()


rng = random.Random(20261217)


def rf(lo=-10.0, hi=10.0): return f(rng.uniform(lo, hi))
def rv(lo=-10.0, hi=10.0): return [rf(lo, hi) for _ in range(3)]
def rm(lo=-2.0, hi=2.0): return [rf(lo, hi) for _ in range(9)]


def rrot():
    """A random rotation, rounded to float32 (not exactly orthonormal)."""
    q = [rng.gauss(0, 1) for _ in range(4)]
    n = math.sqrt(sum(c * c for c in q))
    x, y, z, w = [c / n for c in q]
    return [f(v) for v in [1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
                           2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                           2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)]]


I = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]
N = 300

# rotations
for axis, angle in [(0, f(math.pi / 2)), (1, f(0.5)), (2, f(-1.25)), (5, f(0.75)), (0, 0.0), (2, f(3.5))]:
    emit('rotate_rows', I + [axis, angle], rotate_rows(I, axis, angle))
    emit('rotate_rows_local', I + [axis, angle], rotate_rows_local(I, axis, angle))
for _ in range(N):
    m, axis, angle = rm(), rng.choice([0, 1, 2, 7]), rf(-7, 7)
    emit('rotate_rows', m + [axis, angle], rotate_rows(m, axis, angle))
    m, axis, angle = rm(), rng.choice([0, 1, 2, 7]), rf(-7, 7)
    emit('rotate_rows_local', m + [axis, angle], rotate_rows_local(m, axis, angle))
    v, axis, angle = rv(), rng.choice([0, 1, 2]), rf(-400, 400)
    deg = mul(angle, K)
    emit('rotate_vector', v + [axis, deg], rotate_vector(v, axis, deg))

for d, up in [([0.0, 5.0, 0.0], [0.0, 1.0, 0.0]), ([0.0, 0.0, 0.0], [0.0, 1.0, 0.0]), ([0.0, -2.0, 0.0], [0.0, 1.0, 0.0]),
              ([1.0, 0.0, 0.0], [0.0, 1.0, 0.0]), ([3.0, 4.0, 0.0], [0.0, 0.0, 2.0])]:
    emit('rows_from_direction', d + up, rows_from_direction(d, up))
for _ in range(N):
    d, up = rv(), rv() if rng.random() < 0.5 else [0.0, 1.0, 0.0]
    emit('rows_from_direction', d + up, rows_from_direction(d, up))

for d in [[0.0, 1.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 3.0], [1.0, 0.0, 0.0], [0.0, -7.0, 0.0], [0.1, 20.0, 0.1]]:
    emit('point_z', d + [0.0] * 9 + [0], point_z(d, None))
for _ in range(N):
    d = rv()
    if rng.random() < 0.5:
        emit('point_z', d + [0.0] * 9 + [0], point_z(d, None))
    else:
        p = rrot()
        emit('point_z', d + p + [1], point_z(d, p))

for m in [I, [-1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0], [1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, -1.0],
          [-1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, -1.0]]:
    emit('to_quat', m, to_quat(m))
for _ in range(N):
    m = rrot()
    emit('to_quat', m, to_quat(m))

quarter = rotate_rows(I, 2, f(math.pi / 2))
checks.clear()
for a, b, t in [(I, I, 0.5), (I, quarter, 0.0), (I, quarter, 1.0), (I, quarter, f(2.0 / 3.0)), (I, quarter, 2.0),
                (quarter, quarter, f(0.3))]:
    emit('slerp', a + b + [t], slerp(a, b, t))
for _ in range(N):
    a, b, t = rrot(), rrot(), rf(-0.5, 1.5)
    emit('slerp', a + b + [t], slerp(a, b, t))
    n = rf(0.5, 8)
    emit('rotate_to', a + b + [n], rotate_to(a, b, n))

for _ in range(N):
    a, b = rm(), rm()
    emit('multiply_rows', a + b, multiply_rows(a, b))
    v, m = rv(), rm()
    emit('vector_times_rows', v + m, vector_times_rows(v, m))
    v, m = rv(-100, 100), rrot()
    emit('rows_times_vector', m + v, rows_times_vector(m, v))
    t, m, a = rv(-100, 100), rrot(), rv()
    emit('move_local', t + m + a, move_local(t, m, a))
    t, m, axis, d = rv(-100, 100), rrot(), rng.choice([0, 1, 2]), rf()
    emit('move_along_row', t + m + [axis, d], move_along_row(t, m, axis, d))

for d, lim in [([1.0, 0.0, 1.0], [0.0, 10.0, 0.0]), ([0.0, 1.0, 0.0], [4.0, 4.0, 4.0]), ([0.0, -1.0, 0.0], [4.0, 4.0, 4.0]),
               ([0.0, 0.0, -1.0], [4.0, 4.0, 4.0]), ([-1.0, 1.0, -1.0], [0.1, 0.2, 0.3])]:
    emit('turn_angles', d + lim, turn_angles(d, lim))
for _ in range(N):
    d = rv()
    lim = [rng.choice([0.0, rf(0, 0.5), rf(0, 4), 10.0]) for _ in range(3)]
    emit('turn_angles', d + lim, turn_angles(d, lim))

for _ in range(N):
    m, axis = rrot() if rng.random() < 0.5 else rm(), rng.choice([0, 1, 2])
    emit('rows_angle_deg', m + [axis], [rows_angle_deg(m, axis)])
    a = rf(-720, 720)
    emit('sin_deg', [a], [trig('sin', mul(a, K))])
    emit('cos_deg', [a], [trig('cos', mul(a, K))])
    y, x = rf(), rf()
    emit('atan2_deg', [y, x], [div(trig('atan2', y, x), K)])
for y, x in [(0.0, 1.0), (-0.0, 1.0), (0.0, -1.0), (1.0, 0.0)]:
    emit('atan2_deg', [y, x], [div(trig('atan2', y, x), K)])

# vectors and scalars
for v in [[3.0, 4.0, 0.0], [0.0, 0.0, 0.0], [1.0, 2.0, 3.0], [-0.0, 0.0, -0.0]]:
    emit('length', v, [length(v)])
    emit('normalize', v, normalize(v))
    emit('set_length', v + [10.0], set_length(v, 10.0))
for v, n in [([1.0, -1.0, 0.0], [0.0, 1.0, 0.0]), ([1.0, -1.0, 0.0], [0.0, 2.0, 0.0]), ([0.0, 0.0, 0.0], [0.0, 1.0, 0.0]),
             ([2.0, 3.0, 4.0], [0.0, 0.0, 0.0])]:
    emit('reflect_vector', v + n, reflect_vector(v, n))
for m, n in [(I, [0.0, 1.0, 0.0]), (I, [1.0, 0.0, 0.0]), (I, [0.0, 0.0, 2.0]), (I, [0.0, 0.0, 0.0])]:
    emit('reflect_rows', m + n, reflect_rows(m, n))
for _ in range(N):
    v, w, s = rv(), rv(), rf()
    emit('length', v, [length(v)])
    emit('normalize', v, normalize(v))
    emit('set_length', v + [s], set_length(v, s))
    emit('reflect_vector', v + w, reflect_vector(v, w))
    m = rrot() if rng.random() < 0.5 else rm()
    emit('reflect_rows', m + w, reflect_rows(m, w))
    emit('reverse', v, [-c for c in v])
    emit('scale', v + [s], [mul(c, s) for c in v])
    emit('multiply', v + w, [mul(v[i], w[i]) for i in range(3)])
    emit('divide', v + [s], [div(c, s) for c in v] if s != 0 else None)
    emit('add', v + w, [add(v[i], w[i]) for i in range(3)])
    emit('add_scalar', v + [s], [add(c, s) for c in v])
    emit('subtract', v + w, [sub(v[i], w[i]) for i in range(3)])
    t = rf(-2, 3)
    emit('smooth_fast_to_stop', [t], [sub(1.0, mul(sub(1.0, t), sub(1.0, t)))])
    emit('smooth_stop_to_fast', [t], [mul(t, t)])
    a, b = rf(-1000, 1000), rf(-1000, 1000)
    emit('difference_between', [a, b], [abs(sub(a, b))])
    emit('slide_to', [a, b, t], [slide_to(a, b, t)])
    n = rng.choice([1.0, 1.5, rf(0, 10)])
    emit('slide_towards', v + w + [n], slide_towards(v, w, n))
for a, b in [(2, 10), (2, 31), (-2, 31), (2, -1), (0, -1), (0, 0), (-1, -3), (3, 19), (3, 20), (-3, 20), (7, 40)]:
    emit('raise_to_power', [a, b], [raise_to_power(a, b)], ints=True)
for _ in range(N):
    a, b = rng.randint(-60, 60), rng.randint(-6, 40)
    emit('raise_to_power', [a, b], [raise_to_power(a, b)], ints=True)
