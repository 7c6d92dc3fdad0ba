"""Automatic tab positions with many tabs asked for: 10**5 on a 4 m square
ring (1000 x 1000 mm, entry in the middle of a side), and the largest count
accepted, 10**6. The greedy choice and the probe tests used to scan every
candidate for every tab: 13 s for the first case."""

import time

from brenmil import toolpath as tp

RING = [(500.0, 0.0), (1000.0, 0.0), (1000.0, 1000.0), (0.0, 1000.0), (0.0, 0.0), (500.0, 0.0)]


def main():
    for count in (10**5, 10**6):
        st = tp.CutSettings(tab_count=count, tab_spacing=0.0)
        best, tabs = None, None
        for _ in range(3):
            t0 = time.perf_counter()
            tabs = tp.tab_positions(RING, st)
            t = time.perf_counter() - t0
            best = t if best is None else min(best, t)
        print(f"   tab_count {count:>8}: {best * 1e3:8.1f} ms  ({len(tabs)} tabs fit)")
