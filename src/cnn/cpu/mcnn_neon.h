// NEON through SIMDe for the CPU layers, with the two rules every twin pair
// keeps so that a NEON twin gives the bytes of its scalar twin:
// - no fused multiply-add: a multiply-add is a multiply, then an add
//   (McnnMla), never vmla/vfma, whose host emulation may fuse;
// - a lane computes exactly what the scalar twin computes for that element,
//   in the same order.
#ifndef VORLUNE_CNN_CPU_MCNN_NEON_H
#define VORLUNE_CNN_CPU_MCNN_NEON_H

#ifndef SIMDE_X86_FMA_NO_NATIVE
#define SIMDE_X86_FMA_NO_NATIVE
#endif
#include <simde/arm/neon.h>

// acc + a x b, rounded twice.
static inline simde_float32x4_t McnnMla(simde_float32x4_t acc, simde_float32x4_t a, simde_float32x4_t b) {
  return simde_vaddq_f32(acc, simde_vmulq_f32(a, b));
}
static inline simde_float32x4_t McnnMlaN(simde_float32x4_t acc, simde_float32x4_t a, float b) {
  return simde_vaddq_f32(acc, simde_vmulq_n_f32(a, b));
}

#endif
