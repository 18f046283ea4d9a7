// Placeholders until the methods land: each leaves its image unchanged.
#include "night/denoise/night_denoise.h"

i32 NightChroma_GuidedDenoise(MemHandle, WorkerPool*, ImageFrame*, i32) { return VL_OK; }
i32 NightChroma_GuideToBgr(WorkerPool*, const u8*, const u8*, i32, i32, ImageFrame*) { return VL_OK; }
