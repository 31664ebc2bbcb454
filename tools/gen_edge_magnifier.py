#!/usr/bin/env python3
"""Generates pipeline/EdgeMagnifier2xRules.inc, the 256 cases of the 2x edge
magnifier, from tools/edge_magnifier_rules.csv (columns pattern, out00, out01,
out10, out11: the top-left, top-right, bottom-left and bottom-right output
samples of each neighbourhood pattern).

Neighbours are numbered 1 2 3 / 4 5 6 / 7 8 9 row by row, 5 the centre.
A cell is a blend or "diff(a,b) ? X : Y" (X when neighbours a and b differ):
  W5 centre; B1(5;x) (3*w5+wx)/4; B2(5;x,y) (2*w5+wx+wy)/4;
  B6(5;x,y) (5*w5+2*wx+wy)/8; B7(5;x,y) (6*w5+wx+wy)/8;
  B9(5;x,y) (2*w5+3*wx+3*wy)/8; B10(5;x,y) (14*w5+wx+wy)/16.
The rounding lives in the C++ helpers the cases call.

Before writing, the rules are checked: every pattern exactly once, every
code known, the table unchanged under the eight rotations and mirrors of the
square (a slip in one row breaks that), and one row for every pattern whose
edge neighbours (2, 4, 6, 8) are all similar (the SIMD row relies on it).

Usage: tools/gen_edge_magnifier.py [--check]
  --check: exit 1 when the committed output differs from what would be made.
"""
import csv
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RULES = os.path.join(HERE, "edge_magnifier_rules.csv")
OUTPUT = os.path.join(HERE, "..", "pipeline", "EdgeMagnifier2xRules.inc")

# Offsets of the neighbours; bit k - 1 (k < 5) or k - 2 (k > 5) of the pattern.
OFFSET = {1: (-1, -1), 2: (0, -1), 3: (1, -1), 4: (-1, 0), 5: (0, 0),
          6: (1, 0), 7: (-1, 1), 8: (0, 1), 9: (1, 1)}
AT = {v: k for k, v in OFFSET.items()}
BIT = {1: 0, 2: 1, 3: 2, 4: 3, 6: 4, 7: 5, 8: 6, 9: 7}
CORNERS = {"00": (-1, -1), "01": (1, -1), "10": (-1, 1), "11": (1, 1)}
CORNER_AT = {v: k for k, v in CORNERS.items()}
ARGS = {"B1": 1, "B2": 2, "B6": 2, "B7": 2, "B9": 2, "B10": 2}
ORDERED = {"B6"}  # the first neighbour carries more weight

BLEND = re.compile(r"^(B\d+)\(5;(\d)(?:,(\d))?\)$")
COND = re.compile(r"^diff\((\d),(\d)\) \? (\S+) : (\S+)$")


def parse_blend(text):
    """('W5',) or (name, a[, b])."""
    if text == "W5":
        return ("W5",)
    m = BLEND.match(text)
    if not m or m.group(1) not in ARGS:
        raise ValueError("unknown blend " + repr(text))
    args = tuple(int(g) for g in m.groups()[1:] if g)
    if len(args) != ARGS[m.group(1)] or any(a == 5 or a not in OFFSET for a in args):
        raise ValueError("bad arguments in " + repr(text))
    return (m.group(1),) + args


def parse_cell(text):
    """(None, blend, blend) or ((a, b), blendIfDiffer, blendIfSimilar)."""
    text = text.strip()
    m = COND.match(text)
    if m:
        pair = (int(m.group(1)), int(m.group(2)))
        if 5 in pair or pair[0] == pair[1]:
            raise ValueError("bad test in " + repr(text))
        return (pair, parse_blend(m.group(3)), parse_blend(m.group(4)))
    b = parse_blend(text)
    return (None, b, b)


def load():
    rules = {}
    with open(RULES, newline="") as f:
        reader = csv.reader(f)
        if next(reader) != ["pattern", "out00", "out01", "out10", "out11"]:
            raise ValueError("unexpected header")
        for row in reader:
            p = int(row[0])
            if p in rules or not 0 <= p < 256 or len(row) != 5:
                raise ValueError("bad or repeated pattern %d" % p)
            rules[p] = {c: parse_cell(t) for c, t in zip(("00", "01", "10", "11"), row[1:])}
    if sorted(rules) != list(range(256)):
        raise ValueError("patterns missing")
    return rules


# ---- symmetry ----

def transforms():
    """The eight maps of the square, as functions on offsets."""
    out = []
    for swap in (False, True):
        for sx in (1, -1):
            for sy in (1, -1):
                def t(o, swap=swap, sx=sx, sy=sy):
                    x, y = (o[1], o[0]) if swap else o
                    return (x * sx, y * sy)
                out.append(t)
    return out


def map_blend(b, t):
    if b[0] == "W5":
        return b
    args = tuple(AT[t(OFFSET[a])] for a in b[1:])
    return (b[0],) + args


def canon_blend(b):
    if b[0] == "W5" or b[0] in ORDERED:
        return b
    return (b[0],) + tuple(sorted(b[1:]))


def canon_cell(cell):
    pair, x, y = cell
    if pair is None:
        return (None, canon_blend(x))
    return (tuple(sorted(pair)), canon_blend(x), canon_blend(y))


def map_pattern(p, t):
    q = 0
    for k, bit in BIT.items():
        if p >> bit & 1:
            q |= 1 << BIT[AT[t(OFFSET[k])]]
    return q


def check_symmetry(rules):
    errors = []
    for t in transforms():
        for p, row in rules.items():
            q = map_pattern(p, t)
            for c, (pair, x, y) in row.items():
                mapped = (None if pair is None else tuple(AT[t(OFFSET[a])] for a in pair),
                          map_blend(x, t), map_blend(y, t))
                c2 = CORNER_AT[t(CORNERS[c])]
                if canon_cell(mapped) != canon_cell(rules[q][c2]):
                    errors.append("pattern %d cell %s against pattern %d cell %s" % (p, c, q, c2))
    return sorted(set(errors))


# ---- output ----

def blend_expr(b):
    if b[0] == "W5":
        return "w5"
    return "%s(w5, %s)" % (b[0], ", ".join("w%d" % a for a in b[1:]))


def cell_expr(cell):
    pair, x, y = cell
    if pair is None:
        return blend_expr(x)
    return "Differ(w%d, w%d) ? %s : %s" % (pair[0], pair[1], blend_expr(x), blend_expr(y))


def generate(rules):
    bodies = {}
    for p in range(256):
        body = tuple(cell_expr(rules[p][c]) for c in ("00", "01", "10", "11"))
        bodies.setdefault(body, []).append(p)
    lines = ["// Generated by tools/gen_edge_magnifier.py from tools/edge_magnifier_rules.csv;",
             "// do not edit. The cases of the switch on the neighbourhood pattern: each",
             "// sets the top-left, top-right, bottom-left and bottom-right outputs."]
    for body, patterns in sorted(bodies.items(), key=lambda kv: kv[1][0]):
        labels = " ".join("case %d:" % p for p in patterns)
        lines.append(labels)
        for name, expr in zip(("o00", "o01", "o10", "o11"), body):
            lines.append("    %s = %s;" % (name, expr))
        lines.append("    break;")
    return "\n".join(lines) + "\n"


EDGE_BITS = 0x02 | 0x08 | 0x10 | 0x40
SHARED_ROW = {"00": ("B2", 4, 2), "01": ("B2", 2, 6), "10": ("B2", 8, 4), "11": ("B2", 6, 8)}


def check_shared_row(rules):
    """The SIMD row blends every sample whose edge neighbours are all similar
    with one row; the table must give them all that row."""
    errors = []
    for p, row in rules.items():
        if p & EDGE_BITS:
            continue
        for c, want in SHARED_ROW.items():
            if canon_cell(row[c]) != canon_cell((None, want, want)):
                errors.append("pattern %d cell %s" % (p, c))
    return errors


def main():
    rules = load()
    errors = check_symmetry(rules) + check_shared_row(rules)
    if errors:
        sys.stderr.write("rules not as the magnifier needs them:\n  " + "\n  ".join(errors) + "\n")
        return 1
    text = generate(rules)
    if "--check" in sys.argv[1:]:
        with open(OUTPUT) as f:
            if f.read() != text:
                sys.stderr.write(OUTPUT + " is out of date\n")
                return 1
        return 0
    with open(OUTPUT, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
