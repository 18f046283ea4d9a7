/*
 * Resets the parameter record and generates its field accessors from two macros. NightParam_Init
 * has to run before a record is used, because a setter changes one field and leaves the rest
 * alone; Night_Process later reads the record through a clamped copy.
 */
#include "night/night_param.h"

#include "platform/mmem.h"

i32 NightParam_Init(NightParam* p) {
  if (!p) return VL_BAD_ARG;
  // Clearing first gives a field added later a zero default until it gets a line of its own below.
  MMemSet(p, 0, sizeof(*p));
  // A negative index survives the clamping in NightProcess_WorkingParams, so this default reaches
  // registration as a request below zero, not as frame 0.
  p->iRefIndex = -10;
  p->iFrameNum = 0;
  p->iFusionLevel = 4;
  p->iAlignOption = 1;
  p->iMergeStrength = 0;
  // 32 is the neutral value: with strength and offset both 0, as here, Night_Process skips the
  // tone stage.
  p->iMergeWindow = 32;
  p->iMergeOffset = 0;
  p->iMergeMode = 0;
  p->iMergeRatio = 80;
  p->iKeepMerged = 0;
  p->iDenoiseLevel = 0;
  p->iDenoiseMode = 0;
  p->iDenoiseLevel2 = 0;
  p->iDetailMode = 0;
  p->iDetailLevel = 0;
  p->iPostEnable = 0;
  p->iPreFiltType = 0;
  // A size below 2 makes NightPre_FilterFrames return at once, so the pre-filter is off by
  // default.
  p->iPreFiltSize = 1;
  p->iPreFiltType2 = 0;
  p->iPreFiltSize2 = 1;
  p->iOption20 = 1;
  p->iUseFrames = 0;
  p->iPreFiltFlag = 0;
  p->lOption24 = 1;
  return VL_OK;
}

#define VL_NIGHT_SETTER(Name, field) \
  void NightParam_Set##Name(NightParam* p, i32 v) { \
    if (p) p->field = v;                            \
  }
#define VL_NIGHT_GETTER(Name, field) \
  i32 NightParam_Get##Name(const NightParam* p) { return p ? p->field : 0; }

// iRefIndex has only a setter and iUseFrames only a getter; iFrameNum and lOption24 have neither.
VL_NIGHT_SETTER(RefIndex, iRefIndex)
VL_NIGHT_SETTER(FusionLevel, iFusionLevel)
VL_NIGHT_SETTER(AlignOption, iAlignOption)
VL_NIGHT_SETTER(MergeStrength, iMergeStrength)
VL_NIGHT_SETTER(MergeWindow, iMergeWindow)
VL_NIGHT_SETTER(MergeOffset, iMergeOffset)
VL_NIGHT_SETTER(MergeMode, iMergeMode)
VL_NIGHT_SETTER(MergeRatio, iMergeRatio)
VL_NIGHT_SETTER(KeepMerged, iKeepMerged)
VL_NIGHT_SETTER(DenoiseLevel, iDenoiseLevel)
VL_NIGHT_SETTER(DenoiseMode, iDenoiseMode)
VL_NIGHT_SETTER(DenoiseLevel2, iDenoiseLevel2)
VL_NIGHT_SETTER(DetailMode, iDetailMode)
VL_NIGHT_SETTER(DetailLevel, iDetailLevel)
VL_NIGHT_SETTER(PostEnable, iPostEnable)
VL_NIGHT_SETTER(PreFiltType, iPreFiltType)
VL_NIGHT_SETTER(PreFiltSize, iPreFiltSize)
VL_NIGHT_SETTER(PreFiltType2, iPreFiltType2)
VL_NIGHT_SETTER(PreFiltSize2, iPreFiltSize2)
VL_NIGHT_SETTER(Option20, iOption20)
VL_NIGHT_SETTER(PreFiltFlag, iPreFiltFlag)

VL_NIGHT_GETTER(FusionLevel, iFusionLevel)
VL_NIGHT_GETTER(AlignOption, iAlignOption)
VL_NIGHT_GETTER(MergeStrength, iMergeStrength)
VL_NIGHT_GETTER(MergeWindow, iMergeWindow)
VL_NIGHT_GETTER(MergeOffset, iMergeOffset)
VL_NIGHT_GETTER(MergeMode, iMergeMode)
VL_NIGHT_GETTER(MergeRatio, iMergeRatio)
VL_NIGHT_GETTER(KeepMerged, iKeepMerged)
VL_NIGHT_GETTER(DenoiseLevel, iDenoiseLevel)
VL_NIGHT_GETTER(DenoiseMode, iDenoiseMode)
VL_NIGHT_GETTER(DenoiseLevel2, iDenoiseLevel2)
VL_NIGHT_GETTER(DetailMode, iDetailMode)
VL_NIGHT_GETTER(DetailLevel, iDetailLevel)
VL_NIGHT_GETTER(PostEnable, iPostEnable)
VL_NIGHT_GETTER(PreFiltType, iPreFiltType)
VL_NIGHT_GETTER(PreFiltSize, iPreFiltSize)
VL_NIGHT_GETTER(PreFiltType2, iPreFiltType2)
VL_NIGHT_GETTER(PreFiltSize2, iPreFiltSize2)
VL_NIGHT_GETTER(Option20, iOption20)
VL_NIGHT_GETTER(UseFrames, iUseFrames)
VL_NIGHT_GETTER(PreFiltFlag, iPreFiltFlag)
