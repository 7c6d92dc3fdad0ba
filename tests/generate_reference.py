"""A plain, slow transcription of the generation driver in Python, written for
the tests only: `generate` must give the same program, messages, counters,
log, entry points, tab zones and tab targets as this one.

It states the driver's own rules (the stages and their order, the ordering
branches, the planning of one contour, the messages, counters, log records
and plan entries, the writing of the plan) and calls the module's own tested
services for the rest: offsets, entry points, tabs, orders, framing, checks
and the uncached cut loop. One method per stage or step, in the order the
driver runs them, so that a new rule has one obvious place.

`generate_reference(sheet, job, optimize_profiles=False, loop=None)` returns
a record with the fields of `Result` (its `writer` a fresh `TapWriter`) and
writes the sheet's `tabs` and `tab_targets`, as `generate` does. `loop` is
the contour cut loop to write with: the module's planner without its cache
by default, or the plain one of `loop_reference`.
"""

import dataclasses
import math
import re
import types

from shapely.geometry import LineString, Point, Polygon, box

from brenmil import config as C
from brenmil import toolpath as tp
from brenmil.tapwriter import TapWriter, num

EMPTY = "резать нечего: программа пустая"
SCREW_HEAD = "(1 Отверстия под саморезы)"
USER_HEAD = "(Выборки, гравировка, сверление: до сквозного реза)"
PARTS_HEAD = "(2 Детали от мелких к крупным: пазы, ручки, отверстия, затем контур детали)"
SKIN_HEAD = "(Добивка шкурки по всем контурам)"
COUNTERS = ["саморезы", "вырезы", "детали", "пропущено", "пазы", "через отход"]
NOUNS = {"Pocket": "выборки", "Engrave": "гравировка", "Drill": "сверление", "VCarve": "V-резьба"}
MODE_TEXT = {"hole": "отверстие", "slot": "паз (медленно)", "cut": "контур"}
RIGID_WHY = "жёсткое место: подальше от вырезанного, ближе к саморезу, на длинной прямой"

_BREAKS = re.compile(r"\r\n|[\n\r\v\f\x1c\x1d\x1e\x85\u2028\u2029]")


def comment_text(s):
    """Outside text inside a program comment: no line break, no parenthesis."""
    return _BREAKS.sub(" ", s).replace("(", "[").replace(")", "]")


def at(p):
    x, y = (p.x, p.y) if hasattr(p, "x") else p
    return f"({x:.1f}, {y:.1f})"


def has_area(g):
    return not g.is_empty and g.area > 0


class _ForcedNoneAsEmpty:
    """The sheet as the driver hands it to the narrow-place check: a `forced`
    of None is no contour cut as drawn."""

    def __init__(self, sheet):
        self._sheet = sheet

    def __getattr__(self, name):
        value = getattr(self._sheet, name)
        return [] if name == "forced" and value is None else value


def generate_reference(sheet, job, optimize_profiles=False, loop=None):
    return Driver(sheet, job, loop or tp._cut_loop).run(optimize_profiles)


class Driver:
    def __init__(self, sheet, job, loop):
        self.sheet, self.job, self.loop = sheet, job, loop

    def run(self, optimize_profiles):
        self.opening()
        self.screw_stage()
        self.user_stage()
        self.parts_stage(optimize_profiles)
        return self.closing()

    # -- messages and counters --------------------------------------------------------

    def warn(self, m):
        self.warnings.append(m)

    def block(self, m):
        self.warnings.append(m)
        self.blockers.append(m)

    def count(self, key, n=1):
        self.counts[key] = self.counts.get(key, 0) + n

    # -- opening: settings, header, whole-sheet messages, call state -------------------

    def opening(self):
        sheet, job = self.sheet, self.job
        st = self.st = job.settings
        w = self.w = TapWriter()
        self.warnings = list(sheet.warnings)
        self.blockers = list(sheet.blockers)
        self.starts = []
        self.bridge_told = False
        self.through = bool(sheet.outer or sheet.inner or sheet.screws)
        self.skin_levels = None
        if st.skin and (sheet.outer or sheet.inner):
            try:
                self.skin_levels = tp._skin_levels(job)
            except ValueError as e:
                self.block(tp.SkinBlocker(str(e)))
        label = job.tool_label
        self.mine = [it for it in getattr(sheet, "user", [])
                     if not it.tool or (label is not None and it.tool == label)]
        if self.through:
            tp.header(w, job, tp.describe(job, self.skin_levels), screws=bool(sheet.screws))
        else:
            tp.header(w, job, self.operations_comment())
        if self.through:
            self.reach_warning()
        self.r = job.r
        self.counts = dict.fromkeys(COUNTERS, 0)
        self.plan, self.log = [], []
        self.warnings += tp.sheet_checks(sheet, job)
        narrow, webs = tp.narrow_places(_ForcedNoneAsEmpty(sheet), job)
        self.blockers += narrow
        self.warnings += narrow + webs
        if self.through:
            self.depth_warning()
        self.unsafe_settings()
        # Contours without area have nothing to cut and no point to order by:
        # they are set aside, with one message.
        self.outer = [g for g in sheet.outer if has_area(g)]
        self.inner = [g for g in sheet.inner if has_area(g)]
        self.screws = [g for g in sheet.screws if has_area(g)]
        empty = len(sheet.outer) + len(sheet.inner) + len(sheet.screws) - len(self.outer) - len(self.inner) \
            - len(self.screws)
        if empty:
            self.warn(f"пустые контуры без площади не режутся: {empty} шт.")
        entries = getattr(sheet, "entries", None)
        self.entries = [(float(x), float(y)) for x, y in entries] if entries else []
        self.tab_zones = sheet.tabs = []
        sheet.tab_targets = []
        self.forced = getattr(sheet, "forced", None) or []
        self.clicks = None
        # What lead-ins keep clear of, each shape grown on its own: a segment
        # meets the grown union exactly when it meets one of them.
        protected = sheet.protected or sheet.outer
        self.obstacles = None
        if st.lead and protected:
            self.obstacles = [g.buffer(0.99 * self.r) for g in list(protected) + list(sheet.screws)]
        self.lead_ramp = job.ramp_len(job.pass_depth)

    def operations_comment(self):
        kinds = {}
        for it in self.mine:
            name = type(it).__name__
            kinds[name] = kinds.get(name, 0) + 1
        items = ", ".join(f"{comment_text(NOUNS.get(k, k))} {n}" for k, n in kinds.items())
        label = self.job.tool_label
        label = label if isinstance(label, str) and label else str(self.job.tool_d)
        return f"(Операции фрезой {comment_text(label)}: {items})"

    def reach_warning(self):
        job = self.job
        pd, reach = job.pass_depth, job.tool_reach
        if reach:  # a reach of 0 says nothing of the cutter
            if pd > reach + 1e-9:
                self.warn(f"проход {pd:.1f} мм длиннее рабочей части фрезы {reach:g} мм: добавьте проходов")
            return
        tool = C.tool_name(pd)
        if tool is None:
            self.warn(f"проход {pd:.1f} мм длиннее рабочей части известных фрез, нужно больше проходов")
        elif abs(job.tool_d - C.TOOL_D) < 1e-9 and tool != C.TOOLS[0][1]:
            self.warn(f"проход {pd:.1f} мм: нужна фреза {tool.split()[-1]} (4.17 режет до 17 мм за проход), "
                      "или задайте --passes 2 и больше")

    def depth_warning(self):
        job = self.job
        if job.depth < job.thickness:
            self.warn(f"глубина реза {job.depth:g} мм меньше толщины {job.thickness:g} мм: детали не отрежутся")
        elif not job.depth_auto:
            self.warn(f"глубина реза задана вручную: {job.depth:g} мм (по правилу {job.thickness + C.OVERCUT:g})")

    # -- screw holes and the pause ----------------------------------------------------

    def screw_stage(self):
        sheet, job, w = self.sheet, self.job, self.w
        self.pos = tuple(job.park)
        self.screw_pts = [tp._center(P) for P in self.screws]
        if not sheet.screws:
            return
        w.raw(SCREW_HEAD)
        job.z_now = job.z_screws
        try:
            order = tp.nn_order(self.screws, tp._center, self.pos)
            if sheet.priorities:
                pr = sheet.priorities
                order.sort(key=lambda P: pr[P] if P in pr else math.inf)
            for P in order:
                if self.cut(P, True, "hole", False, what="отверстие под саморез", screw=True):
                    self.count("саморезы")
            self.flush(screws=True)
        finally:
            job.z_now = None
        if w.x is not None:
            self.pos = (w.x, w.y)
        if not (sheet.inner or sheet.outer or self.mine):
            return
        w.move("G0", z=max(C.Z_START, job.park_z, job.z_screws, w.z or 0.0))
        p = self.pause_point()
        if p is not None:
            w.move("G0", x=p[0], y=p[1])
        w.raw("M5")
        w.raw("(ПАУЗА: прикрутить лист саморезами к жертвенному столу, потом Пуск)")
        w.raw("M0")
        w.raw(f"M3 S{int(job.spindle or C.SPINDLE)}")
        w.raw("G4 P3")
        w.reset_modal()

    def pause_point(self):
        """Clear of the parking screws, else of the screw holes; none when no
        screw has an area to keep clear of."""
        keep = [g for g in (self.sheet.parking_screws or []) if not g.is_empty] or self.screws
        return tp.screw_pause_xy(self.job, keep) if keep else None

    # -- the user's operations ------------------------------------------------------

    def user_stage(self):
        if not self.mine:
            return
        from brenmil import ops as OP
        from brenmil import pocket as PK

        w, job = self.w, self.job
        w.raw(USER_HEAD)
        for it in self.mine:
            bounds = box(*job.box).buffer(1e-6)
            if isinstance(it, OP.Engrave):
                shapes = [LineString(pts) for pts, _ in it.paths if len(pts) >= 2]
            elif isinstance(it, OP.Drill):
                shapes = [Point(p) for p in it.points]
            else:
                shapes = list(getattr(it.region, "geoms", [it.region]))
            if any(not g.intersects(bounds) for g in shapes):
                self.block("Контур операции полностью за границей заготовки. Проверьте размеры и положение.")
                continue
            if any(not bounds.covers(g) for g in shapes):
                self.warn("Контур операции частично выходит за границу заготовки.")
            if isinstance(it, OP.Engrave):
                self.count("гравировка", OP.write_engrave(w, it, job, self.log))
            elif isinstance(it, OP.VCarve):
                for region in shapes:
                    made = OP.write_vcarve(w, dataclasses.replace(it, region=region), job, self.log)
                    self.count("V-резьба", made)
                    if not made:
                        self.block("V-резьба: траектория не построилась. Уменьшите шаг или выберите «По области».")
            elif isinstance(it, OP.Drill):
                self.count("сверление", OP.write_drill(w, it, job, self.log, self.pos))
            else:
                self.pocket(it, PK)
        if w.x is not None:
            self.pos = (w.x, w.y)

    def pocket(self, pk, PK):
        tool_d = self.job.tool_d
        for q in PK.unreached(pk, tool_d):
            c = q.representative_point()
            width = q.area / max(1e-9, q.minimum_rotated_rectangle.length / 2)
            self.block(PK.PocketRemainder(f"выборка у {at(c)}: фреза {tool_d:g} мм не достанет полосу примерно "
                                          f"{width:.1f} мм шириной"))
        made = [PK.write(self.w, part, self.job, self.log) for part in PK.ordered_regions(pk)]
        if any(made):
            self.count("выборки")
        else:
            self.block(f"выборка {pk.depth:g} мм уже фрезы {tool_d:g} мм, пропущена")

    # -- cut-outs and parts -------------------------------------------------------------

    def parts_stage(self, optimize_profiles):
        sheet, job, st, w = self.sheet, self.job, self.st, self.w
        parts, nest, loose = tp.assign_holes(self.outer, self.inner)
        if loose and sheet.outer:
            tail = "" if sheet.priorities else ", режутся до деталей"
            self.warn(f"{len(loose)} вырезов не лежат ни в одной детали{tail}")
        if loose:
            w.raw("(Вырезы вне деталей)" if sheet.outer else "(2 Вырезы внутри)")
        loose = tp.nn_order(loose, tp._center, self.pos)
        self.done = []  # the grown outlines planned so far
        releases = job.depth >= job.thickness - 1e-9
        loose_release = any(h.contains(o) for h in loose for o in self.outer)

        def parts_in_order():
            return tp.order_parts(parts, nest, self.pos, st.order, st.order_k)

        if optimize_profiles or loose_release:
            events = tp.nearby_profile_events(self.outer, self.inner, sheet.priorities, self.pos)
        elif sheet.priorities:
            events = tp.ordered_contours([(h, None) for h in loose] + parts_in_order(), sheet.priorities,
                                         releases=releases)
        else:
            for h in tp._inside_first(loose) if releases else loose:
                self.cut_hole(h)
            events = parts_in_order()

        announced = False
        for o, holes in events:
            if holes is None:
                self.cut_hole(o)
                continue
            if not announced:
                w.raw(PARTS_HEAD)
                announced = True
            self.part(o, holes, releases)

    def part(self, o, holes, releases):
        st, job = self.st, self.job
        e0 = self.entry_for(o)
        if not e0 and st.consistent_entry:
            e0 = tp.straight_entry(o, max(st.edge_min, self.lead_ramp))
        rigid = self.rigid(self.done if self.done and not e0 else None)
        if holes:
            ring0 = tp.offset_rings(o, False, self.r, job.climb_of(False), st.outer_join)
            goal = tp.start_at(ring0[0], None if e0 else rigid, st.edge_min, e0)[0] if ring0 else tp._center(o)
            route = tp.path_through(holes, tp._center, self.pos, goal)
            if releases:
                route = tp._inside_first(route)
            for h in route:
                self.cut_hole(h)
        if self.cut(o, False, "cut", st.slow_end, rigid, what="деталь"):
            self.count("детали")
        grown = o.buffer(self.r)
        if not grown.is_empty:
            self.done.append(grown)

    def rigid(self, weak):
        """The entry score of one part: far from the outlines cut before it
        (each grown by r; the distance to their union is the least of them),
        up to a cap, and near a screw."""
        weak = list(weak) if weak else None

        def score(m):
            cap = C.RIGID_CUT_MAX
            d_cut = cap
            if weak:
                best = min(g.distance(Point(m)) for g in weak)
                d_cut = cap if cap < best else best
            d_scr = min((math.dist(m, s) for s in self.screw_pts), default=1000.0)
            return d_cut - C.RIGID_SCREW_K * (1000.0 if 1000.0 < d_scr else d_scr)
        return score

    def hole_mode(self, h):
        st = self.st
        if st.round_holes and tp.is_round(h):
            return "hole"
        if st.slow_slots and h.buffer(-st.slot_width / 2).is_empty:
            self.count("пазы")
            return "slot"
        return "cut"

    def cut_hole(self, h):
        m = self.hole_mode(h)
        if self.cut(h, True, m, self.st.slow_end and m != "hole", what="вырез"):
            self.count("вырезы")

    def entry_for(self, poly):
        given = self.sheet.manual_entries
        if poly in given and given[poly]:
            e = given[poly]
            return (float(e[0]), float(e[1]))
        # A hand-set entry of None (or any false value) is none: the clicks decide.
        best, bd = None, self.r + 3.0
        ring = poly.exterior
        for e in self.entries:
            d = Point(e).distance(ring)
            if d < bd:
                best, bd = e, d
        return best

    # -- planning one contour ------------------------------------------------------------

    def cut(self, poly, inside, mode, slow_end, score=None, what="", *, screw=False):
        st = self.st
        if st.skin and not self.skin_levels and not screw:
            return False
        rings, rough = self.rings(poly, inside, mode)
        feed = st.perimeter(inside) if mode == "cut" else None
        forced = any(f is poly for f in self.forced)
        outcome = self.narrow(poly, inside, what, screw, rings, forced)
        if outcome is not None:
            return outcome
        manual, standard, e = self.entry(poly, inside)
        c = poly.centroid
        tabs = self.contour_tabs(poly, inside, mode)
        if tabs is None:
            return False
        man, want, tab_z = tabs
        clicked = man if want and man else None
        clearance = st.tab_len / 2 + self.r + (st.tab_ramp if st.tab_shape == "ramp" else 0.05)
        for i, ring in enumerate(rings):
            rough_ring = rough[i] if rough else None
            pts, moved = self.ring_start(ring, e, manual, score, clicked, clearance)
            tabs_at = None
            if want:
                tabs_at = tp.manual_tabs(pts, man, st) if man is not None else tp.tab_positions(pts, st)
            targets = [tp.point_at(pts, t) for t in tabs_at or []]
            if clicked and self.entry_on_tab(pts, targets, clearance):
                self.block(tp.SkinBlocker(f"У детали {at(c)} вход пересекает мостик. Разнесите точку входа и "
                                          "мостики или уменьшите их длину."))
                return False
            if rough_ring is not None:
                self.queue_rough(rough_ring, pts, targets, e, score, mode, feed)
            self.report_tabs(pts, tabs_at, targets, want, tab_z, what, c)
            lead, lead_why = self.lead_in(pts, ring, inside, mode)
            why = self.why(moved, manual, standard, score)
            self.record(what, c, inside, mode, pts, ring, why, lead_why, slow_end, feed, rough_ring, tabs_at,
                        tab_z, screw)
            self.queue(pts, mode, slow_end, lead, feed, rough_ring, tabs_at)
        return True

    def rings(self, poly, inside, mode):
        st, job = self.st, self.job
        climb = job.climb_of(inside)
        rings = tp.offset_rings(poly, inside, self.r, climb, st.outer_join)
        rough = []
        if st.finish and mode != "hole" and (st.finish_inner if inside else st.finish_outer) and rings:
            rough = tp.offset_rings(poly, inside, self.r + st.finish_allow, climb, st.outer_join)
            if len(rough) != len(rings):
                rough = []
        return rings, rough

    def narrow(self, poly, inside, what, screw, rings, forced):
        """True or False when the contour is settled here, None to go on."""
        if not rings:
            if forced and inside:
                return self.cut_as_drawn(poly, what, screw)
            c = poly.centroid
            self.block(f"{what} у {at(c)} уже фрезы {self.job.tool_d:g} мм, пропущен")
            self.count("пропущено")
            return False
        if len(rings) > 1 and not forced:
            c = poly.centroid
            self.block(f"{what} у {at(c)} для фрезы распался на {len(rings)} части, в узких местах останется материал")
        return None

    def cut_as_drawn(self, poly, what, screw):
        job, r = self.job, self.r
        xy = list(poly.minimum_rotated_rectangle.exterior.coords)[:4]
        a, b = (xy[0], xy[1]) if math.dist(xy[0], xy[1]) >= math.dist(xy[1], xy[2]) else (xy[1], xy[2])
        L = math.dist(a, b)
        c = poly.centroid
        ux, uy = ((b[0] - a[0]) / L, (b[1] - a[1]) / L) if L > 1e-9 else (1.0, 0.0)
        half = max(0.0, L - 2 * r) / 2
        d = c.distance(poly.exterior)
        wide = max(0.0, (job.tool_d - 2 * min(d, r)) / 2)
        self.warn(f"{what} у {at(c)} уже фрезы: режется как есть, шире чертежа примерно на {wide:.1f} мм "
                  "с каждой стороны")
        if half < 0.25:
            self.plan.append(([(c.x, c.y)], "drill", False, None, {}))
        else:
            p1, p2 = (c.x - half * ux, c.y - half * uy), (c.x + half * ux, c.y + half * uy)
            self.plan.append(([p1, p2, p1], "cut", False, None, {"base": self.st.perimeter(True)}))
        rec = {"что": what, "центр": [round(c.x, 1), round(c.y, 1)], "снаружи": False,
               "режим": "как есть: " + ("сверление" if half < 0.25 else "по осевой"),
               "почему здесь": "контур уже фрезы, выбран рез как есть"}
        self.log.append(rec)
        if self.skin_levels and not screw:
            rec["шкурка"] = self.report_skin()
        return True

    def entry(self, poly, inside):
        """The given entry of a contour, once: clicked, else the middle of a
        straight side of a part; a warning when it is near a corner."""
        st = self.st
        manual = self.entry_for(poly)
        standard = None
        if not inside and st.consistent_entry:
            standard = tp.straight_entry(poly, max(st.edge_min, self.lead_ramp))
        e = manual if manual else standard
        if e is not None:
            k = tp._near_corner(poly, e)
            if k is not None:
                self.warn(f"точка входа у {at(e)} в {k:.1f} мм от угла: врезание в углу даёт выщербину и может "
                          "сорвать деталь, лучше середина прямой стороны")
        return manual, standard, e

    def ring_start(self, ring, e, manual, score, clicked, clearance):
        """The closed ring from its entry, moved off the clicked tabs."""
        st = self.st
        pts = tp.start_at(ring, None if e else score, st.edge_min, e)
        if not clicked:
            return pts, False
        away = tp.entry_away_from_tabs(pts, clicked, st, clearance=clearance, manual=manual is not None)
        if away is None:
            return pts, False
        if manual:
            self.warn(f"Ручной вход у {at(e)} перемещён, чтобы сохранить мостик.")
        return tp.start_at(ring, None, st.edge_min, away), True

    def clicked_tabs(self, poly):
        if self.clicks is None:
            pairs = getattr(self.sheet, "manual_tabs", None) or []
            self.clicks = [(g, qs, g.area, g.centroid) for g, qs in pairs]
        a, c = poly.area, poly.centroid
        for g, qs, ga, gc in self.clicks:
            if g is poly or (abs(ga - a) < 1e-6 and math.sqrt((gc.x - c.x) ** 2 + (gc.y - c.y) ** 2) < 1e-6):
                return [(float(x), float(y)) for x, y in qs]
        return None

    def contour_tabs(self, poly, inside, mode):
        """(clicked points, whether the contour gets tabs, the tab top), or
        None when the tab top is impossible."""
        st, job = self.st, self.job
        man = self.clicked_tabs(poly)
        want = not inside and mode == "cut" and not st.skin and (
            st.tabs == "all" or (st.tabs == "small" and poly.area < st.tab_area))
        if man is not None and not inside and mode == "cut":
            want = bool(man)
        tab_z = None
        if want:
            tab_z = float(num(-job.depth + job.tab_h))
            if not (-job.thickness < tab_z <= 0 and tab_z > float(num(-job.depth))):
                msg = tp.SkinBlocker(f"Мостик высотой {job.tab_h:g} мм при глубине реза {job.depth:g} мм и толщине "
                                     f"листа {job.thickness:g} мм невозможен. Верх мостика должен быть выше низа листа "
                                     "и не выше поверхности.")
                if msg not in self.blockers:
                    self.block(msg)
                return None
        return man, want, tab_z

    @staticmethod
    def entry_on_tab(pts, targets, clearance):
        return not targets or any(math.dist(t, pts[0]) <= clearance for t in targets)

    def queue_rough(self, rough_ring, pts, targets, e, score, mode, feed):
        st = self.st
        entry = pts[0] if targets else e
        rp = tp.start_at(rough_ring, None if entry else score, st.edge_min, entry)
        rough_tabs = tp.manual_tabs(rp, targets, st) if targets else None
        self.plan.append((rp, mode, False, None, {"base": feed, "rough": True, "tabs": rough_tabs}))

    def unsafe_settings(self):
        sheet, job, st = self.sheet, self.job, self.st

        def height(what, z):
            if not z > 0:
                self.block(f"{what} {z:g} мм не выше поверхности листа: холостые ходы пойдут по материалу")

        height("безопасная высота", job.z_safe)
        if sheet.screws:
            height("высота над саморезами", job.z_screws)
        height("высота парковки", job.park_z)
        parts = bool(sheet.outer or sheet.inner)
        feeds = []
        if self.through or self.mine:
            feeds.append(("подача врезания", lambda: st.f_plunge))
        if parts:
            feeds.append(("подача резания", lambda: st.f_cut))
        if sheet.screws or sheet.inner:
            feeds.append(("подача отверстий", lambda: st.f_hole))
        if sheet.outer:
            feeds.append(("подача по контурам деталей", lambda: st.perimeter(False)))
        if sheet.inner:
            feeds.append(("подача по вырезам", lambda: st.perimeter(True)))
        for on, what, kind in [(parts and st.slow_corners, "подача на углах", "corner"),
                               (parts and st.slow_small, "подача на коротких отрезках", "small"),
                               (parts and st.slow_end, "подача на выходе", "end"),
                               (bool(sheet.inner) and st.slow_slots, "подача пазов", "slot"),
                               (parts and st.finish, "подача чистового прохода", "finish")]:
            if on:
                feeds.append((what, lambda kind=kind: st.speed(kind)))
        for what, get in feeds:
            try:
                f = float(get())
            except (TypeError, ValueError, AttributeError):
                continue
            if not f > 0:
                self.block(f"{what} {f:g} мм/мин: подача должна быть больше нуля")
        px, py = job.park
        mx, my = C.MACHINE_X, C.MACHINE_Y
        if not (0 <= px <= mx and 0 <= py <= my):
            self.block(f"точка парковки ({px:.1f}, {py:.1f}) вне рабочего поля станка {mx:g} x {my:g}")

    def report_tabs(self, pts, tabs_at, targets, want, tab_z, what, c):
        st = self.st
        if want and not tabs_at:
            self.warn(f"{what} у {at(c)}: мостики не помещаются (короткий контур)")
        if not tabs_at:
            return
        if not self.bridge_told:
            # What stands at the tool-centre line: the plateau and its flanks
            # less the cutter's width.
            width = 2 * self.r
            bridge = st.tab_len + 2 * (st.tab_ramp if st.tab_shape == "ramp" else 0.05) - width
            if bridge < 1.0:
                self.bridge_told = True
                left = f"оставляют лишь {bridge:.2f} мм материала" if bridge > 0 else "не оставляют материала"
                self.warn(f"мостики длиной {st.tab_len:g} мм при фрезе {width:g} мм {left}: "
                          "детали оторвутся, увеличьте длину мостика")
        self.count("мостики", len(tabs_at))
        for x, y in targets:
            self.sheet.tab_targets.append((x, y, tab_z))
        length = st.tab_len + 2 * (st.tab_ramp if st.tab_shape == "ramp" else 0)
        for s in tabs_at:
            self.tab_zones.append(tp._tab_zone(pts, s, length, self.r))

    def lead_in(self, pts, ring, inside, mode):
        st = self.st
        if mode == "hole":
            return None, "круглое отверстие: спираль"
        if not st.lead:
            return None, "выключен"
        lead = tp.lead_point(pts, inside, Polygon(ring), max(st.lead_len, self.lead_ramp + 1.0), None)
        if lead is not None and not inside and self.obstacles:
            seg = LineString([pts[0], lead])
            if any(g.intersects(seg) for g in self.obstacles):
                lead = None
        if lead is not None and not self.on_blank(pts[0], lead):
            return None, "выходит за заготовку: наклон по контуру"
        if lead is not None:
            self.count("через отход")
            return lead, "в отход" + (" внутри выреза" if inside else " снаружи детали")
        return None, ("не помещается в вырез" if inside else "задевает соседнюю деталь") + ": наклон по контуру"

    def on_blank(self, *points):
        x0, y0, x1, y1 = self.job.box
        return all(x0 <= x <= x1 and y0 <= y <= y1 for x, y in points)

    def why(self, moved, manual, standard, score):
        if moved:
            return "вход между мостиками"
        if manual:
            return "точка задана вручную"
        if standard:
            return "единая точка на прямой стороне"
        if score:
            return RIGID_WHY
        return f"середина самой длинной прямой (не короче {self.st.edge_min:g} мм)"

    def record(self, what, c, inside, mode, pts, ring, why, lead_why, slow_end, feed, rough_ring, tabs_at, tab_z,
               screw):
        st, job = self.st, self.job
        rec = {"что": what, "центр": [round(c.x, 1), round(c.y, 1)], "снаружи": not inside,
               "режим": MODE_TEXT[mode], "врезание": [round(pts[0][0], 2), round(pts[0][1], 2)],
               "почему здесь": why, "подвод": lead_why, "замедление на выходе": bool(slow_end),
               "обход": "против часовой" if tp._ccw(pts) else "по часовой",
               "длина, мм": round(Polygon(ring).length, 1),
               "подача": feed if feed else ("отверстие" if mode == "hole" else "паз"),
               "чистовой": {"припуск": st.finish_allow, "подача": st.speed("finish")} if rough_ring is not None
               else None,
               "мостики": {"шт": len(tabs_at), "длина": st.tab_len, "высота": job.tab_h, "Z": tab_z,
                           "остаток, мм": round(job.thickness + tab_z, 4), "форма": st.tab_shape} if tabs_at
               else None}
        self.log.append(rec)
        if self.skin_levels and not screw:
            rec["шкурка"] = self.report_skin()

    def report_skin(self):
        return {"проходы, Z": [round(z, 4) for z in self.skin_levels] + [round(-self.job.depth, 4)],
                "остаток, мм": round(self.job.thickness + self.skin_levels[-1], 4)}

    def queue(self, pts, mode, slow_end, lead, feed, rough_ring, tabs_at):
        st, job = self.st, self.job
        if rough_ring is None:
            self.plan.append((pts, mode, slow_end, lead, {"base": feed, "tabs": tabs_at}))
            return
        reach = job.tool_reach or C.TOOLS[-1][0]
        levels = [-job.depth] if job.depth <= reach + 1e-9 else None
        self.plan.append((pts, mode, slow_end, lead, {"base": st.speed("finish"), "levels": levels, "tabs": tabs_at}))

    # -- writing the plan ---------------------------------------------------------------

    def flush(self, *, screws=False):
        if not self.plan:
            return
        if self.skin_levels and not screws:
            self.write_two_stages()
        else:
            self.write_one_stage()
        self.plan.clear()

    def start(self, pts):
        self.starts.append((pts[0][0], pts[0][1], len(self.starts) + 1))

    def write_one_stage(self):
        w, job = self.w, self.job
        for pts, mode, slow_end, lead, o in self.plan:
            tp.first_move(w, [lead] if lead else pts, job.zs)
            self.start(pts)
            if mode == "drill":
                tp.drill(w, pts[0], job)
            else:
                self.loop(w, pts, job, mode, slow_end, lead, levels=o.get("levels"), base=o.get("base"),
                          tabs=o.get("tabs"))

    def write_two_stages(self):
        w, job, skin = self.w, self.job, self.skin_levels
        z_skin = skin[-1]
        for pts, mode, slow_end, lead, o in self.plan:
            tp.first_move(w, [lead] if lead else pts, job.zs)
            self.start(pts)
            if mode == "drill":
                tp.drill(w, pts[0], job, levels=skin)
            else:
                self.loop(w, pts, job, mode, False, lead, 0.0, [z_skin] if o.get("levels") else skin,
                          base=o.get("base"), tabs=o.get("tabs"))
        w.raw(SKIN_HEAD)
        for pts, mode, slow_end, lead, o in self.plan:
            if o.get("rough"):
                continue
            self.start(pts)
            if mode == "drill":
                tp.drill(w, pts[0], job, levels=[z_skin, -job.depth])
            else:
                self.loop(w, pts, job, mode, slow_end, lead, z_skin, [-job.depth], base=o.get("base"),
                          tabs=o.get("tabs"))

    # -- closing ------------------------------------------------------------------------

    def closing(self):
        sheet, job, w = self.sheet, self.job, self.w
        self.flush()
        if w.x is None:
            self.warn(EMPTY)
        screw_only = bool(sheet.screws) and not sheet.outer and not sheet.inner and not self.mine
        park_start = len(w.lines)
        tp.footer(w, job, xy=self.pause_point() if screw_only else None, screws=screw_only)
        for n, rec in enumerate(self.log, 1):
            rec["№"] = n
        return types.SimpleNamespace(writer=w, job=job, counts=self.counts, warnings=self.warnings,
                                     starts=self.starts, log=self.log, blockers=self.blockers,
                                     park_start=park_start)
