#!/usr/bin/env python3
"""Derives the three colour and photometric tables in config/ from the CIE 1931
2-degree colour-matching functions that Debian's colord-data package installs.

    scripts/make_colour_tables.py [--cmf FILE] [--out DIR]
    scripts/make_colour_tables.py [--cmf FILE] --check DIR

Files written (comma separated, no header row, one row per line, LF):

  "1931 col observer.csv"     wavelength nm, x-bar, y-bar, z-bar
                              (the CMF samples as published, 5 nm)
  "luminous efficiency.csv"   wavelength nm, V(lambda)
                              (y-bar is the photopic luminous efficiency)
  "color standard result.csv" wavelength nm, (x - xw)/(y - yw), (y - yw)/(x - xw)
                              for the spectral locus from 380 to 780 nm in 1 nm
                              steps, against the white point xw = yw = 0.3333
                              that the spectrum worker uses

The colour-standard rows between the 5 nm samples come from a natural cubic
spline through each colour-matching function: the same curve the program's
resampler (GSL's natural cubic spline) lays through the observer table, so a
monochromatic line on a spectrometer's grid lands on the locus of this table.

--check regenerates the tables in memory and compares them byte for byte with
the files in DIR; it exits with status 1 and names the files that differ.
Python 3 standard library only; every number is computed with + - * / only,
so the output is the same on every machine.
"""

import argparse
import os
import sys

DEFAULT_CMF = "/usr/share/colord/cmf/CIE1931-2deg-XYZ.cmf"
WHITE_X = 0.3333
WHITE_Y = 0.3333
LOCUS_FIRST_NM = 380
LOCUS_LAST_NM = 780

OBSERVER_FILE = "1931 col observer.csv"
LUMINOUS_FILE = "luminous efficiency.csv"
STANDARD_FILE = "color standard result.csv"


def read_cmf(path):
    """Returns (wavelengths, [xbar, ybar, zbar]) from a colord CMF file."""
    with open(path, encoding="utf-8") as f:
        lines = [line.strip() for line in f]
    header = {}
    fmt, data = None, []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line == "BEGIN_DATA_FORMAT":
            fmt = lines[i + 1].split()
            i += 2
            continue
        if line == "BEGIN_DATA":
            i += 1
            while i < len(lines) and lines[i] != "END_DATA":
                if lines[i]:
                    data.append([float(v) for v in lines[i].split()])
                i += 1
            continue
        parts = line.split(None, 1)
        if len(parts) == 2:
            header[parts[0]] = parts[1].strip('"')
        i += 1
    if fmt is None or len(data) != 3:
        raise ValueError("%s: expected a data format and three data sets" % path)
    wavelengths = []
    for name in fmt:
        if not name.startswith("SPEC_"):
            raise ValueError("%s: unexpected field %r" % (path, name))
        wavelengths.append(float(name[5:]))
    for row in data:
        if len(row) != len(wavelengths):
            raise ValueError("%s: a data set has %d values for %d wavelengths"
                             % (path, len(row), len(wavelengths)))
    for a, b in zip(wavelengths, wavelengths[1:]):
        if not b > a:
            raise ValueError("%s: wavelengths are not increasing" % path)
    if "SPECTRAL_BANDS" in header and int(header["SPECTRAL_BANDS"]) != len(wavelengths):
        raise ValueError("%s: SPECTRAL_BANDS does not match the data" % path)
    return wavelengths, data


def natural_spline(xs, ys):
    """Second derivatives of the natural cubic spline through (xs, ys)."""
    n = len(xs)
    m = [0.0] * n
    if n < 3:
        return m
    # Tridiagonal system for the inner second derivatives (Thomas algorithm).
    c_prime = [0.0] * n
    d_prime = [0.0] * n
    for i in range(1, n - 1):
        h0 = xs[i] - xs[i - 1]
        h1 = xs[i + 1] - xs[i]
        a = h0
        b = 2.0 * (h0 + h1)
        c = h1
        d = 6.0 * ((ys[i + 1] - ys[i]) / h1 - (ys[i] - ys[i - 1]) / h0)
        denom = b - a * c_prime[i - 1]
        c_prime[i] = c / denom
        d_prime[i] = (d - a * d_prime[i - 1]) / denom
    for i in range(n - 2, 0, -1):
        m[i] = d_prime[i] - c_prime[i] * m[i + 1]
    return m


def spline_eval(xs, ys, m, x):
    lo, hi = 0, len(xs) - 1
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if xs[mid] > x:
            hi = mid
        else:
            lo = mid
    h = xs[hi] - xs[lo]
    a = (xs[hi] - x) / h
    b = (x - xs[lo]) / h
    return (a * ys[lo] + b * ys[hi]
            + ((a * a * a - a) * m[lo] + (b * b * b - b) * m[hi]) * (h * h) / 6.0)


def fmt(v):
    if v == int(v) and abs(v) < 1e15:
        return str(int(v))
    return repr(v)


def make_tables(cmf_path):
    wavelengths, (xbar, ybar, zbar) = read_cmf(cmf_path)
    observer = "".join("%s,%s,%s,%s\n" % (fmt(w), fmt(x), fmt(y), fmt(z))
                       for w, x, y, z in zip(wavelengths, xbar, ybar, zbar))
    luminous = "".join("%s,%s\n" % (fmt(w), fmt(y)) for w, y in zip(wavelengths, ybar))

    if not (wavelengths[0] <= LOCUS_FIRST_NM and wavelengths[-1] >= LOCUS_LAST_NM):
        raise ValueError("%s does not cover %d..%d nm" % (cmf_path, LOCUS_FIRST_NM, LOCUS_LAST_NM))
    splines = [(ys, natural_spline(wavelengths, ys)) for ys in (xbar, ybar, zbar)]
    rows = []
    for nm in range(LOCUS_FIRST_NM, LOCUS_LAST_NM + 1):
        X, Y, Z = (spline_eval(wavelengths, ys, m, float(nm)) for ys, m in splines)
        total = X + Y + Z
        if not total > 0.0:
            continue
        dx = X / total - WHITE_X
        dy = Y / total - WHITE_Y
        if abs(dx) <= 1e-12 or abs(dy) <= 1e-12:
            continue  # a slope through the white point itself has no value
        rows.append("%d,%s,%s\n" % (nm, repr(dx / dy), repr(dy / dx)))
    standard = "".join(rows)
    return {OBSERVER_FILE: observer, LUMINOUS_FILE: luminous, STANDARD_FILE: standard}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cmf", default=DEFAULT_CMF, help="colour-matching function file")
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--out", help="folder to write the tables into (default: config/)")
    group.add_argument("--check", help="folder whose tables must equal the generated ones")
    args = parser.parse_args(argv)

    try:
        tables = make_tables(args.cmf)
    except (OSError, ValueError) as e:
        print("make_colour_tables: %s" % e, file=sys.stderr)
        return 2

    if args.check:
        stale = []
        for name, text in sorted(tables.items()):
            path = os.path.join(args.check, name)
            try:
                with open(path, "rb") as f:
                    current = f.read()
            except OSError:
                current = None
            if current != text.encode("ascii"):
                stale.append(name)
        for name in stale:
            print("make_colour_tables: %s differs from the generated table" % name, file=sys.stderr)
        return 1 if stale else 0

    out = args.out or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "config")
    os.makedirs(out, exist_ok=True)
    for name, text in sorted(tables.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(text.encode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
