// vardelis._raycast: camera rays against the height map.
#include <cmath>

#include "relief/py/bindings.hpp"
#include "relief/scan.hpp"

namespace nb = nanobind;

namespace brenmil::relief::bind {

namespace {

// The stop token is asked and the interpreter lock retaken once per block, so this sets how soon a
// stop takes effect. 10000 rays run as 0..4096, 4096..8192 and 8192..10000.
constexpr std::ptrdiff_t kScanBlock = 4096;  // rays per block

// Parsing stays outside guarded() because a failed parse has already set its Python error and NULL
// is enough. Everything that touches Python objects comes before run_blocks. The worker sees only
// raw pointers, which stay valid because the Buffers outlive the loop.
PyObject* scan(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"x", "y", "z", "solid", "offsets", "bounds", "hits", "stop", nullptr};
    PyObject *x_arg, *y_arg, *z_arg, *solid_arg, *offsets_arg, *bounds_arg, *hits_arg, *stop;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOOOO:scan", const_cast<char**>(names), &x_arg, &y_arg, &z_arg,
                                     &solid_arg, &offsets_arg, &bounds_arg, &hits_arg, &stop))
        return nullptr;
    return guarded([&] {
        Buffer x, y, z, solid, offsets, bounds, hits;
        x.take(x_arg, "x", Elem::f64, 1, false);
        y.take(y_arg, "y", Elem::f64, 1, false);
        z.take(z_arg, "z", Elem::f32, 2, false);
        solid.take(solid_arg, "solid", Elem::u8, 2, false);
        offsets.take(offsets_arg, "offsets", Elem::f64, 2, false);
        bounds.take(bounds_arg, "bounds", Elem::f64, 1, false);
        hits.take(hits_arg, "hits", Elem::i32, 2, true);
        const double* b = bounds.data<const double>();
        // bounds may be None or have another length, so b[2] is read only when there are exactly
        // seven values. Otherwise NAN stands in for it, and the real length goes to the check as
        // well.
        const bool seven = bounds.extent(0) == 7;
        if (!ray_grid_valid(x.extent(0), y.extent(0), z.extent(0), z.extent(1), solid.extent(0), solid.extent(1),
                            offsets.extent(0), offsets.extent(1), bounds.extent(0), hits.extent(0), hits.extent(1),
                            seven ? b[2] : NAN))
            fail(PyExc_ValueError, "Invalid ray grid");

        // Filled only after the check, since it reads b[0] to b[6] and narrows the extents to 32
        // bits. The column count of z goes in before the row count.
        const RayGrid grid{z.data<const float>(),
                           solid.data<const std::uint8_t>(),
                           static_cast<std::int32_t>(z.extent(1)),
                           static_cast<std::int32_t>(z.extent(0)),
                           b[0],
                           b[1],
                           b[2],
                           b[3],
                           b[4],
                           b[5],
                           b[6]};
        const RaySet rays{x.data<const double>(), y.data<const double>(), offsets.data<const double>(),
                          static_cast<std::int32_t>(offsets.extent(0)), hits.data<std::int32_t>()};
        // The token is required here: with at least one ray, passing None fails on the is_set
        // call. With no rays the token is not asked and the result is True. The worker always
        // returns true, so False can only mean a stop, and blocks already run are not undone.
        return result(run_blocks(stop, true, 0, x.extent(0), kScanBlock, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
            scan_rays(grid, rays, begin, end);
            return true;
        }));
    });
}

// METH_KEYWORDS makes the interpreter call with three arguments, while PyCFunction declares two,
// hence the cast through a plain function pointer. The table must outlive the module's functions,
// and the null entry ends it.
PyMethodDef kFunctions[] = {
    {"scan", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(scan)), METH_VARARGS | METH_KEYWORDS,
     "scan($module, x, y, z, solid, offsets, bounds, hits, stop)\n--\n\n"
     "Первое попадание каждого луча в материал: hits[p] = (номер ячейки, уровень) или (-1, 0).\n"
     "True — все лучи пройдены, False — остановлено по stop."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

}  // namespace brenmil::relief::bind

// The functions are added as plain C API functions, so nanobind does not translate their
// exceptions; guarded() does that inside each one.
NB_MODULE(_raycast, m) {
    m.doc() = "Пересечение лучей камеры с той же картой высот, без выделений памяти на каждом уровне.";
    if (PyModule_AddFunctions(m.ptr(), brenmil::relief::bind::kFunctions) != 0) nb::raise_python_error();
}
