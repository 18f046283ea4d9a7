// Placeholders until the methods land: each leaves its image unchanged.
#include "night/denoise/night_denoise.h"

void NightWavelet_Taps(NightWaveletTaps* taps) { (void)taps; }
i32 NightWavelet_GuidePyramid(MemHandle, WorkerPool*, const ImageFrame*, NightGuidePyramid*, i32) { return VL_OK; }
i32 NightWavelet_LowBandDenoise(MemHandle, WorkerPool*, const NightGuidePyramid*, ImageFrame*, i32,
                                const NightParam*) { return VL_OK; }
i32 NightWavelet_Analyze(MemHandle, WorkerPool*, const ImageFrame*, NightWaveletLevel[], i32) { return VL_OK; }
i32 NightWavelet_Synthesize(MemHandle, WorkerPool*, NightWaveletLevel[], i32, i32, i32, ImageFrame*) { return VL_OK; }
i32 NightWavelet_GuidedLowBand(MemHandle, WorkerPool*, const u8*, i32*, i32, i32, i32, f32) { return VL_OK; }
i32 NightWavelet_NoiseFloor(MemHandle, const i32*, i32) { return 0; }
i32 NightBox_MeanI32(MemHandle, WorkerPool*, const i32*, i32, i32, i32, i32*, i32, i32) { return VL_OK; }
i32 NightPlane_Alloc(MemHandle, NightPlane*, i32, i32, i32) { return VL_OK; }
void NightPlane_Free(MemHandle, NightPlane*) {}
void NightPyr_BuildWeights(u32*, f32, i32) {}
void NightPyr_BuildReciprocals(u32*) {}
i32 NightPyr_RangeDenoise(MemHandle, WorkerPool*, ImageFrame*, ImageFrame*, f32, f32) { return VL_OK; }
i32 NightPyr_Build(MemHandle, WorkerPool*, const ImageFrame*, NightPlane[NIGHT_PYR_LEVELS],
                   NightPlane[NIGHT_PYR_LEVELS][2], i32, bool, bool) { return VL_OK; }
i32 NightPyr_RangeFilter(MemHandle, WorkerPool*, const NightPlane*, NightPlane*, const u32*, const u32*) {
  return VL_OK;
}
void NightPyr_DeltaFromBase(WorkerPool*, NightPlane*, const NightPlane*) {}
void NightPyr_AddDelta(WorkerPool*, NightPlane*, const NightPlane*) {}
void NightPyr_AddChromaDelta(WorkerPool*, NightPlane*, const NightPlane*, const NightPlane*) {}
i32 NightPyr_LumaDown2x(MemHandle, WorkerPool*, const u8*, i32, i32, i32, u8*, i32, i32, i32) { return VL_OK; }
i32 NightPyr_ChromaSplitDown2x(MemHandle, WorkerPool*, const u8*, i32, i32, i32, u8*, u8*, i32, i32, i32) {
  return VL_OK;
}
i32 NightPyr_Up2x(MemHandle, WorkerPool*, const NightPlane*, NightPlane*) { return VL_OK; }
i32 NightChroma_GuidedDenoise(MemHandle, WorkerPool*, ImageFrame*, i32) { return VL_OK; }
i32 NightChroma_GuideToBgr(WorkerPool*, const u8*, const u8*, i32, i32, ImageFrame*) { return VL_OK; }
