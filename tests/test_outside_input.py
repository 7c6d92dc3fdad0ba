"""Input from outside the system: control characters and undecodable text in
what ends up in a program, and wrong arguments to any function of the
modules, which must be refused as Python itself refuses them, never in the
words of the binding library."""

import inspect
import types

import pytest
from shapely.geometry import box

from brenmil import config as C
from brenmil import pocket as pk
from brenmil import tapwriter
from brenmil import toolpath as tp
from brenmil.sheet import Sheet
from brenmil.tapwriter import TapWriter
from vardelis import _raycast, _relief

CONTROL = [chr(c) for c in range(0x20)] + ["\x7f"]
SURROGATE = "\udc80"  # what an undecodable byte of a file name becomes
BINDING_TEXT = ("incompatible function arguments", "nanobind", "std::", "bad_cast", "conversion error")
NOT_GEOMETRY = "One of the arguments is of incorrect type. Please provide only Geometry objects."
RING = [(0.0, 0.0), (40.0, 0.0), (40.0, 10.0), (0.0, 10.0), (0.0, 0.0)]


@pytest.fixture(autouse=True)
def fresh_cache():
    yield
    tp._LOOPS.clear()


def job(**kw):
    kw.setdefault("name", "Полка")
    kw.setdefault("thickness", 18.0)
    return tp.Job(**kw)


def part_sheet():
    return Sheet(outer=[box(10, 10, 110, 60)])


def header_lines(jb, extra="(x)"):
    w = TapWriter()
    tp.header(w, jb, extra)
    return list(w.lines)


def frame_lines(jb):
    return tp.air_frame(part_sheet(), jb).splitlines()


def generated_lines(jb):
    return list(tp.generate(part_sheet(), jb).writer.lines)


def is_whole(lines):
    # The header, a move with a position and the footer: nothing cut short.
    return lines[4] == "G21 G49 G80 G90" and any(ln.startswith("G0X") for ln in lines) and lines[-1] == "M30"


# -- Control characters in comments --------------------------------------------------

@pytest.mark.parametrize("program, kw, line, want", [
    # A NUL used to end the program text in the air frame: "(a" and nothing more.
    (frame_lines, {"name": "a\x00b"}, 0, "(a b)"),
    (generated_lines, {"name": "a\x00b"}, 0, "(a b)"),
    (header_lines, {"name": "a\x11b\x13c\x1ad"}, 0, "(a b c d)"),             # XON, XOFF, Ctrl-Z
    (header_lines, {"name": "a" + "".join(CONTROL) + "b"}, 0, "(a" + " " * 33 + "b)"),
    (header_lines, {"name": "a\r\n\tb\x7f)"}, 0, "(a  b ])"),                  # CR LF is still one blank
    (header_lines, {"tool_label": "6x22\x00\x1b"}, 2, "(Tool Number:1) (6.000 мм 6x22  )"),
    (lambda jb: [tp.describe(jb)], {"material": "фанера\x1a\x00", "passes": 1}, 0, "(Фанера   18 мм"),
    (lambda jb: header_lines(jb, tp.describe(jb)), {"material": "a\x13"}, 3, "(A  18 мм"),
])
def test_control_characters_in_outside_text_become_blanks(program, kw, line, want):
    lines = program(job(**kw))
    assert lines[line].startswith(want)
    assert not any(c in ln for ln in lines for c in CONTROL)
    if program in (frame_lines, generated_lines):
        assert is_whole(lines)


def test_control_characters_in_a_cutter_title(monkeypatch):
    monkeypatch.setattr(C, "TOOLS", ((22.0, "Фреза\x00\x13 6x22"),))
    assert header_lines(job(tool_label="6x22"))[2] == "(Tool Number:1) (6.000 мм Фреза   6x22)"


# -- Undecodable text (lone surrogates) ------------------------------------------------

def cut(fn, mode):
    w = TapWriter()
    fn(w, RING, job(), mode, False)
    return list(w.lines)


@pytest.mark.parametrize("got, want", [
    # The caller's own text comes back as it was given.
    (lambda: header_lines(job(), "(x" + SURROGATE + ")")[3], "(x" + SURROGATE + ")"),
    (lambda: header_lines(job(name="a" + SURROGATE))[0], "(a" + SURROGATE + ")"),
    (lambda: frame_lines(job(name="a" + SURROGATE))[0], "(a" + SURROGATE + ")"),
    (lambda: generated_lines(job(name="a" + SURROGATE))[0], "(a" + SURROGATE + ")"),
    (lambda: tp.describe(job(material="a" + SURROGATE, passes=1))[:4], "(A" + SURROGATE + " "),
    (lambda: header_lines(job(tool_label="x" + SURROGATE))[2], "(Tool Number:1) (6.000 мм x" + SURROGATE + ")"),
    # A surrogate that escapes no byte is written as its escape.
    (lambda: header_lines(job(name="a\ud800"))[0], "(a\\ud800)"),
    # A mode that matches nothing is cut as any other unknown text is.
    (lambda: cut(tp._cut_loop, SURROGATE), lambda: cut(tp._cut_loop, "xyz")),
    (lambda: cut(tp.cut_loop, SURROGATE), lambda: cut(tp.cut_loop, "cut")),
    (lambda: tp.order_parts([(box(0, 0, 1, 1), []), (box(5, 0, 9, 9), [])], [0, 0], (9, 9), SURROGATE),
     lambda: tp.order_parts([(box(0, 0, 1, 1), []), (box(5, 0, 9, 9), [])], [0, 0], (9, 9), "xyz")),
    (lambda: pk.plan(box(0, 0, 30, 20), 3.0, 4.0, True, 0.0, 0.05, SURROGATE),
     lambda: pk.plan(box(0, 0, 30, 20), 3.0, 4.0, True, 0.0, 0.05, "xyz")),
])
def test_lone_surrogates_pass_through(got, want):
    assert got() == (want() if callable(want) else want)


def test_lone_surrogates_in_cutter_titles_and_writers(monkeypatch):
    monkeypatch.setattr(C, "TOOLS", ((22.0, "Фреза" + SURROGATE + " 6x22"),))
    assert header_lines(job(tool_label="6x22"))[2] == "(Tool Number:1) (6.000 мм Фреза" + SURROGATE + " 6x22)"
    w = TapWriter()
    w.raw("(" + SURROGATE + ")")
    w.raw("(\u00e9)")
    assert w.lines == ["(" + SURROGATE + ")", "(\u00e9)"] and w.text() == "(" + SURROGATE + ")\n(\u00e9)\n"
    assert w.lines.index("(" + SURROGATE + ")") == 0 and "(\udcc3\udca9)" not in w.lines


# -- Wrong arguments ---------------------------------------------------------------------

def message(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001 - the error is what is looked at
        return type(e), str(e)
    return None, None


def program_text(**kw):
    return tp.generate(part_sheet(), job(), **kw).writer.text()


@pytest.mark.parametrize("call, error, text", [
    (lambda: tp.generate(None, job()), AttributeError, "'NoneType' object has no attribute 'warnings'"),
    (lambda: tp.generate(part_sheet(), None), AttributeError, "'NoneType' object has no attribute 'name'"),
    (lambda: tp.sheet_checks(None, job()), AttributeError, "'NoneType' object has no attribute 'outer'"),
    (lambda: tp.narrow_places(None, job()), AttributeError, "'NoneType' object has no attribute 'inner'"),
    (lambda: tp.sheet_checks(types.SimpleNamespace(outer=[], inner=[]), job()), AttributeError,
     "'types.SimpleNamespace' object has no attribute 'screws'"),
    (lambda: tp._pieces(None), TypeError, NOT_GEOMETRY),
    (lambda: tp._size(None), TypeError, NOT_GEOMETRY),
    (lambda: tp._size("x"), TypeError, NOT_GEOMETRY),
    (lambda: tp.generate(), TypeError, "generate() missing 2 required positional arguments: 'sheet' and 'job'"),
    (lambda: tp.generate(1, 2, 3), TypeError, "generate() takes 2 positional arguments but 3 were given"),
    (lambda: tp.generate(1, 2, optimise=True), TypeError, "generate() got an unexpected keyword argument 'optimise'"),
    (lambda: tp.header(1, w=1), TypeError, "header() got multiple values for argument 'w'"),
    (lambda: tapwriter.num(None), TypeError, "must be real number, not NoneType"),
    (lambda: TapWriter(1), TypeError, "TapWriter() takes no arguments"),
    (lambda: TapWriter().move(None), TypeError, "move() argument 'code' must be str, not None"),
    (lambda: TapWriter().move("G1", x="1"), TypeError, "must be real number, not str"),
    (lambda: TapWriter().raw(5), TypeError, "raw() argument must be str, not int"),
    (lambda: setattr(TapWriter(), "z", "1"), TypeError, "must be real number, not str"),
    (lambda: TapWriter().lines.index("x", "0"), TypeError, "slice indices must be integers or have an __index__ method"),
    (lambda: TapWriter.move(None, "G1"), TypeError,
     "descriptor 'move' for 'brenmil.tapwriter.TapWriter' objects doesn't apply to a 'NoneType' object"),
    (lambda: tp._write_moves(TapWriter(), [("G1", 1.0, 2.0)]), ValueError,
     "not enough values to unpack (expected 5, got 3)"),
])
def test_wrong_arguments_get_the_errors_python_gives(call, error, text):
    assert message(call) == (error, text)


def test_none_is_taken_where_any_value_is():
    # A switch is used by its truth value; a cache key equals only a key.
    assert program_text(optimize_profiles=None) == program_text(optimize_profiles=False)
    tp._LOOPS.clear()
    tp.cut_loop(TapWriter(), RING, job(), "cut", False)
    [key] = tp._LOOPS
    assert key != None and not key == None and key == key  # noqa: E711


# Every function and method of the modules, with the object it is called on.
def everything():
    out = []
    for mod in (tp, pk, tapwriter, _relief, _raycast):
        for name, f in sorted(vars(mod).items()):
            if isinstance(f, types.BuiltinFunctionType) and f.__module__ == mod.__name__:
                out.append((f"{mod.__name__}.{name}", f))
    w = TapWriter()
    w.raw("M30")
    tp._LOOPS.clear()
    tp.cut_loop(TapWriter(), RING, job(), "cut", False)
    [(key, recording)] = tp._LOOPS.items()
    tp._LOOPS.clear()
    for obj in [tp.CutSettings(), job(), w, w.lines, iter(w.lines), key, recording, tp._Rec()]:
        for name in sorted(vars(type(obj))):  # the methods the class itself defines
            f = getattr(obj, name)
            if isinstance(f, types.BuiltinMethodType) or (
                    isinstance(f, types.MethodType) and isinstance(f.__func__, types.BuiltinFunctionType)):
                out.append((f"{type(obj).__name__}.{name}", f))
    return out


def is_method(f):
    return not inspect.ismodule(getattr(f, "__self__", None))


EVERYTHING = everything()
BAD = [None, "x", SURROGATE, 1.5, -1, [1], (None, None), object()]


def signature(f):
    try:
        return inspect.signature(f)
    except ValueError:
        return None  # a kernel of the C API: Python's own argument parsing


def test_the_sweep_sees_every_kind_of_callable():
    names = {n for n, _ in EVERYTHING}
    assert {"brenmil.toolpath.generate", "brenmil.pocket.write", "brenmil.tapwriter.num", "vardelis._relief.sweep",
            "vardelis._raycast.scan", "TapWriter.move", "Lines.index", "CutSettings.speed", "Job.levels",
            "_Recording.write", "_LoopKey.__eq__"} <= names


@pytest.mark.parametrize("name, f", EVERYTHING, ids=[n for n, _ in EVERYTHING])
def test_no_wrong_argument_is_answered_in_the_binding_library_words(name, f):
    sig = signature(f)
    if sig is None:
        calls = [lambda k=k, v=v: f(*[v] * k) for k in range(16) for v in (None, "x")]
    else:
        params = [p for p in sig.parameters.values() if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]
        calls = []
        for i in range(len(params)):
            for bad in BAD:
                args, kw = [], {}
                for k, p in enumerate(params):
                    v = bad if k == i else (None if p.default is p.empty else p.default)
                    if p.kind == p.KEYWORD_ONLY:
                        kw[p.name] = v
                    else:
                        args.append(v)
                calls.append(lambda a=tuple(args), k=kw: f(*a, **k))
    for call in calls:
        error, text = message(call)
        assert error is None or not any(t in text for t in BINDING_TEXT), (name, text)


def python_twin(name, sig, method):
    """A Python function (or method of a class) with the same parameters."""
    plain = sig.replace(parameters=[p.replace(default=None) if p.default is not p.empty else p
                                    for p in sig.parameters.values()])
    params = str(plain)
    if method:
        params = "(self" + (", " if params != "()" else "") + params[1:]
        ns = {}
        exec(f"class Twin:\n    def {name}{params}: pass", ns)
        return ns["Twin"]().__getattribute__(name)
    ns = {}
    exec(f"def {name}{params}: pass", ns)
    return ns[name]


# The kernels parse their arguments with the interpreter's C API and a type's
# __new__ is the interpreter's own: their words differ from a def's, and are
# Python's already.
DEFS = [(n, f) for n, f in EVERYTHING if not n.startswith("vardelis.") and not n.endswith(".__new__")]


@pytest.mark.parametrize("name, f", DEFS, ids=[n for n, _ in DEFS])
def test_a_call_that_does_not_fit_the_parameters_is_refused_as_python_refuses_it(name, f):
    sig = signature(f)
    short = f.__name__
    twin = python_twin(short, sig, method=is_method(f))
    kinds = {p.kind for p in sig.parameters.values()}
    positional = [p.name for p in sig.parameters.values() if p.kind == p.POSITIONAL_OR_KEYWORD]
    calls = [lambda g: g()]
    if inspect.Parameter.VAR_POSITIONAL not in kinds:
        calls.append(lambda g: g(*[None] * (len(positional) + 1)))
    if inspect.Parameter.VAR_KEYWORD not in kinds:
        calls.append(lambda g: g(no_such_argument=1))
    if positional:
        calls.append(lambda g: g(None, **{positional[0]: None}))
    for call in calls:
        want_error, want = message(lambda: call(twin))
        if want_error is None:
            continue  # a call that fits: what it does is the function's own affair
        got_error, got = message(lambda: call(f))
        assert (got_error, got) == (want_error, want.replace("Twin.", "")), name
