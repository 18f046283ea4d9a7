// Stages not yet in place answer 2 (bad argument) so a caller stops cleanly.
#include "hdrfront/proc/hdr_proc_stages.h"

extern "C" {

i32 HdrFront_BuildBodyMaskStage(MemHandle, HdrFrontContext*) { return HDRF_ERR_ARG; }
i32 HdrFront_BuildBodyMask(HdrFrontContext*, MemHandle, const ImageFrame*, const ImageFrame*, const ImageFrame*,
                           ImageFrame*, i32*) {
  return HDRF_ERR_ARG;
}

}  // extern "C"
