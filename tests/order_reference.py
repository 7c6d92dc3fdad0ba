"""A plain Python statement of the cutting order, held against the module on
random sheets: the module must give the same order, to the same objects."""

import heapq
import math

from shapely import STRtree
from shapely.geometry import box

from brenmil import config as C


def nn_order(items, key, start):
    rest = [(it, key(it)) for it in items]
    pos, out = start, []
    while rest:
        best = min(range(len(rest)), key=lambda i: math.dist(pos, rest[i][1]))
        it, pos = rest.pop(best)
        out.append(it)
    return out


def path_through(items, key, start, end):
    seq = nn_order(items, key, start)
    n = len(seq)
    if n < 3 or n > 300:
        return seq
    pts = [key(it) for it in seq]

    def d(i, j):
        p = start if i < 0 else end if i >= n else pts[i]
        q = start if j < 0 else end if j >= n else pts[j]
        return math.dist(p, q)

    order = list(range(n))
    improved = True
    while improved:
        improved = False
        for i in range(n - 1):
            for j in range(i + 1, n):
                a = order[i - 1] if i > 0 else -1
                b, c = order[i], order[j]
                e = order[j + 1] if j + 1 < n else n
                if d(a, c) + d(b, e) < d(a, b) + d(c, e) - 0.000001:
                    order[i : j + 1] = order[i : j + 1][::-1]
                    improved = True
    return [seq[k] for k in order]


def center(P):
    c = P.centroid
    if P.contains(c):
        return (c.x, c.y)
    r = P.representative_point()
    return (r.x, r.y)


def assign_holes(outer, inner):
    parts = [(o, []) for o in outer]
    if not outer:
        return parts, [], list(inner)
    tree = STRtree(outer)
    area = [o.area for o in outer]
    loose = []
    for h in inner:
        if h.is_empty:
            loose.append(h)
            continue
        x0, y0, x1, y1 = h.bounds
        cand = sorted(tree.query(box(x0 - 0.001, y0 - 0.001, x1 + 0.001, y1 + 0.001)), key=lambda i: (area[i], i))
        for i in cand:
            if area[i] > h.area and (outer[i].contains(h) or outer[i].buffer(0.001).contains(h)):
                parts[i][1].append(h)
                break
        else:
            loose.append(h)
    nest = [sum(1 for j in tree.query(o) if area[j] > area[i] and outer[j].contains(o)) for i, o in enumerate(outer)]
    return parts, nest, loose


def order_parts(parts, nest, start, mode="balanced", k=0.5):
    out, pos = [], start
    if mode in ("balanced", "nearest"):
        w = k if mode == "balanced" else 0.0
        for depth in sorted(set(nest), reverse=True):
            rest = [(p, center(p[0]), w * math.sqrt(p[0].area)) for p, n in zip(parts, nest) if n == depth]
            while rest:
                best = min(range(len(rest)), key=lambda i: math.dist(pos, rest[i][1]) + rest[i][2])
                p, pos, _ = rest.pop(best)
                out.append(p)
        return out
    groups = {}
    for (P, holes), n in zip(parts, nest):
        groups.setdefault((-n, round(P.area / C.PART_AREA_BUCKET)), []).append((P, holes))
    for key in sorted(groups):
        seq = nn_order(groups[key], lambda p: center(p[0]), pos)
        out += seq
        pos = center(seq[-1][0])
    return out


def profile_dependencies(contours, parents):
    tree = STRtree(contours)
    area = [c.area for c in contours]
    remaining = [0] * len(contours)
    followers = [[] for _ in contours]
    for i in parents:
        for j in tree.query(contours[i].buffer(0.001), predicate="contains"):
            if area[j] < area[i]:
                remaining[i] += 1
                followers[j].append(i)
    return remaining, followers


def ordered_contours(events, priorities, *, releases=False):
    expanded = []
    for contour, holes in events:
        if holes is None:
            expanded.append((contour, None))
            continue
        marked = [h for h in holes if h in priorities]
        grouped = []
        for h in holes:
            if h in priorities or (releases and any(m.contains(h) for m in marked)):
                expanded.append((h, None))
            else:
                grouped.append(h)
        expanded.append((contour, grouped))
    parents = [i for i, (c, holes) in enumerate(expanded) if releases or holes is not None]
    remaining, followers = profile_dependencies([c for c, _ in expanded], parents)
    ready = [(priorities.get(expanded[i][0], math.inf), i) for i in range(len(expanded)) if remaining[i] == 0]
    heapq.heapify(ready)
    out = []
    while ready:
        _, i = heapq.heappop(ready)
        out.append(expanded[i])
        for j in followers[i]:
            remaining[j] -= 1
            if remaining[j] == 0:
                heapq.heappush(ready, (priorities.get(expanded[j][0], math.inf), j))
    return out


def inside_first(route):
    if len(route) < 2:
        return route
    return [c for c, _ in ordered_contours([(h, None) for h in route], {}, releases=True)]


def nearby_profile_events(outer, inner, priorities, start):
    contours = list(inner) + list(outer)
    remaining, followers = profile_dependencies(contours, range(len(contours)))
    ready = {k for k in range(len(contours)) if remaining[k] == 0}
    centers = [center(c) for c in contours]
    pos, events = start, []
    while ready:
        k = min(ready, key=lambda k: (priorities.get(contours[k], math.inf), math.dist(pos, centers[k]), k))
        ready.remove(k)
        events.append((contours[k], None if k < len(inner) else []))
        pos = centers[k]
        for j in followers[k]:
            remaining[j] -= 1
            if remaining[j] == 0:
                ready.add(j)
    return events
