// Instruction-set paths of the kernels. Every kernel body is compiled twice
// from one source: once for the baseline of the target (SSE2 on x86-64) and,
// on x86-64, once more for AVX2, chosen at run time. Both paths do the same
// IEEE operations in the same order (no contraction into fused multiply-adds,
// no fast-math), so their results agree to the last bit; only the width of
// the vectors differs.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define BRENMIL_RELIEF_AVX2 1
#define BRENMIL_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define BRENMIL_RELIEF_AVX2 0
#define BRENMIL_TARGET_AVX2
#endif

// Helpers of the kernel bodies are always inlined, so that each path gets
// its own copy compiled for its own instruction set.
#if defined(__GNUC__)
#define BRENMIL_INLINE inline __attribute__((always_inline))
#else
#define BRENMIL_INLINE inline
#endif

#include <utility>

namespace brenmil::relief {

enum class Isa { base, avx2 };

// The widest path this processor runs.
Isa best_isa();

// Whether this processor runs the path.
bool isa_available(Isa isa);

// Runs the kernel body Body (an always-inlined function) compiled for the
// path: each of the two functions below gets its own copy of the body.
template <auto Body, class... A>
auto on_base(A&&... a) {
    return Body(std::forward<A>(a)...);
}

#if BRENMIL_RELIEF_AVX2
template <auto Body, class... A>
BRENMIL_TARGET_AVX2 auto on_avx2(A&&... a) {
    return Body(std::forward<A>(a)...);
}
#endif

template <auto Body, class... A>
auto on_path(Isa isa, A&&... a) {
#if BRENMIL_RELIEF_AVX2
    if (isa == Isa::avx2) return on_avx2<Body>(std::forward<A>(a)...);
#endif
    (void)isa;
    return on_base<Body>(std::forward<A>(a)...);
}

}  // namespace brenmil::relief
