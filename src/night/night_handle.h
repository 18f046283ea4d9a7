// Handle of the night-scene engine, its frame list, the optional guide mask
// that marks the dark part of a scene, and the engine's version record.
//
// The guide mask is made for one run: Night_SetGuideMask installs it (or
// clears it when the scene has too little contrast or too few dark pixels
// anywhere), the run releases it. A handle holds one mask at a time: a second
// install replaces the first.
#ifndef VORLUNE_NIGHT_NIGHT_HANDLE_H
#define VORLUNE_NIGHT_NIGHT_HANDLE_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NIGHT_HANDLE_TAG 280
#define NIGHT_MAX_FRAMES 12

typedef struct NightHandle {
  u64 sizeTag;         // NIGHT_HANDLE_TAG while the handle is valid
  MemHandle mem;       // every allocation of the engine and its runs
  u64* stats;          // 256 counts: luma histogram of the latest fused image
  u64 narrowHist;      // written and reused by the luma statistics
  u64 splitMode;
  ImageFrame* guideMask;  // format 0x701 with its own plane, or null
} NightHandle;

// Input of a run: the first `count` (2..12) frames are used.
typedef struct NightFrameList {
  i64 count;
  ImageFrame* frames[NIGHT_MAX_FRAMES];
} NightFrameList;

// VL_OK and *out set; VL_BAD_ARG for a null out; VL_NO_MEMORY (nothing
// allocated, *out untouched).
i32 Night_Create(MemHandle mem, NightHandle** out);
// Releases the guide mask, the statistics and the handle and clears *handle;
// nothing for a null pointer or handle or a handle whose tag is wrong.
void Night_Destroy(NightHandle** handle);
// VL_BAD_ARG for a null handle or grey image, a null plane or a size below 1;
// VL_UNSUPPORTED for a format other than 0x701 (mask unchanged); VL_NO_MEMORY
// (no mask afterwards); else VL_OK, with or without a mask.
i32 Night_SetGuideMask(NightHandle* handle, const ImageFrame* grey);
// Releases the handle's guide mask through mem and clears the pointer.
void Night_ReleaseGuideMask(MemHandle mem, NightHandle** handle);
// Otsu threshold 0..255 of plane 0 (0 for a null or empty image).
i32 NightImg_OtsuThreshold(const ImageFrame* grey);
// Fills the engine's version record; nothing for null.
void Night_GetVersion(VersionInfo* out);

#ifdef __cplusplus
}
#endif

#endif
