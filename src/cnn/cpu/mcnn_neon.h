// NEON through SIMDe for the CPU layers, with the rules every twin pair keeps
// so that a NEON twin gives the bytes of its scalar twin:
// - no fused multiply-add: a multiply-add is a multiply, then an add
//   (McnnMla), never vmla/vfma, whose host emulation may fuse;
// - maximum and minimum as compare and select (McnnMaxV/McnnMinV and their
//   scalar forms): the same lanes on every host, where a hardware maximum and
//   its emulation disagree on the sign of zero;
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

static inline simde_float32x4_t McnnMaxV(simde_float32x4_t a, simde_float32x4_t b) {
  return simde_vbslq_f32(simde_vcgtq_f32(a, b), a, b);
}
static inline simde_float32x4_t McnnMinV(simde_float32x4_t a, simde_float32x4_t b) {
  return simde_vbslq_f32(simde_vcltq_f32(a, b), a, b);
}
// Lane-wise true division (AArch64 has it; elsewhere lane by lane).
static inline simde_float32x4_t McnnDivV(simde_float32x4_t a, simde_float32x4_t b) {
#if defined(SIMDE_ARM_NEON_A64V8_NATIVE)
  return vdivq_f32(a, b);
#else
  float x[4], y[4];
  simde_vst1q_f32(x, a);
  simde_vst1q_f32(y, b);
  for (int i = 0; i < 4; ++i) x[i] = x[i] / y[i];
  return simde_vld1q_f32(x);
#endif
}

static inline float McnnMaxF(float a, float b) { return a > b ? a : b; }
static inline float McnnMinF(float a, float b) { return a < b ? a : b; }

#endif
