// Writes a list of recorded moves straight into a fresh TapWriter, again and
// again, and prints the best time: the plain cost of writing a contour's
// moves, against which bench_cut_loop.py measures planning and the cache.
//
// Input file: per move one byte (1 x, 2 y, 4 z, 8 f, 16 a whole feed, 32 G1
// rather than G0), then the given words as little-endian doubles.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "tapwriter/tapwriter.hpp"

namespace {

struct Move {
    bool g1;
    std::optional<double> x, y, z;
    std::optional<brenmil::Feed> f;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_cut_loop MOVES REPEATS\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Move> moves;
    size_t at = 0;
    auto next = [&] {
        double v;
        std::copy(bytes.data() + at, bytes.data() + at + sizeof v, reinterpret_cast<char*>(&v));
        at += sizeof v;
        return v;
    };
    while (at < bytes.size()) {
        const auto fl = static_cast<unsigned char>(bytes[at++]);
        Move m{(fl & 32) != 0, {}, {}, {}, {}};
        if (fl & 1) m.x = next();
        if (fl & 2) m.y = next();
        if (fl & 4) m.z = next();
        if (fl & 8) m.f = brenmil::Feed::of(next(), (fl & 16) != 0);
        moves.push_back(m);
    }
    const long reps = std::atol(argv[2]);
    double best = 1e9;
    size_t lines = 0;
    for (long r = 0; r < reps; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        brenmil::TapWriter w;
        for (const Move& m : moves) w.move(m.g1 ? "G1" : "G0", m.x, m.y, m.z, m.f);
        lines = w.line_count();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    std::printf("%zu %.9f %zu\n", moves.size(), best, lines);
    return 0;
}
