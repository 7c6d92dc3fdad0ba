"""Reads a written program back: the motion lines of a .tap program in order.

The reader understands the dialect that ``brenmil.tapwriter.TapWriter``
writes: a line holds words of a letter and a number, with or without blanks
between them ("G1X10Y20Z-3F1200", "G0 X5 Y5"); comments run in parentheses
or from ";" to the end of the line; X, Y and Z keep their last value where a
line leaves them out, and so does the motion code (G0, G1, G2, G3) for a line
of axis words only. Lines without an axis word (the preamble, "M3 S18000",
"M5", comments) are no moves.
"""

import dataclasses
import re

__all__ = ["Move", "Program", "parse_tap"]

_COMMENT = re.compile(r"\([^)]*\)?|;.*")
_WORD = re.compile(r"([A-Za-z])\s*([-+]?(?:\d+\.?\d*|\.\d+))")
_MOTION = {0, 1, 2, 3}


@dataclasses.dataclass
class Move:
    """One motion line: its code, where it ends and where it starts."""

    g: int              # 0 rapid, 1 feed, 2 and 3 arcs
    x: float | None     # end point; None while the program has not set the axis
    y: float | None
    z: float | None
    x0: float | None    # start point; None for a move that starts nowhere known
    y0: float | None    # (the first move of a program)
    line: int           # 1-based line number in the text


@dataclasses.dataclass
class Program:
    moves: list


def parse_tap(text):
    """The motion lines of a program, in program order."""
    moves = []
    g = None
    x = y = z = None
    for number, raw in enumerate(text.splitlines(), 1):
        words = _WORD.findall(_COMMENT.sub(" ", raw))
        axes = {}
        for letter, value in words:
            letter = letter.upper()
            if letter == "G":
                code = float(value)
                if code.is_integer() and int(code) in _MOTION:
                    g = int(code)
            elif letter in "XYZ":
                axes[letter] = float(value)
        if not axes or g is None:
            continue
        start = (x, y) if x is not None and y is not None else (None, None)
        x = axes.get("X", x)
        y = axes.get("Y", y)
        z = axes.get("Z", z)
        moves.append(Move(g, x, y, z, start[0], start[1], number))
    return Program(moves)
