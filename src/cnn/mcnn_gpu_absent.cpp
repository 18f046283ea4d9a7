// The device entry points of a build without the device back end: every
// device net fails to build, so an instance that needs one reports the
// failure at creation and never reaches a forward.
#include "cnn/mcnn_gpu.h"

#include "platform/android_log.h"
#include "platform/mmem.h"

namespace {
// Code of a net the device could not build.
constexpr u32 kNoDevice = 0x1101001u;
}  // namespace

PST_MCNNNETCL* mcSuperNetCLCreate_cl(i32 nNets, const SuperNetInf* infos) {
  if (!infos) {
    __android_log_print(ANDROID_LOG_INFO, MCNN_CL_TAG, "NULL == pstSuperNetInf \n");
    return nullptr;
  }
  if (nNets >= 1) __android_log_print(ANDROID_LOG_INFO, MCNN_CL_TAG, "iNetIdx: %d Err: %x \n", 0, kNoDevice);
  return nullptr;
}

u32 mcSuperNetCLForward_cl(PST_MCNNNETCL* nets, i32 nNets, SuperNetInOut* io) {
  if (!io) {
    __android_log_print(ANDROID_LOG_INFO, MCNN_CL_TAG, "NULL == pstSuperNetInf \n");
    return 0xFFFFFFFFu;
  }
  if (!nets) {
    __android_log_print(ANDROID_LOG_INFO, MCNN_CL_TAG, "NULL == pstMcnnNetHandle \n");
    return 0xFFFFFFFFu;
  }
  if (nNets < 1) return 0;
  __android_log_print(ANDROID_LOG_INFO, MCNN_CL_TAG, "iNetIdx: %d Err: %x \n", 0, kNoDevice);
  return kNoDevice;
}

void mcSuperNetCLRelease_cl(i32 nNets, PST_MCNNNETCL* nets) {
  (void)nNets;
  if (!nets) {
    __android_log_print(ANDROID_LOG_INFO, MCNN_CL_TAG, "NULL == pstSuperNetCLInf \n");
    return;
  }
  MMemFree(0, nets);
}
