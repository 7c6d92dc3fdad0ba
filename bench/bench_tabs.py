"""Automatic tab positions with many tabs asked for: 10**5 on a 4 m square
ring (1000 x 1000 mm, entry in the middle of a side; 13 s when the greedy
choice and the probe tests scanned every candidate for every tab) and the
largest count accepted, 10**6; then a long ring of 20,000 random points where
every tab asked for fits, so the greedy choice runs to the end."""

import random

from brenmil import toolpath as tp
from shapes import best_of

SQUARE = [(500.0, 0.0), (1000.0, 0.0), (1000.0, 1000.0), (0.0, 1000.0), (0.0, 0.0), (500.0, 0.0)]


def main():
    rnd = random.Random(1)
    scatter = [(rnd.uniform(0, 3000), rnd.uniform(0, 3000)) for _ in range(20000)]
    scatter.append(scatter[0])
    for name, ring, count in [("4 m square", SQUARE, 10**5), ("4 m square", SQUARE, 10**6),
                              ("random ring", scatter, 10**5)]:
        st = tp.CutSettings(tab_count=count, tab_spacing=0.0)
        t, tabs = best_of(3, lambda: tp.tab_positions(ring, st))
        print(f"   {name:12} tab_count {count:>8}: {t * 1e3:8.1f} ms  ({len(tabs)} tabs fit)")
