// Moves written through the program writer the way the core writes them:
// straight into a TapWriter, through Python into any other writer object.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/py/functions.hpp"
#include "common/py/writer.hpp"
#include "toolpath/py/bindings.hpp"
#include "common/py/job.hpp"

namespace brenmil::toolpath::bind {

namespace {

using Opt = std::optional<double>;
using Move = std::tuple<std::string, Opt, Opt, Opt, nb::object>;

// Each move is (code, x, y, z, f), None for a word left out, the feed of the
// kind it is given in; returns whether the moves went into the writer
// directly.
bool write_moves(nb::handle w, const std::vector<Move>& moves) {
    py::WriterRef out(w);
    for (const auto& [code, x, y, z, f] : moves) {
        Writer::OptFeed feed;
        if (!f.is_none()) feed = feed_of(num_from_py(f));
        out->move(code, x, y, z, feed);
    }
    return out.direct();
}

}  // namespace

void define_writer(nb::module_& m) {
    py::def(m, "_write_moves", "(w, moves)", "Записать движения (код, x, y, z, f) через программу записи, как их пишет ядро.",
            &write_moves, nb::arg("w").none(), nb::arg("moves").none());
}

}  // namespace brenmil::toolpath::bind
