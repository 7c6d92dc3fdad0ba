"""The cutting order: nearest neighbour and 2-opt, cut-outs to parts, the
part order, contours that wait for the contours inside them, manual cut
numbers, and the nearest ready contour."""

import inspect
import random

import pytest
from shapely.geometry import Point, Polygon, box

import order_reference as ref
from brenmil import config as C
from brenmil import toolpath as tp


def same_objects(got, want):
    """Equal lists of the very same objects, pairs compared item by item."""
    assert len(got) == len(want)
    for g, w in zip(got, want):
        if isinstance(w, tuple):
            assert type(g) is tuple and len(g) == 2
            assert g[0] is w[0]
            if w[1] is None:
                assert g[1] is None
            else:
                assert type(g[1]) is list and len(g[1]) == len(w[1])
                assert all(a is b for a, b in zip(g[1], w[1]))
        else:
            assert g is w


class Item:
    """A thing to visit, known only through the key."""

    def __init__(self, x, y):
        self.xy = (x, y)

    def __repr__(self):
        return f"Item{self.xy}"


def counting_key():
    calls = []

    def key(item):
        calls.append(item)
        return item.xy

    return key, calls


def items(*pts):
    return [Item(*p) for p in pts]


# -- nn_order, path_through -----------------------------------------------------------


def test_nn_order_takes_the_first_of_equally_near_items():
    its = items((1, 0), (0, 1), (2, 0))
    key, calls = counting_key()
    got = tp.nn_order(its, key, (0, 0))
    same_objects(got, [its[0], its[2], its[1]])
    assert calls == its  # once per item, in input order


def test_nn_order_takes_items_at_one_point_one_after_another():
    its = items((5, 5), (1, 1), (5, 5), (1, 1))
    same_objects(tp.nn_order(its, lambda i: i.xy, (0, 0)), [its[1], its[3], its[0], its[2]])


@pytest.mark.parametrize("fn", [lambda k: tp.nn_order([], k, None), lambda k: tp.path_through((), k, None, None)])
def test_empty_lists_never_call_the_key(fn):
    key, calls = counting_key()
    assert fn(key) == []
    assert calls == []


def test_path_through_reverses_the_run_that_shortens_the_path():
    its = items((1, 0), (1, 2), (3, 1))
    key, calls = counting_key()
    same_objects(tp.path_through(its, key, (0, 0), (0, 2)), [its[0], its[2], its[1]])
    assert len(calls) <= 2 * len(its)


def test_path_through_keeps_the_greedy_order_of_two_items():
    its = items((-1, 0), (2, 0))
    same_objects(tp.path_through(its, lambda i: i.xy, (0, 0), (-10, 0)), its)


def test_path_through_moves_the_first_item_away_from_the_front():
    # Greedy from (0, 0) takes (1, 0) first; the path to the end at (10, 0)
    # is shorter when it starts with the far-left item.
    its = items((1, 0), (-3, 0), (5, 0))
    got = tp.path_through(its, lambda i: i.xy, (0, 0), (10, 0))
    assert [i.xy for i in got] == [i.xy for i in ref.path_through(its, lambda i: i.xy, (0, 0), (10, 0))]
    assert got[0] is its[1]


def test_path_through_makes_no_reversal_of_a_millionth_or_less():
    # Reversing the last two items gains exactly 1e-6 mm at most: kept.
    its = items((1, 0), (2, 0), (2, 1e-6))
    key = lambda i: i.xy  # noqa: E731
    want = tp.nn_order(its, key, (0, 0))
    assert tp.path_through(its, key, (0, 0), (2, 1e-6)) == want


@pytest.mark.parametrize("n, improved", [(300, True), (301, False)])
def test_path_through_improves_at_most_300_items(n, improved):
    rnd = random.Random(n)
    its = items(*[(rnd.uniform(0, 1000), rnd.uniform(0, 1000)) for _ in range(n)])
    key = lambda i: i.xy  # noqa: E731
    got = tp.path_through(its, key, (0, 0), (1000, 1000))
    greedy = tp.nn_order(its, key, (0, 0))
    assert (got != greedy) == improved
    if improved:
        same_objects(got, ref.path_through(its, key, (0, 0), (1000, 1000)))


def test_travel_orders_agree_with_the_plain_statement():
    rnd = random.Random(7)
    for case in range(300):
        n = rnd.randint(0, 12)
        # Small integer grids make many equal distances.
        its = items(*[(rnd.randint(0, 6), rnd.randint(0, 6)) for _ in range(n)])
        key = lambda i: i.xy  # noqa: E731
        start, end = (rnd.randint(0, 6), rnd.randint(0, 6)), (rnd.randint(0, 6), rnd.randint(0, 6))
        same_objects(tp.nn_order(its, key, start), ref.nn_order(its, key, start))
        same_objects(tp.path_through(its, key, start, end), ref.path_through(its, key, start, end))


def test_key_errors_pass_through():
    def key(item):
        raise KeyError("no point")

    with pytest.raises(KeyError, match="no point"):
        tp.nn_order([1], key, (0, 0))


def test_center_as_key_gives_the_centers():
    polys = [box(10, 0, 12, 2), box(0, 0, 2, 2), box(5, 0, 7, 2)]
    same_objects(tp.nn_order(polys, tp._center, (0, 0)), [polys[1], polys[2], polys[0]])


# -- _center -------------------------------------------------------------------------

L_SHAPE = Polygon([(0, 0), (10, 0), (10, 1), (1, 1), (1, 10), (0, 10)])
# A U whose centroid (4, 1) lies on the edge at the bottom of its gap.
U_SHAPE = Polygon([(0, 0), (8, 0), (8, 3), (7, 3), (7, 1), (1, 1), (1, 3), (0, 3)])


def test_center_of_a_rectangle_is_its_centre():
    assert tp._center(box(2, 4, 6, 10)) == (4.0, 7.0)


@pytest.mark.parametrize("poly", [L_SHAPE, U_SHAPE], ids=["L", "centroid on the edge"])
def test_center_outside_the_material_is_a_point_inside(poly):
    assert not poly.contains(poly.centroid)
    got = tp._center(poly)
    assert got == poly.representative_point().coords[0]
    assert poly.contains(Point(got))


def test_center_of_an_empty_polygon_is_refused():
    with pytest.raises(ValueError, match="пустого контура"):
        tp._center(Polygon())


# -- assign_holes --------------------------------------------------------------------


def test_assign_holes_without_outlines_keeps_every_cut_out_loose():
    inner = [box(0, 0, 1, 1), Polygon(), box(5, 5, 6, 6)]
    parts, nest, loose = tp.assign_holes([], inner)
    assert parts == [] and nest == []
    same_objects(loose, inner)
    assert loose is not inner


def test_assign_holes_without_cut_outs_still_counts_nesting():
    outer = [box(0, 0, 100, 100), box(10, 10, 20, 20)]
    parts, nest, loose = tp.assign_holes(outer, [])
    same_objects(parts, [(outer[0], []), (outer[1], [])])
    assert parts[0][1] is not parts[1][1]
    assert nest == [0, 1] and loose == []


def test_nested_parts_take_their_own_cut_outs():
    # C holds a cut-out in which B lies; B holds one in which A lies.
    C_ = box(0, 0, 100, 100)
    c_hole = box(10, 10, 90, 90)
    B = box(20, 20, 80, 80)
    b_hole = box(30, 30, 70, 70)
    A = box(40, 40, 60, 60)
    a_hole = box(45, 45, 50, 50)
    inner = [a_hole, b_hole, c_hole]
    parts, nest, loose = tp.assign_holes([C_, B, A], inner)
    same_objects(parts, [(C_, [c_hole]), (B, [b_hole]), (A, [a_hole])])
    assert nest == [0, 1, 2] and loose == []


@pytest.mark.parametrize(
    "outer, hole, owner",
    [
        ([box(0, 0, 10, 10), box(0, 0, 10, 10)], box(1, 1, 2, 2), 0),  # equal areas: the earlier
        ([box(0, 0, 10, 10), box(0, 0, 20, 20)], box(0, 0, 10, 10), 1),  # identical: the next larger
        ([box(0, 0, 10, 10)], box(0, 0, 10, 10), None),  # identical and nothing larger
        ([box(0, 0, 10, 10)], box(5, 5, 10, 8), 0),  # along the edge
        ([box(0, 0, 10, 10)], box(5, 5, 10.0005, 8), 0),  # across it by less than 0.001
        ([box(0, 0, 10, 10)], box(5, 5, 10.002, 8), None),  # across it by more
        ([box(0, 0, 10, 10), box(0, 0, 30, 30)], box(5, 5, 10.002, 8), 1),  # a larger part holds it
        ([box(0, 0, 10, 10), box(10, 0, 20, 10)], box(8, 4, 12, 6), None),  # spans two parts
    ],
)
def test_a_cut_out_goes_to_the_smallest_larger_part_around_it(outer, hole, owner):
    parts, nest, loose = tp.assign_holes(outer, [hole])
    for i, (o, holes) in enumerate(parts):
        assert o is outer[i]
        assert [h is hole for h in holes] == ([True] if i == owner else [])
    same_objects(loose, [] if owner is not None else [hole])


def test_identical_outlines_do_not_nest():
    assert tp.assign_holes([box(0, 0, 5, 5), box(0, 0, 5, 5)], [])[1] == [0, 0]


def test_empty_cut_outs_are_loose_in_their_place():
    inner = [box(50, 50, 51, 51), Polygon(), box(1, 1, 2, 2), box(60, 60, 61, 61)]
    parts, nest, loose = tp.assign_holes([box(0, 0, 10, 10)], inner)
    same_objects(parts, [(parts[0][0], [inner[2]])])
    same_objects(loose, [inner[0], inner[1], inner[3]])


# -- order_parts ---------------------------------------------------------------------


def square_at(cx, cy, side):
    return box(cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2)


S = square_at(10, 0, 2)  # size 2 mm
L = square_at(0, 8, 20)  # size 20 mm


@pytest.mark.parametrize(
    "mode, k, first",
    [("balanced", 0.5, "S"), ("nearest", 0.5, "L"), ("balanced", 0, "L"), ("balanced", -0.5, "L")],
)
def test_balanced_weighs_size_against_travel(mode, k, first):
    parts = [(S, []), (L, [])]
    got = tp.order_parts(parts, [0, 0], (0, 0), mode, k)
    want = [parts[0], parts[1]] if first == "S" else [parts[1], parts[0]]
    same_objects(got, want)
    assert all(g is w for g, w in zip(got, want))  # the input pairs themselves


@pytest.mark.parametrize("mode", ["balanced", "nearest", "small_first"])
def test_deeper_parts_always_come_first(monkeypatch, mode):
    monkeypatch.setattr(C, "PART_AREA_BUCKET", 100.0)
    big = (box(-1000, -1000, 1000, 1000), [box(500, 500, 600, 600)])
    inside = (box(510, 510, 520, 520), [])
    near = (box(0, 0, 1, 1), [])
    got = tp.order_parts([big, near, inside], [0, 0, 1], (0, 0), mode)
    assert got[0][0] is inside[0]


def test_small_first_groups_by_rounded_size_class(monkeypatch):
    monkeypatch.setattr(C, "PART_AREA_BUCKET", 100.0)
    # Areas 350, 250 and 150 mm²: classes 4, 2 and 2 (halves to even).
    big = (box(0, 0, 35, 10), [])
    far = (box(100, 0, 125, 10), [box(101, 1, 102, 2)])
    near = (box(0, 20, 15, 30), [])
    parts = [big, far, near]
    got = tp.order_parts(parts, [0, 0, 0], (100, 0), "small_first")
    assert [p[0] for p in got] == [far[0], near[0], big[0]]
    for g, w in zip(got, [far, near, big]):
        assert g is not w and g[0] is w[0] and g[1] is w[1]  # new pairs, same lists
    same_objects(got, ref.order_parts(parts, [0, 0, 0], (100, 0), "small_first"))


@pytest.mark.parametrize("mode", ["small_first", "", "Balanced", "nearest "])
def test_any_other_mode_is_small_first(monkeypatch, mode):
    monkeypatch.setattr(C, "PART_AREA_BUCKET", 100.0)
    parts = [(square_at(0, 10, 20), []), (square_at(0, 30, 2), [])]
    got = tp.order_parts(parts, [0, 0], (0, 0), mode)
    assert got[0][0] is parts[1][0]


def test_order_parts_of_nothing_reads_no_configuration(monkeypatch):
    monkeypatch.delattr(C, "PART_AREA_BUCKET")
    assert tp.order_parts([], [], (0, 0), "small_first") == []


def test_order_parts_default_weight_was_read_at_load(monkeypatch):
    parts = [(S, []), (L, [])]
    want = tp.order_parts(parts, [0, 0], (0, 0), "balanced", C.ORDER_SIZE_K)
    monkeypatch.setattr(C, "ORDER_SIZE_K", -100.0)
    assert tp.order_parts(parts, [0, 0], (0, 0)) == want


def test_equal_values_keep_the_order_of_parts():
    a, b = (square_at(5, 0, 2), []), (square_at(-5, 0, 2), [])
    for mode in ("balanced", "nearest"):
        same_objects(tp.order_parts([a, b], [0, 0], (0, 0), mode), [a, b])
        same_objects(tp.order_parts([b, a], [0, 0], (0, 0), mode), [b, a])


# -- _profile_dependencies, ordered_contours, _inside_first --------------------------


class Numbers:
    """A host mapping of manual numbers that allows only a membership test
    and a lookup with a default."""

    def __init__(self, pairs):
        self._d = dict(pairs)

    def __contains__(self, key):
        return key in self._d

    def get(self, key, default):
        return self._d.get(key, default)


def test_a_contour_waits_for_every_smaller_one_inside_it():
    A, B, Cc = box(0, 0, 30, 30), box(5, 5, 25, 25), box(10, 10, 20, 20)
    assert tp._profile_dependencies([A, B, Cc], [0, 1, 2]) == ([2, 1, 0], [[], [0], [0, 1]])
    assert tp._profile_dependencies([A, B, Cc], []) == ([0, 0, 0], [[], [], []])


@pytest.mark.parametrize("inner, waits", [(box(20, 2, 30.0005, 8), 1), (box(20, 2, 30.002, 8), 0)])
def test_the_growth_of_a_thousandth(inner, waits):
    assert tp._profile_dependencies([box(0, 0, 30, 10), inner], [0])[0] == [waits, 0]


def test_single_contours_keep_their_order():
    A, B = box(0, 0, 1, 1), box(5, 5, 6, 6)
    events = [(A, None), (B, None)]
    got = tp.ordered_contours(events, {})
    same_objects(got, events)
    assert got[0] is not events[0]
    assert tp.ordered_contours([], Numbers({})) == []


def test_a_numbered_cut_out_leaves_its_part():
    A = box(200, 0, 210, 10)
    P = box(0, 0, 100, 100)
    c1, c2, c3 = box(10, 10, 20, 20), box(30, 30, 40, 40), box(50, 50, 60, 60)
    holes = [c1, c2, c3]
    events = [(A, None), (P, holes)]
    got = tp.ordered_contours(events, Numbers({c2: 1}))
    same_objects(got, [(c2, None), (A, None), (P, [c1, c3])])
    assert got[2][1] is not holes and holes == [c1, c2, c3]


def test_a_part_whose_cut_outs_are_all_numbered_stays_a_part():
    P, h1, h2 = box(0, 0, 100, 100), box(10, 10, 20, 20), box(30, 30, 40, 40)
    got = tp.ordered_contours([(P, [h1, h2])], {h1: 2, h2: 1})
    same_objects(got, [(h2, None), (h1, None), (P, [])])


def test_a_numbered_part_waits_for_the_part_inside_it():
    P, H, Q = box(0, 0, 100, 100), box(10, 10, 90, 90), box(20, 20, 80, 80)
    got = tp.ordered_contours([(P, [H]), (Q, [])], Numbers({P: 1}))
    same_objects(got, [(Q, []), (P, [H])])


@pytest.mark.parametrize("releases", [True, False])
def test_cut_outs_inside_a_numbered_cut_out(releases):
    P, H, K = box(0, 0, 100, 100), box(10, 10, 90, 90), box(20, 20, 30, 30)
    got = tp.ordered_contours([(P, [H, K])], Numbers({H: 1}), releases=releases)
    same_objects(got, [(K, None), (H, None), (P, [])] if releases else [(H, None), (P, [K])])


@pytest.mark.parametrize("releases", [1, 0])
def test_loose_contours_wait_only_for_a_through_cut(releases):
    A, B = box(0, 0, 10, 10), box(2, 2, 4, 4)
    got = tp.ordered_contours([(A, None), (B, None)], {}, releases=releases)
    same_objects(got, [(B, None), (A, None)] if releases else [(A, None), (B, None)])


def test_equal_numbers_keep_their_places_and_numbers_go_first():
    A, B, Cc = box(0, 0, 1, 1), box(5, 0, 6, 1), box(10, 0, 11, 1)
    got = tp.ordered_contours([(A, None), (B, None), (Cc, None)], Numbers({Cc: 3, B: 3}))
    same_objects(got, [(B, None), (Cc, None), (A, None)])


def test_identical_contours_never_wait_for_each_other():
    A, A2 = box(0, 0, 10, 10), box(0, 0, 10, 10)
    same_objects(tp.ordered_contours([(A, None), (A2, None)], {}, releases=True), [(A, None), (A2, None)])


def test_releases_is_keyword_only():
    with pytest.raises(TypeError):
        tp.ordered_contours([], {}, True)


def test_an_event_must_be_a_pair():
    with pytest.raises(ValueError):
        tp.ordered_contours([(box(0, 0, 1, 1), None, None)], {})


def test_inside_first():
    A, B, Cc = box(0, 0, 10, 10), box(20, 0, 30, 10), box(2, 2, 4, 4)
    for route in ([], [A]):
        assert tp._inside_first(route) is route
    same_objects(tp._inside_first([A, B, Cc]), [B, Cc, A])
    same_objects(tp._inside_first([A, Cc, B]), [Cc, A, B])
    route = (A, B)
    got = tp._inside_first(route)
    assert type(got) is list
    same_objects(got, [A, B])


# -- nearby_profile_events -------------------------------------------------------------


def test_nearby_events_of_nothing():
    assert tp.nearby_profile_events([], [], {}, None) == []


def test_a_part_with_two_cut_outs():
    P, h_far, h_near = box(0, 0, 100, 100), box(80, 80, 90, 90), box(10, 10, 20, 20)
    got = tp.nearby_profile_events([P], [h_far, h_near], {}, (0, 0))
    same_objects(got, [(h_near, None), (h_far, None), (P, [])])


def test_a_part_in_a_loose_cut_out_comes_before_it():
    O = box(-50, -50, 150, 150)  # the sheet's outer cut-out, no part around it
    P, h = box(0, 0, 100, 100), box(10, 10, 20, 20)
    got = tp.nearby_profile_events([P], [O, h], {}, (0, 0))
    same_objects(got, [(h, None), (P, []), (O, None)])


def test_numbers_then_distance_from_the_last_contour():
    a, b, c, d = box(0, 0, 1, 1), box(50, 0, 51, 1), box(100, 0, 101, 1), box(52, 0, 53, 1)
    got = tp.nearby_profile_events([], [a, b, c, d], Numbers({c: 1, a: 2}), (49, 0))
    same_objects(got, [(c, None), (a, None), (b, None), (d, None)])


def test_a_numbered_outline_waits_for_its_cut_outs():
    # Its cut-out has no preference: the nearer part goes first; the
    # numbered outline comes right after its cut-out.
    P, h = box(0, 0, 10, 10), box(4, 4, 6, 6)
    other = box(20, 0, 30, 10)
    got = tp.nearby_profile_events([other, P], [h], {P: 1}, (100, 0))
    same_objects(got, [(other, []), (h, None), (P, [])])


def test_at_equal_distance_the_cut_out_comes_before_the_outline():
    outline, cut_out, cut_out2 = box(-6, -1, -4, 1), box(4, -1, 6, 1), box(-1, 4, 1, 6)
    got = tp.nearby_profile_events([outline], [cut_out, cut_out2], {}, (0, 0))
    same_objects(got[:1], [(cut_out, None)])
    got = tp.nearby_profile_events([outline], [cut_out2, cut_out], {}, (0, 0))
    same_objects(got[:1], [(cut_out2, None)])
    got = tp.nearby_profile_events([outline], [], {}, (0, 0))
    same_objects(got, [(outline, [])])


def test_an_empty_contour_has_no_place_in_the_nearest_order():
    with pytest.raises(ValueError, match="пустого контура"):
        tp.nearby_profile_events([box(0, 0, 1, 1)], [Polygon()], {}, (0, 0))


# -- Against the plain statement, on random sheets -----------------------------------


def random_sheet(rnd, n_parts):
    """Parts on a coarse grid (equal distances and areas happen), some
    lying in a cut-out of another part, with two to five cut-outs each."""
    outer, inner = [], []
    for i in range(n_parts):
        x, y = (i % 4) * 60.0, (i // 4) * 60.0
        w = rnd.choice([20.0, 30.0, 40.0])
        outer.append(box(x, y, x + w, y + w))
        if rnd.random() < 0.3:  # an opening with a small part inside
            inner.append(box(x + 2, y + 2, x + 12, y + 12))
            outer.append(box(x + 4, y + 4, x + 8, y + 8))
            inner.append(box(x + 5, y + 5, x + 6, y + 6))
        for _ in range(rnd.randint(2, 5)):
            cx, cy = x + rnd.choice([14, 16, 18]), y + rnd.choice([14.0, 16.0, 18.0])
            s = rnd.choice([1.0, 2.0])
            inner.append(box(cx, cy, cx + s, cy + s))
    inner.append(box(-5, -5, 1000, 1000))  # sometimes surrounds everything
    rnd.shuffle(outer)
    rnd.shuffle(inner)
    return outer, inner


@pytest.mark.parametrize("seed", range(6))
def test_orders_agree_with_the_plain_statement(monkeypatch, seed):
    monkeypatch.setattr(C, "PART_AREA_BUCKET", 500.0)
    rnd = random.Random(seed)
    outer, inner = random_sheet(rnd, rnd.randint(1, 12))
    start = (rnd.choice([0.0, 30.0]), 0.0)
    prio = {c: rnd.choice([1, 2, 2.5]) for c in rnd.sample(outer + inner, len(outer + inner) // 4)}

    got = tp.assign_holes(outer, inner)
    want = ref.assign_holes(outer, inner)
    same_objects(got[0], want[0])
    assert got[1] == want[1]
    same_objects(got[2], want[2])
    parts, nest, loose = want

    for mode, k in (("balanced", 0.5), ("balanced", 3.0), ("nearest", 0.5), ("small_first", 0.5)):
        same_objects(tp.order_parts(parts, nest, start, mode, k), ref.order_parts(parts, nest, start, mode, k))

    events = [(h, None) for h in loose] + parts
    for numbers in ({}, prio):
        for releases in (False, True):
            same_objects(
                tp.ordered_contours(events, numbers, releases=releases),
                ref.ordered_contours(events, numbers, releases=releases),
            )
        same_objects(
            tp.nearby_profile_events(outer, inner, numbers, start),
            ref.nearby_profile_events(outer, inner, numbers, start),
        )
    same_objects(tp._inside_first(inner), ref.inside_first(inner))
    for _, holes in parts:
        same_objects(tp.path_through(holes, tp._center, start, (0, 0)), ref.path_through(holes, ref.center, start, (0, 0)))


def test_signatures():
    want = {
        "nn_order": "(items, key, start)",
        "path_through": "(items, key, start, end)",
        "_center": "(P)",
        "assign_holes": "(outer, inner)",
        "order_parts": f"(parts, nest, start, mode='balanced', k={C.ORDER_SIZE_K!r})",
        "_profile_dependencies": "(contours, parents)",
        "ordered_contours": "(events, priorities, *, releases=False)",
        "_inside_first": "(route)",
        "nearby_profile_events": "(outer, inner, priorities, start)",
    }
    assert {name: str(inspect.signature(getattr(tp, name))) for name in want} == want


@pytest.mark.parametrize("seed", range(3))
def test_nearest_ready_order_of_many_small_contours(seed):
    # Hundreds of ready contours on a coarse grid: many equal distances, and
    # far more candidates than a plain scan would take.
    rnd = random.Random(seed)
    inner = [box(x, y, x + 1, y + 1) for x, y in {(rnd.randint(0, 40) * 3, rnd.randint(0, 20) * 3) for _ in range(400)}]
    rnd.shuffle(inner)
    outer = [box(-1, -1, 125, 65)] if seed else []
    numbers = {h: rnd.choice([1, 2]) for h in inner[:: 7]} if seed == 2 else {}
    start = (rnd.uniform(-50, 150), 30.0)
    same_objects(tp.nearby_profile_events(outer, inner, numbers, start),
                 ref.nearby_profile_events(outer, inner, numbers, start))
