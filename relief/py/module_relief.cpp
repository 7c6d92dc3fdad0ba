// vardelis._relief: lowering the height map along moves and drawing it.
#include <cmath>

#include "relief/project.hpp"
#include "relief/py/bindings.hpp"
#include "relief/sweep.hpp"
#include "relief/top_view.hpp"

namespace nb = nanobind;

namespace brenmil::relief::bind {

namespace {

// Moves, image rows of the camera view, and rows of the top view per block.
constexpr std::ptrdiff_t kSweepBlock = 128, kProjectBlock = 48, kPlanBlock = 128;

// Lowers the grid in place, taking moves in the order given by indices, a block at a time. An
// error or a stop part way leaves the work of earlier blocks in the grid.
PyObject* sweep(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"grid", "x0", "y0", "step", "moves", "indices", "stop", nullptr};
    PyObject *grid_arg, *x0_arg, *y0_arg, *step_arg, *moves_arg, *indices_arg, *stop;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOOO:sweep", const_cast<char**>(names), &grid_arg, &x0_arg,
                                     &y0_arg, &step_arg, &moves_arg, &indices_arg, &stop))
        return nullptr;
    return guarded([&] {
        Buffer grid, moves, indices;
        grid.take(grid_arg, "grid", Elem::f32, 2, true);
        // These conversions stand between the takes so that the first bad argument in signature
        // order is the one reported. They can run Python code, and the grid buffer is already held
        // by then.
        double x0 = to_float(x0_arg), y0 = to_float(y0_arg), step = to_float(step_arg);
        moves.take(moves_arg, "moves", Elem::f64, 2, false);
        indices.take(indices_arg, "indices", Elem::i64, 1, false);
        // Runs even when indices is empty, so a wrong column count or step is an error although no
        // move would be applied.
        if (!sweep_frame_valid(moves.extent(1), step)) fail(PyExc_ValueError, "Некорректная сетка");

        const SweepGrid g{grid.data<float>(), grid.extent(0), grid.extent(1), x0, y0, step};
        const MoveTable table{moves.data<const double>(), moves.extent(0)};
        const std::int64_t* order = indices.data<const std::int64_t>();
        Outcome o =
            run_blocks(stop, true, 0, indices.extent(0), kSweepBlock, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
                // Any return value other than end makes the loop finish as failed. With 300
                // indices the blocks are 0..128, 128..256 and 256..300; if the second call returns
                // 200, the third is never run.
                return sweep_entries(g, table, order, begin, end) == end;
            });
        // The error is raised here and not in the worker, which runs without the interpreter lock.
        // Without this line result() would return False, the same answer as for a stop.
        if (o == Outcome::failed) fail(PyExc_ValueError, "Некорректный номер хода");
        return result(o);
    });
}

// Fills one ProjectFrame from the arguments, checks it as a whole, then renders it in blocks of
// image rows. Scalars and arrays are converted before the four iterables, so a bad mode is
// reported ahead of a bad stock.
PyObject* project(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"z",   "out",  "gx",   "gy",    "cell", "thickness", "stock", "matrix",
                                  "ray", "base", "mode", "grain", "stop", "hits",      nullptr};
    PyObject *z_arg, *out_arg, *gx_arg, *gy_arg, *cell_arg, *thickness_arg, *stock_arg, *matrix_arg, *ray_arg,
        *base_arg, *mode_arg, *grain_arg;
    // The parser leaves omitted optional arguments untouched, so both need None as their starting
    // value.
    PyObject *stop = Py_None, *hits_arg = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOOOOOOOO|OO:project", const_cast<char**>(names), &z_arg,
                                     &out_arg, &gx_arg, &gy_arg, &cell_arg, &thickness_arg, &stock_arg, &matrix_arg,
                                     &ray_arg, &base_arg, &mode_arg, &grain_arg, &stop, &hits_arg))
        return nullptr;
    return guarded([&] {
        Buffer z, out, grain, hits;
        z.take(z_arg, "z", Elem::f32, 2, false);
        out.take(out_arg, "out", Elem::u8, 3, true);
        ProjectFrame f{};
        f.map.x0 = to_float(gx_arg);
        f.map.y0 = to_float(gy_arg);
        f.map.cell = to_float(cell_arg);
        f.thickness = to_float(thickness_arg);
        f.mode = to_int32(mode_arg);
        grain.take(grain_arg, "grain", Elem::u8, 3, false);
        // Without hits the buffer stays empty, f.depth becomes null and pixels go to out. With
        // hits, out still supplies the image size, so the two must agree: an out of 480 × 640 × 4
        // needs hits of 480 × 640.
        if (hits_arg != Py_None) {
            hits.take(hits_arg, "hits", Elem::f32, 2, true);
            if (hits.extent(0) != out.extent(0) || hits.extent(1) != out.extent(1))
                fail(PyExc_ValueError, "Некорректная карта глубины кадра");
        }
        double stock[4], matrix[6], ray[2], base[3];
        // Each argument may be any iterable with exactly this many items. All its items are
        // fetched before the first one is converted.
        unpack(stock_arg, stock, 4, to_float);
        unpack(matrix_arg, matrix, 6, to_float);
        unpack(ray_arg, ray, 2, to_float);
        unpack(base_arg, base, 3, to_float);
        f.map.cells = z.data<const float>();
        f.map.rows = z.extent(0);
        f.map.cols = z.extent(1);
        f.stock = {stock[0], stock[1], stock[2], stock[3]};
        // The matrix lists x and y factors in pairs: column step, row step, then shift. With (0.5,
        // 0, 0, -0.5, 10, 90), pixel (0, 0) looks at x = 0.5·0.5 + 10 = 10.25 and y = -0.5·0.5 +
        // 90 = 89.75.
        f.camera = {matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5], ray[0], ray[1]};
        f.base = {base[0], base[1], base[2]};
        f.grain = grain.data<const std::uint8_t>();
        f.out = out.data<std::uint8_t>();
        f.depth = hits.data<float>();
        f.height = out.extent(0);
        f.width = out.extent(1);
        // The texture's extents and the channel count of out have no place in the frame, so they
        // are passed beside it.
        if (!project_frame_valid(f, grain.extent(0), grain.extent(1), grain.extent(2), out.extent(2)))
            fail(PyExc_ValueError, "Некорректные размеры поверхности");

        // Here the token is optional, and None means the loop runs to the end without asking. The
        // blocks share one frame and differ only in their rows: a height of 100 gives 0..48,
        // 48..96 and 96..100.
        return result(
            run_blocks(stop, false, 0, f.height, kProjectBlock, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
                project_rows(f, begin, end);
                return true;
            }));
    });
}

// Draws only the rows and columns named by region. The base and region iterables are unpacked
// after gx and gy, although they come earlier in the signature, and this decides which error is
// seen first.
PyObject* paint_plan(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"z",      "out",   "thickness", "cell", "base", "mode",
                                  "region", "grain", "gx",        "gy",   "stop", nullptr};
    PyObject *z_arg, *out_arg, *thickness_arg, *cell_arg, *base_arg, *mode_arg, *region_arg, *grain_arg, *gx_arg,
        *gy_arg;
    PyObject* stop = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOOOOOO|O:paint_plan", const_cast<char**>(names), &z_arg,
                                     &out_arg, &thickness_arg, &cell_arg, &base_arg, &mode_arg, &region_arg, &grain_arg,
                                     &gx_arg, &gy_arg, &stop))
        return nullptr;
    return guarded([&] {
        Buffer z, out, grain;
        z.take(z_arg, "z", Elem::f32, 2, false);
        out.take(out_arg, "out", Elem::u8, 3, true);
        PlanFrame f{};
        f.thickness = to_float(thickness_arg);
        f.map.cell = to_float(cell_arg);
        f.mode = to_int32(mode_arg);
        grain.take(grain_arg, "grain", Elem::u8, 3, false);
        f.map.x0 = to_float(gx_arg);
        f.map.y0 = to_float(gy_arg);
        double base[3];
        std::int64_t region[4];
        unpack(base_arg, base, 3, to_float);
        // The order is first row, first column, end row, end column. Integers beyond 64 bits are
        // clamped instead of raising an overflow error, so they reach the region check below like
        // any other bad value.
        unpack(region_arg, region, 4, to_int64);
        f.map.cells = z.data<const float>();
        f.map.rows = z.extent(0);
        f.map.cols = z.extent(1);
        f.base = {base[0], base[1], base[2]};
        f.grain = grain.data<const std::uint8_t>();
        f.out = out.data<std::uint8_t>();
        if (!plan_frame_valid(f, out.extent(0), out.extent(1), out.extent(2), grain.extent(0), grain.extent(1),
                              grain.extent(2), region[0], region[1], region[2], region[3]))
            fail(PyExc_ValueError, "Некорректная область отображения");
        // The check receives the region as separate arguments, and the column limits enter the
        // frame only once it has passed. The row limits are not stored here; they drive the block
        // loop.
        f.col_begin = region[1];
        f.col_end = region[3];

        // For region (10, 20, 300, 80) the row blocks are 10..138, 138..266 and 266..300, each
        // with column limits 20 and 80. An empty row range paints nothing and returns True without
        // asking the token.
        return result(
            run_blocks(stop, false, region[0], region[2], kPlanBlock, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
                paint_rows(f, begin, end);
                return true;
            }));
    });
}

// The opening line of each text, up to the "--" mark, is read by the interpreter as the call
// signature, with $module left out. It has to be kept in step with the names array and the
// defaults of its function.
PyMethodDef kFunctions[] = {
    {"sweep", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sweep)), METH_VARARGS | METH_KEYWORDS,
     "sweep($module, grid, x0, y0, step, moves, indices, stop)\n--\n\n"
     "Огибающая рабочей кромки, в том числе на наклонной прямой.\n"
     "Опускает карту высот grid вдоль ходов moves с номерами indices; "
     "True — все ходы нанесены, False — остановлено по stop."},
    {"project", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(project)), METH_VARARGS | METH_KEYWORDS,
     "project($module, z, out, gx, gy, cell, thickness, stock, matrix, ray, base, mode, grain, "
     "stop=None, hits=None)\n--\n\n"
     "Ортографическая камера. До первого попадания движемся вдоль луча в ячейках листа.\n"
     "Нулевая глубина вне рабочей сетки симуляции означает нетронутый материал."},
    {"paint_plan", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(paint_plan)),
     METH_VARARGS | METH_KEYWORDS,
     "paint_plan($module, z, out, thickness, cell, base, mode, region, grain, gx, gy, stop=None)\n--\n\n"
     "Цвет в координатах материала. При воспроизведении обновляется только след."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

}  // namespace brenmil::relief::bind

// A nonzero result means a Python error is already set; raising it makes the import fail.
NB_MODULE(_relief, m) {
    m.doc() = "Экранный рельеф. Вход — только прочитанные перемещения, выход — глубины или пиксели.";
    if (PyModule_AddFunctions(m.ptr(), brenmil::relief::bind::kFunctions) != 0) nb::raise_python_error();
}
