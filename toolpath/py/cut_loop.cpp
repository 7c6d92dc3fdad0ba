// The contour cut loop in the module: `_cut_loop` (the planner), `cut_loop`
// (the planner behind the process-wide cache `_LOOPS`) and `_Rec`, the
// recorder of writer calls. The cache holds its cuts as compact recordings
// under keys of the core's own, so a hit costs no interpreter object per
// move; a recording is written straight into a TapWriter, and through
// `move` calls into any other writer.
#include <nanobind/stl/string.h>

#include <optional>
#include <string>

#include "common/py/functions.hpp"
#include "common/py/job.hpp"
#include "common/py/points.hpp"
#include "common/py/py.hpp"
#include "common/py/text.hpp"
#include "common/py/writer.hpp"
#include "toolpath/cut_loop.hpp"
#include "toolpath/loop_cache.hpp"
#include "toolpath/py/bindings.hpp"

namespace brenmil::toolpath::bind {

namespace {

nb::handle g_module;  // for `_LOOPS` as the module holds it at each call

// A key in `_LOOPS`. A lookup wraps the caller's key without copying it;
// stored keys own theirs.
struct KeyObj {
    std::shared_ptr<const LoopKey> owned;
    const LoopKey* key;
};

struct RecordingObj {
    std::shared_ptr<const Recording> rec;
};

// The arguments of one contour cut as the planner and the cache take them.
struct Call {
    Ring pts;
    Job job;
    CutOptions opt;
    std::optional<std::string> mode_text;
    std::optional<double> base_key;

    Call(nb::handle pts_, nb::handle job_, nb::handle mode, nb::handle slow_end, nb::handle lead, nb::handle z_top,
         nb::handle levels, nb::handle base, nb::handle tabs)
        : pts(py::points(pts_)), job(job_from_py(job_)) {
        if (PyUnicode_Check(mode.ptr())) {
            mode_text = py::utf8(mode);
            if (*mode_text == "hole") opt.mode = CutMode::hole;
            else if (*mode_text == "slot") opt.mode = CutMode::slot;
        }
        opt.slow_end = py::truthy(slow_end);
        if (!lead.is_none()) opt.lead = py::point(lead);
        opt.z_top = py::to_double(z_top);
        if (!levels.is_none()) opt.levels = py::doubles(levels);
        if (!base.is_none()) {
            const Num b = num_from_py(base);
            // Any false value selects the feed of the mode, as 0 does.
            if (b.truth) {
                if (!b.number) throw nb::type_error("base must be a number");
                opt.base = feed_of(b);
            }
            base_key = b.number ? b.value() : 0.0;
        }
        if (!tabs.is_none()) opt.tabs = py::doubles(tabs);
    }

    LoopKey key(nb::handle job_obj) const {
        return LoopKey(LoopKey::Args::of(pts, job_text(job_obj), mode_text, opt, base_key), job);
    }
};

// `_LOOPS`, the module's own dictionary (or whatever mapping the host has put
// in its place), as the core's cache. Each look-up and store takes the
// interpreter lock: the core cuts its contours with the lock let go.
class DictCache final : public LoopCache {
public:
    explicit DictCache(nb::object d) : d_(std::move(d)) {}

    std::shared_ptr<const Recording> find(const LoopKey& key) override {
        nb::gil_scoped_acquire gil;
        nb::object k = nb::cast(KeyObj{nullptr, &key});
        PyObject* v = PyObject_GetItem(d_.ptr(), k.ptr());
        // A mapping of the host's own may have kept the lookup key: then it
        // must own what it holds.
        if (k.ptr()->ob_refcnt > 1) {
            KeyObj& ko = nb::cast<KeyObj&>(k);
            ko.owned = std::make_shared<const LoopKey>(key);
            ko.key = ko.owned.get();
        }
        if (!v) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) nb::raise_python_error();
            PyErr_Clear();
            return nullptr;
        }
        nb::object value = nb::steal(v);
        RecordingObj* r = nullptr;
        if (!nb::try_cast<RecordingObj*>(value, r) || !r)
            throw nb::type_error("_LOOPS holds something that is no contour recording");
        return r->rec;
    }

    std::shared_ptr<const Recording> store(LoopKey key, Recording rec) override {
        nb::gil_scoped_acquire gil;
        auto ptr = std::make_shared<const Recording>(std::move(rec));
        auto owned = std::make_shared<const LoopKey>(std::move(key));
        nb::object k = nb::cast(KeyObj{owned, owned.get()});
        nb::object v = nb::cast(RecordingObj{ptr});
        if (nb::len(d_) > kLimit) d_.attr("clear")();
        if (PyObject_SetItem(d_.ptr(), k.ptr(), v.ptr()) < 0) nb::raise_python_error();
        return ptr;
    }

private:
    nb::object d_;
};

// The recorded moves as the triples a `_Rec` holds.
nb::list calls_of(const Recording& rec) {
    nb::list out;
    rec.each([&](const Recording::Move& m) {
        nb::dict kw;
        if (m.x) kw["x"] = *m.x;
        if (m.y) kw["y"] = *m.y;
        if (m.z) kw["z"] = *m.z;
        if (m.f) kw["f"] = py::PyWriter::feed(*m.f);
        out.append(nb::make_tuple("move", nb::make_tuple(py::str_of(m.code)), kw));
    });
    return out;
}

const char* const kCutLoopSig =
    "(w, pts, job, mode, slow_end, lead=None, z_top=0.0, levels=None, base=None, tabs=None)";

}  // namespace

std::unique_ptr<LoopCache> loop_cache() { return std::make_unique<DictCache>(g_module.attr("_LOOPS")); }

std::string job_text(nb::handle job) { return py::utf8(nb::repr(job)); }

void define_cut_loop(nb::module_& m) {
    g_module = m;

    nb::class_<KeyObj> key(m, "_LoopKey", "Ключ записанного реза контура.");
    py::method_of(key, "__hash__", "(self)", nullptr,
                  [](const KeyObj& k) { return static_cast<Py_ssize_t>(k.key->hash() >> 1); });
    py::method_of(
        key, "__eq__", "(self, other)", nullptr,
        [](const KeyObj& a, nb::handle b) -> nb::object {
            KeyObj* o = nullptr;
            if (!nb::try_cast<KeyObj*>(b, o) || !o) return nb::borrow(Py_NotImplemented);
            return nb::bool_(*a.key == *o->key);
        },
        nb::arg("other").none());
    py::method_of(key, "__sizeof__", "(self)", nullptr, [](const KeyObj& k) {
        return sizeof(KeyObj) + (k.owned ? sizeof(LoopKey) + 16 + k.key->heap_bytes() : 0);
    });

    nb::class_<RecordingObj> recording(m, "_Recording", "Записанные движения одного контура.");
    py::method_of(recording, "__len__", "(self)", nullptr, [](const RecordingObj& r) { return r.rec->size(); });
    recording.def_prop_ro("calls", [](const RecordingObj& r) { return calls_of(*r.rec); });
    py::method_of(recording, "__sizeof__", "(self)", nullptr,
                  [](const RecordingObj& r) { return sizeof(RecordingObj) + sizeof(Recording) + r.rec->heap_bytes(); });
    py::method_of(
        recording, "write", "(self, w)", "Записать движения в программу (как при попадании в кэш).",
        [](const RecordingObj& r, nb::handle w) {
            py::WriterRef out(w);
            r.rec->replay(*out);
        },
        nb::arg("w").none());

    // The recorder: a plain class whose `move` keeps every call as it came.
    nb::dict ns;
    ns["__doc__"] = "Запись вызовов move писателя программы.";
    ns["__module__"] = "brenmil.toolpath";
    ns["__init__"] =
        py::method("__init__", "(self)", nullptr, [](nb::handle self) { nb::setattr(self, "calls", nb::list()); });
    ns["move"] = py::method(
        "move", "(self, *args, **kwargs)", "Запомнить вызов.",
        [](nb::handle self, nb::args args, nb::kwargs kw) {
            self.attr("calls").attr("append")(nb::make_tuple("move", args, kw));
        },
        nb::arg("args"), nb::arg("kwargs"));
    nb::handle type_type = reinterpret_cast<PyObject*>(&PyType_Type);
    m.attr("_Rec") = type_type("_Rec", nb::tuple(), ns);

    auto bind_call = [&m](const char* name, auto&& body, const char* doc) {
        py::def(m, name, kCutLoopSig, doc, body, nb::arg("w").none(), nb::arg("pts").none(), nb::arg("job").none(),
                nb::arg("mode").none(), nb::arg("slow_end").none(), nb::arg("lead").none() = nb::none(),
                nb::arg("z_top").none() = 0.0, nb::arg("levels").none() = nb::none(),
                nb::arg("base").none() = nb::none(), nb::arg("tabs").none() = nb::none());
    };

    bind_call(
        "_cut_loop",
        [](nb::handle w, nb::handle pts, nb::handle job, nb::handle mode, nb::handle slow_end, nb::handle lead,
           nb::handle z_top, nb::handle levels, nb::handle base, nb::handle tabs) {
            Call c(pts, job, mode, slow_end, lead, z_top, levels, base, tabs);
            py::WriterRef out(w);
            write_loop(*out, c.pts, c.job, c.opt);
        },
        "Все проходы одного замкнутого контура: подход, рампы, круги, мостики, замедления, отход.");

    bind_call(
        "cut_loop",
        [](nb::handle w, nb::handle pts, nb::handle job, nb::handle mode, nb::handle slow_end, nb::handle lead,
           nb::handle z_top, nb::handle levels, nb::handle base, nb::handle tabs) {
            Call c(pts, job, mode, slow_end, lead, z_top, levels, base, tabs);
            std::unique_ptr<LoopCache> cache = loop_cache();
            py::WriterRef out(w);
            cut_loop(*cache, *out, c.pts, c.job, c.key(job), c.opt);
        },
        "Рез замкнутого контура через кэш: одинаковый рез с одинаковым заданием берётся из _LOOPS.");

    m.attr("_LOOPS") = nb::dict();
}

}  // namespace brenmil::toolpath::bind
