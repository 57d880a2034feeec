#!/usr/bin/env python3
"""Derives the minimax polynomials of the vectorised exp and log (lib/bristo/Vec2dMath.h).

Both are fits of an even function g(r) written as g = z P(z), z = r^2, with the largest
absolute error minimised by the Remez exchange algorithm (the error vanishes at z = 0).

exp: for |r| <= ln2 / 2, r coth(r / 2) = 2 + z P(z), so with c = r - z P(z)
     e^r = 1 - ((r c) / (c - 2) - r); P has degree 4.
log: for m = 1 + f in [sqrt(1/2), sqrt(2)), s = f / (2 + f), z = s^2,
     log(1 + f) = 2 atanh(s) = 2s + s z P(z), i.e. z P(z) = 2 atanh(s) / s - 2; P has degree 6.

Usage: python3 scripts/derive_exp_log_coefficients.py  (needs mpmath, runs about a minute)
"""

import mpmath as mp

mp.mp.dps = 50


def exp_target(z):
    r = mp.sqrt(z)
    return r / mp.tanh(r / 2) - 2


def log_target(z):
    s = mp.sqrt(z)
    return 2 * mp.atanh(s) / s - 2


def error(g, c, z):
    return z * mp.polyval(c[::-1], z) - g(z)


def remez(g, n, b, iterations=20):
    """Coefficients c[0..n] of P minimising max |z P(z) - g(z)| over (0, b]."""
    m = n + 2
    ref = [b * (1 - mp.cos(mp.pi * (i + mp.mpf(0.5)) / m)) / 2 for i in range(m)]
    grid = [b * mp.mpf(i) / 3000 for i in range(1, 3001)]
    for _ in range(iterations):
        # z P(z) - g(z) = (-1)^i E at every reference point.
        A = mp.matrix(m, m)
        y = mp.matrix(m, 1)
        for i, z in enumerate(ref):
            for j in range(n + 1):
                A[i, j] = z ** (j + 1)
            A[i, n + 1] = (-1) ** i
            y[i] = g(z)
        sol = mp.lu_solve(A, y)
        c = [sol[j] for j in range(n + 1)]
        # New reference: the largest error between consecutive sign changes.
        values = [error(g, c, z) for z in grid]
        extrema = []
        start = 0
        for i in range(1, len(grid) + 1):
            if i == len(grid) or mp.sign(values[i]) != mp.sign(values[start]):
                k = max(range(start, i), key=lambda j: abs(values[j]))
                extrema.append(grid[k])
                start = i
        while len(extrema) > m:
            if abs(error(g, c, extrema[0])) < abs(error(g, c, extrema[-1])):
                extrema.pop(0)
            else:
                extrema.pop()
        if len(extrema) < m:
            break
        ref = extrema
    return c, max(abs(v) for v in values)


def report(name, g, n, b):
    c, e = remez(g, n, b)
    print(f"{name}: degree {n} on z in [0, {mp.nstr(b, 8)}]")
    for k, ck in enumerate(c):
        print(f"  P{k} = {float(ck)!r}")
    rounded = [mp.mpf(float(ck)) for ck in c]
    worst = max(abs(error(g, rounded, b * mp.mpf(i) / 10000)) for i in range(1, 10001))
    print(f"  max |error| = 2^{mp.nstr(mp.log(e, 2), 5)}, with double coefficients 2^{mp.nstr(mp.log(worst, 2), 5)}")


report("exp", exp_target, 4, (mp.log(2) / 2) ** 2)
report("log", log_target, 6, ((mp.sqrt(2) - 1) / (mp.sqrt(2) + 1)) ** 2)
