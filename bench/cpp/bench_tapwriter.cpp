// Writes N G1 moves (a spiral that changes X, Y and Z on every move and the
// feed now and then) through TapWriter and prints moves per second.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tapwriter/tapwriter.hpp"

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    brenmil::TapWriter w;
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        double a = static_cast<double>(i) * 0.01;
        w.move("G1", 500.0 + 400.0 * std::cos(a), 300.0 + 250.0 * std::sin(a), -0.001 * static_cast<double>(i % 18000),
               (i % 50 == 0) ? 900.0 : 1800.0);
    }
    auto t1 = std::chrono::steady_clock::now();
    double s = std::chrono::duration<double>(t1 - t0).count();
    std::printf("%ld %.6f %zu\n", n, s, w.line_count());
    return 0;
}
