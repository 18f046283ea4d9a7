// Stages not yet in place answer 2 (bad argument) so a caller stops cleanly.
#include "hdrfront/proc/hdr_proc_stages.h"

extern "C" {

void HdrFront_WorkToNv21(const ImageFrame*, u8*, u8**) {}
i32 HdrFront_BuildFaceMask(MemHandle, HdrFrontContext*) { return HDRF_ERR_ARG; }
i32 HdrFront_BuildBodyMaskStage(MemHandle, HdrFrontContext*) { return HDRF_ERR_ARG; }
i32 HdrFront_BuildBodyMask(HdrFrontContext*, MemHandle, const ImageFrame*, const ImageFrame*, const ImageFrame*,
                           ImageFrame*, i32*) {
  return HDRF_ERR_ARG;
}
i32 HdrFront_AllocCorrectionPlanes(MemHandle, HdrFrontContext*, ImageFrame**) { return HDRF_ERR_ARG; }
void HdrFront_PadPlane16(i16*, i16*, i32, i32) {}
i32 HdrFront_PrepareCorrectionRows(MemHandle, HdrFrontContext*) { return HDRF_ERR_ARG; }
i32 HdrFront_Upsample4(const u8*, u8*, i32, i32, i32, i32, i32) { return HDRF_ERR_ARG; }
i32 HdrFront_ApplyLut8(ImageFrame*, const u8*) { return HDRF_ERR_ARG; }
i32 HdrFront_Blend10(ImageFrame*, u8**, u8**) { return HDRF_ERR_ARG; }
void HdrFront_BinarizeWeights(u8*, u8*, u8*, i32, i32, i32, const i16*, const i16*, const i16*, const u8*) {}
i32 HdrFront_FuseExposures(MemHandle, HdrFrontContext*, ImageFrame**, i32*) { return HDRF_ERR_ARG; }
i32 HdrFront_RefineMask(MemHandle, HdrFrontContext*) { return HDRF_ERR_ARG; }
i32 HdrFront_GhostTargets(MemHandle, HdrFrontContext*, ImageFrame**, void*) { return HDRF_ERR_ARG; }
i32 HdrFront_SeamRepair(MemHandle, i16*, const i16*, i16*, const i16*, const i16*, const i16*, i32, i32, i32) {
  return HDRF_ERR_ARG;
}
i32 HdrFront_FuseLuma(MemHandle, HdrFrontContext*) { return HDRF_ERR_ARG; }
i32 HdrFront_RefineCorrections(MemHandle, HdrFrontContext*) { return HDRF_ERR_ARG; }

}  // extern "C"
