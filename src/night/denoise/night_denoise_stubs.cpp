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
i32 NightChroma_GuidedDenoise(MemHandle, WorkerPool*, ImageFrame*, i32) { return VL_OK; }
i32 NightChroma_GuideToBgr(WorkerPool*, const u8*, const u8*, i32, i32, ImageFrame*) { return VL_OK; }
