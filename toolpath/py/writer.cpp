// Moves written through the program writer the way the core writes them:
// straight into a TapWriter, through Python into any other writer object.
#include <optional>
#include <string>
#include <vector>

#include "common/py/functions.hpp"
#include "common/py/job.hpp"
#include "common/py/points.hpp"
#include "common/py/py.hpp"
#include "common/py/text.hpp"
#include "common/py/writer.hpp"
#include "toolpath/py/bindings.hpp"

namespace brenmil::toolpath::bind {

namespace {

std::optional<double> word(nb::handle v) {
    if (v.is_none()) return std::nullopt;
    return py::to_double(v);
}

// Each move is (code, x, y, z, f), None for a word left out, the feed of the
// kind it is given in; returns whether the moves went into the writer
// directly.
bool write_moves(nb::handle w, nb::handle moves) {
    struct Move {
        std::string code;
        Writer::Opt x, y, z;
        Writer::OptFeed f;
    };
    // All read before the first is written: a move that cannot be read
    // leaves the writer as it was.
    std::vector<Move> read;
    for (nb::handle m : moves) {
        auto [code, x, y, z, f] = py::unpack<5>(m);
        Writer::OptFeed feed;
        if (!f.is_none()) feed = feed_of(num_from_py(f));
        read.push_back({py::utf8_arg(code, "move", "code"), word(x), word(y), word(z), feed});
    }
    py::WriterRef out(w);
    for (const Move& m : read) out->move(m.code, m.x, m.y, m.z, m.f);
    return out.direct();
}

}  // namespace

void define_writer(nb::module_& m) {
    py::def(m, "_write_moves", "(w, moves)",
            "Записать движения (код, x, y, z, f) через программу записи, как их пишет ядро.", &write_moves,
            nb::arg("w").none(), nb::arg("moves").none());
}

}  // namespace brenmil::toolpath::bind
