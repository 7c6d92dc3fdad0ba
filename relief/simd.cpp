/*
 * Picks the kernel path at run time: AVX2 where compiled in and supported by the processor, else
 * the baseline.
 */
#include "relief/simd.hpp"

namespace brenmil::relief {

bool isa_available(Isa isa) {
    if (isa == Isa::base) return true;
#if BRENMIL_RELIEF_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

Isa best_isa() {
    static const Isa best = isa_available(Isa::avx2) ? Isa::avx2 : Isa::base;
    return best;
}

}  // namespace brenmil::relief
