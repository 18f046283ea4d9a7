// Histogram tone curves and fusion thresholds of the three-frame fusion.
//
// From the luma histograms of frame A, frame B and the reference the front
// end derives one 4096-entry tone curve per frame (each frame's quantiles
// mapped onto the reference's, stretched toward full range), the fusion
// thresholds T0, T1, T2, T4, T5, T6 that the block weight kernel compares
// cell brightness with, and the scene flags of the later stages. Context
// fields by role: curve8to12 = pu16Linear, frameCurve = apu16FrameCurve,
// frameGain = aiExpGain, frameSlotRef = iRefIdx, histLuma / histPlane1 /
// histPlane2 = apu32Hist / apu32Hist2 / apu32Hist3, overlapRect = iValid*;
// the scene class is ghostModeB.
#ifndef VORLUNE_HDRFRONT_TONE_HDR_TONE_THRESHOLDS_H
#define VORLUNE_HDRFRONT_TONE_HDR_TONE_THRESHOLDS_H

#include "hdrfront/hdr_front.h"

#ifdef __cplusplus
extern "C" {
#endif

// Integer means m of the three histograms (0 when empty): *outA = mRef - mA,
// *outB = mRef - mB, *outZero = 0. Clears curveSet when the reference and
// frame A lie on opposite sides of 128 (129 and up against 127 and below)
// at least 5 apart. n is not used. VL_OK.
i32 HdrTone_HistMeanTest(HdrFrontContext* ctx, const u32* histA, const u32* histB, const u32* histRef, i32 n,
                         i32* outA, i32* outB, i32* outZero);
// q[1..n]: for k = 1..n the first bin at which a running sum, carried from
// quantile to quantile and started at the bin after the previous quantile's,
// reaches k total / n. When the bins run out q[k] keeps its value and the
// next quantile starts from the same bin; after a 255 every entry is 255.
void HdrTone_Quantiles16(u32* q, u32 n, const u32* hist, u32 total);
// Stretches 17 knots toward 4095 with a gain blending from 1 at the bottom
// to out[16] / (in[16] - in[0]) at the top (unsigned 32-bit arithmetic).
void HdrTone_StretchKnots(u32* out, const u32* in, u32 n, i32 keepBlack);
// Piecewise-linear 4096-entry curve through the knots (xs[k], ys[k]),
// values shifted left by shift and stored in 16 bits; 0 below xs[0]; past
// xs[16] the value of entry xs[16] - 1. VL_OK.
i32 HdrTone_KnotLut4096(u16* lut, const u32* xs, const u32* ys, u32 n, i32 shift);
// Curves, thresholds and scene flags from the histograms of A, B and the
// reference (N samples each). VL_OK; VL_NO_MEMORY for a missing histogram
// (nothing written).
i32 HdrTone_BuildCurvesAndThresholds(MemHandle mem, HdrFrontContext* ctx, const u32* histA, const u32* histB,
                                     const u32* histRef, i32 N, i32* T0, i32* T1, i32* T2, i32* T4, i32* T5, i32* T6);
// The threshold set-up of the three-frame fusion: the mean tests on the
// chroma histograms into curveA and curveB, then the builder on the luma
// histograms into fuseThresholds 0, 1, 2, 4, 5, 6. Fewer than 2 frames:
// expShift = 2 only. VL_OK; VL_NO_MEMORY when a histogram is missing.
i32 HdrFuse_PrepareThresholds(MemHandle mem, HdrFrontContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
