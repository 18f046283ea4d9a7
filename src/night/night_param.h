// Parameter record of the night-scene engine: 23 settings and one 64-bit
// option, reset to their defaults by NightParam_Init and set one field at a
// time. The record is taken as it is: every run clamps a private copy into
// the working ranges, so the setters store any value.
#ifndef VORLUNE_NIGHT_NIGHT_PARAM_H
#define VORLUNE_NIGHT_NIGHT_PARAM_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NightParam {
  i32 iRefIndex;       // in: requested reference frame; out: the one used
  i32 iFrameNum;       // out: frame count of the small-image path
  i32 iFusionLevel;    // 0 disables pre-filter, registration and fusion
  i32 iAlignOption;
  i32 iMergeStrength;  // tone stage strength
  i32 iMergeWindow;    // chroma saturation factor, 1/32 units
  i32 iMergeOffset;    // tone contrast offset
  i32 iMergeMode;      // low-light curve selector
  i32 iMergeRatio;     // corner attenuation of the local gain, percent
  i32 iKeepMerged;     // method of the first denoise pass
  i32 iDenoiseLevel;   // level of the first denoise pass (-1: measured)
  i32 iDenoiseMode;    // method of the chroma denoise pass
  i32 iDenoiseLevel2;  // level of the chroma denoise pass
  i32 iDetailMode;
  i32 iDetailLevel;
  i32 iPostEnable;     // crop and zoom
  i32 iPreFiltType;
  i32 iPreFiltSize;
  i32 iPreFiltType2;
  i32 iPreFiltSize2;
  i32 iOption20;
  i32 iUseFrames;      // negative: all frames
  i32 iPreFiltFlag;
  i64 lOption24;
} NightParam;

// Writes every default (all other bytes zero). VL_OK; VL_BAD_ARG for null.
i32 NightParam_Init(NightParam* param);

// Setters store the value unchecked; a null record is ignored.
void NightParam_SetRefIndex(NightParam* p, i32 v);
void NightParam_SetFusionLevel(NightParam* p, i32 v);
void NightParam_SetAlignOption(NightParam* p, i32 v);
void NightParam_SetMergeStrength(NightParam* p, i32 v);
void NightParam_SetMergeWindow(NightParam* p, i32 v);
void NightParam_SetMergeOffset(NightParam* p, i32 v);
void NightParam_SetMergeMode(NightParam* p, i32 v);
void NightParam_SetMergeRatio(NightParam* p, i32 v);
void NightParam_SetKeepMerged(NightParam* p, i32 v);
void NightParam_SetDenoiseLevel(NightParam* p, i32 v);
void NightParam_SetDenoiseMode(NightParam* p, i32 v);
void NightParam_SetDenoiseLevel2(NightParam* p, i32 v);
void NightParam_SetDetailMode(NightParam* p, i32 v);
void NightParam_SetDetailLevel(NightParam* p, i32 v);
void NightParam_SetPostEnable(NightParam* p, i32 v);
void NightParam_SetPreFiltType(NightParam* p, i32 v);
void NightParam_SetPreFiltSize(NightParam* p, i32 v);
void NightParam_SetPreFiltType2(NightParam* p, i32 v);
void NightParam_SetPreFiltSize2(NightParam* p, i32 v);
void NightParam_SetOption20(NightParam* p, i32 v);
void NightParam_SetPreFiltFlag(NightParam* p, i32 v);

// Getters return the field; 0 for a null record.
i32 NightParam_GetFusionLevel(const NightParam* p);
i32 NightParam_GetAlignOption(const NightParam* p);
i32 NightParam_GetMergeStrength(const NightParam* p);
i32 NightParam_GetMergeWindow(const NightParam* p);
i32 NightParam_GetMergeOffset(const NightParam* p);
i32 NightParam_GetMergeMode(const NightParam* p);
i32 NightParam_GetMergeRatio(const NightParam* p);
i32 NightParam_GetKeepMerged(const NightParam* p);
i32 NightParam_GetDenoiseLevel(const NightParam* p);
i32 NightParam_GetDenoiseMode(const NightParam* p);
i32 NightParam_GetDenoiseLevel2(const NightParam* p);
i32 NightParam_GetDetailMode(const NightParam* p);
i32 NightParam_GetDetailLevel(const NightParam* p);
i32 NightParam_GetPostEnable(const NightParam* p);
i32 NightParam_GetPreFiltType(const NightParam* p);
i32 NightParam_GetPreFiltSize(const NightParam* p);
i32 NightParam_GetPreFiltType2(const NightParam* p);
i32 NightParam_GetPreFiltSize2(const NightParam* p);
i32 NightParam_GetOption20(const NightParam* p);
i32 NightParam_GetUseFrames(const NightParam* p);
i32 NightParam_GetPreFiltFlag(const NightParam* p);

#ifdef __cplusplus
}
#endif

#endif
