// Built-in model set-up callbacks: each fills the instance's size, names and
// input scaling and builds its net from the embedded blobs.
#include <cstring>

#include "cnn/cpu/mcnn_supernet_cpu.h"
#include "cnn/mcnn_gpu.h"
#include "cnn/mcnn_model_data.h"
#include "cnn/mcnn_netinst.h"

namespace {

const float kMean128[3] = {128.0f, 128.0f, 128.0f};
const float kOnes[3] = {1.0f, 1.0f, 1.0f};
const float kZeros[3] = {0.0f, 0.0f, 0.0f};
const float k255[3] = {255.0f, 255.0f, 255.0f};

void Name(char* dst, const char* src) {
  std::memset(dst, 0, MCNN_NAME_LEN);
  std::strncpy(dst, src, MCNN_NAME_LEN);
}

SuperNetInf Descriptor(McnnBlob proto, McnnBlob weights, i32 inputs) {
  SuperNetInf d{};
  d.iStructSize = sizeof(SuperNetInf);
  d.iInpImgNum = inputs;
  d.iProtoLen = static_cast<u32>(proto.bytes / 4);
  d.pfModelProto = static_cast<const float*>(proto.data);
  d.pvdModelParam = static_cast<const u8*>(weights.data);
  d.iParamLen = weights.bytes;
  return d;
}

void Entry(SuperNetInpInf* e, const char* name, i32 meanFlag, i32 normFlag, u32 pixFmt, const float* mean,
           const float* norm) {
  Name(e->acImgName, name);
  e->iMeanFlag = meanFlag;
  e->iNormFlag = normFlag;
  e->iMeanNormShape = MCNN_MEANNORM_CHANNEL;
  e->iPixFmt = pixFmt;
  e->pfMean = mean;
  e->pfNorm = norm;
}

// The callback's answer for a net that could not be built: a failed
// allocation is reported as such, anything else as the missing net.
u32 BuildFailure(bool noMemory) { return noMemory ? VL_NO_MEMORY : VL_MISSING_INPUT; }

void Size(McnnNetInst* inst, u32 side) {
  inst->iNetInpWth = side;
  inst->iNetInpHgt = side;
}

}  // namespace

u32 mcSetupDepthNet(McnnNetInst* inst) {
  if (!inst) return VL_BAD_ARG;
  Size(inst, 160);
  Name(inst->acInpName0, "data");
  Name(inst->acInpName1, "premask");
  Name(inst->acOutName0, "3out");
  SuperNetInf d = Descriptor(mcDepthNetProto(), mcDepthNetWeights(), 2);
  Entry(&d.astInpImgInf[0], "data", 1, 0, 2, kMean128, kOnes);
  Entry(&d.astInpImgInf[1], "premask", 0, 0, 4, nullptr, nullptr);
  u32 code = 0;
  inst->pstNetCpu = mcSuperNetCLCreateCode(1, &d, &code);
  return inst->pstNetCpu ? VL_OK : BuildFailure(code == MCNN_ERR_NO_MEMORY);
}

u32 mcSetupSegNet(McnnNetInst* inst) {
  if (!inst) return VL_BAD_ARG;
  Size(inst, 320);
  inst->fInpMean = 0.0f;
  inst->fInpScale = 255.0f;
  Name(inst->acInpName0, "input_1");
  Name(inst->acOutName0, "conv2d_1/BiasAdd");
  SuperNetInf d = Descriptor(mcSegNetProto(), mcSegNetWeights(), 1);
  Entry(&d.astInpImgInf[0], "input_1", 0, 0, 16, kZeros, k255);
  u32 code = 0;
  inst->pstNetCL = mcSuperNetCLCreateCode_cl(1, &d, &code);
  // A net that could not be built is the callback's failure (the instance
  // would otherwise hold no net and fail every run).
  return inst->pstNetCL ? VL_OK : BuildFailure(code == MCNN_CL_CODE_NO_MEMORY);
}

u32 mcSetupHdrNet(McnnNetInst* inst) {
  if (!inst) return VL_BAD_ARG;
  inst->iNetId = 5;
  Size(inst, 288);
  Name(inst->acInpName0, "data");
  Name(inst->acOutName0, "topout");
  SuperNetInf d = Descriptor(mcHdrNetProto(), mcHdrNetWeights(), 1);
  Entry(&d.astInpImgInf[0], "data", 1, 0, 2, kMean128, kOnes);
  u32 code = 0;
  inst->pstNetCL = mcSuperNetCLCreateCode_cl(1, &d, &code);
  return inst->pstNetCL ? VL_OK : BuildFailure(code == MCNN_CL_CODE_NO_MEMORY);
}

McnnNetSetupFn mcGetDepthNetSetup(void) { return mcSetupDepthNet; }
McnnNetSetupFn mcGetSegNetSetup(void) { return mcSetupSegNet; }
McnnNetSetupFn mcGetHdrNetSetup(void) { return mcSetupHdrNet; }
