"""A desktop host sets the C locale from the user's environment: under a
decimal comma every level, Z value, summary and message must read exactly as
under the "C" locale. Each locale runs in its own interpreter, so this
process's locale is never touched."""

import json
import locale
import os
import shutil
import subprocess
import sys

import pytest

COMMA = "ru_RU.UTF-8"


def outputs():
    """Texts and numbers of a few jobs, sheets and a pocket, as reprs."""
    from shapely.geometry import MultiPolygon, Point, box

    from brenmil import pocket as pk
    from brenmil import toolpath as tp
    from brenmil.sheet import Sheet
    from brenmil.tapwriter import TapWriter

    out = {}

    def record(key, fn):
        try:
            out[key] = repr(fn())
        except Exception as e:  # the refusal's text is an output too
            out[key] = f"{type(e).__name__}: {e}"

    def job(settings=None, **kw):
        return tp.Job("Полка", kw.pop("thickness", 18.0), settings=settings or tp.CutSettings(),
                      stock=(0.0, 0.0, 1000.0, 600.0), **kw)

    record("levels", lambda: job(passes=3).levels())
    record("levels by steps", lambda: job(passes=3, pass_steps=(6.1, 6.1, 6.1)).levels())
    for skin, steps in [(0.5, ()), (0.5, (7, 7, 7.3)), (7.3, (7, 7, 7.3)), (0.2, ()), (0.0004, ()),
                        (0.5, (7, 14, 0.3))]:
        j = tp.Job("t", 21.0, passes=len(steps) or 3, settings=tp.CutSettings(skin=True, skin_t=skin),
                   depth_override=21.3, pass_steps=steps)
        record(f"skin {skin} {steps}", lambda: tp._skin_levels(j))

    st = tp.CutSettings(skin_t=0.9, lead=True, lead_len=5.0, wear=0.2, slow_slots=True, f_slot=350)
    record("describe", lambda: tp.describe(job(st, material="МДФ", passes=3), [-9.0, -17.4]))
    w = TapWriter()
    tp.header(w, job(st, tool_label="6x22", passes=2), "(сводка)")
    out["header"] = w.text()

    part, hole, slot = box(100, 100, 400, 300), Point(200, 200).buffer(15), box(300, 150, 310, 250)
    screws = [Point(50, 50).buffer(5), Point(950, 550).buffer(5)]
    for name, settings in [("tabs", tp.CutSettings(tabs="all", lead=True)),
                           ("tall tabs", tp.CutSettings(tabs="all", tab_h=30.0)),
                           ("skin", tp.CutSettings(skin=True, skin_t=0.5)),
                           ("finish", tp.CutSettings(finish=True, tabs="all"))]:
        s = Sheet(outer=[part], inner=[hole, slot], screws=screws)
        res = tp.generate(s, job(settings))
        out[name] = repr((res.writer.text(), res.log, [str(m) for m in res.warnings], [str(m) for m in res.blockers],
                          s.tab_targets, [z.wkt for z in s.tabs]))

    region = MultiPolygon([box(0, 0, 90, 60).difference(box(30, 20, 45, 35)), box(120, 0, 160, 30)])
    for strategy in ("rings", "zigzag"):
        w, log = TapWriter(), []
        n = pk.write(w, pk.Pocket(region, 5.3, strategy=strategy, allow=0.4, angle=20.0, start=0.5,
                                  stepdown=2.65), job(), log)
        out[f"pocket {strategy}"] = repr((n, w.text(), log))

    parts = [box(i * 15.5, 0, i * 15.5 + 10, 10) for i in range(3)] + [box(-5.25, 500, 20, 520)]
    record("sheet checks", lambda: [str(m) for m in tp.sheet_checks(Sheet(outer=parts), job())])
    return out


def run(name, env):
    got = subprocess.run([sys.executable, __file__, name], env=env, capture_output=True, text=True, check=True)
    return json.loads(got.stdout)


def decimal_point(env):
    probe = "import locale, sys; locale.setlocale(locale.LC_ALL, sys.argv[1]); print(locale.localeconv()['decimal_point'])"
    got = subprocess.run([sys.executable, "-c", probe, COMMA], env=env, capture_output=True, text=True)
    return got.stdout.strip()


@pytest.fixture(scope="module")
def comma_env(tmp_path_factory):
    env = dict(os.environ)
    if decimal_point(env) == ",":
        return env
    if shutil.which("localedef") and os.path.isdir("/usr/share/i18n/locales"):
        where = tmp_path_factory.mktemp("locales")
        # Not under the sanitizer runtime: localedef is none of ours.
        plain = {k: v for k, v in env.items() if k != "LD_PRELOAD"}
        subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", str(where / COMMA)], env=plain,
                       capture_output=True)  # warnings end it with a non-zero status
        env["LOCPATH"] = str(where)
        if decimal_point(env) == ",":
            return env
    pytest.skip(f"no {COMMA} locale with a decimal comma can be made here (Debian's `locales` package "
                "gives its source; scripts/setup installs it)")


def test_decimal_comma_changes_no_output(comma_env):
    plain = run("C", dict(os.environ))
    comma = run(COMMA, comma_env)
    assert (plain.pop("decimal_point"), comma.pop("decimal_point")) == (".", ",")
    # The C runs are what they are known to be, so the comparison is not of two failures.
    assert plain["levels by steps"] == "[-6.1, -12.2, -18.3]"
    assert plain["skin 0.5 ()"] == "[-6.933333333333334, -13.866666666666667, -20.8]"
    assert "Z-14.3" in plain["tabs"] and "Верх мостика" in plain["tall tabs"]
    assert plain.keys() == comma.keys()
    assert [k for k in plain if plain[k] != comma[k]] == []


if __name__ == "__main__":
    locale.setlocale(locale.LC_ALL, sys.argv[1])
    json.dump({"decimal_point": locale.localeconv()["decimal_point"], **outputs()}, sys.stdout, ensure_ascii=False)
