// Batch norm on the device: out = A + B x in per channel.
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_bn.h"
#include "platform/android_log.h"

using namespace mcnnclkit;

// Runs the layer in one launch over the input's grid. Missing images or vectors are refused first,
// since the launch arguments read through pmcImgBuf, and the vector lengths are compared before
// the kernel indexes them by channel.
u32 mcBatchNormLayer_cl(void* pv) {
  McnnClBNParam* p = static_cast<McnnClBNParam*>(pv);
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  if (!in.pmcImgBuf || !out.pmcImgBuf || !p->stAData.buf || !p->stBData.buf) {
    MCNN_CL_LOG("%p %p %p %p \n", static_cast<void*>(in.pmcImgBuf), static_cast<void*>(out.pmcImgBuf),
                static_cast<void*>(p->stAData.buf), static_cast<void*>(p->stBData.buf));
    return MCNN_CL_ERR_BN_MISSING;
  }
  if (in.iKind == 1) return MCNN_CL_ERR_UNSUPPORTED;
  // A is held against the input and B against the output. SetupBN has already required equal
  // shapes, so together these tests give both vectors exactly C entries.
  if (in.iImgChnl != p->stAData.iVectLenth || out.iImgChnl != p->stBData.iVectLenth) {
    MCNN_CL_LOG("%d %d %d \n", in.iImgChnl, p->stAData.iVectLenth, p->stBData.iVectLenth);
    return MCNN_CL_ERR_BN_SIZE;
  }
  // tw counts texels across a row, four pixels to a texel: a width of 10 gives (10 + 3) / 4 = 3.
  const i32 C = in.iImgChnl, tw = (in.iImgWth + 3) / 4, H = in.iImgHgt;
  size_t gl[3];
  Grid(in, gl);
  const u32 st = mcClLaunch(p->pstNet, MCNN_CL_K_mcBNImg,
                            {McnnClA(in.pmcImgBuf->img), McnnClA(p->stAData.buf), McnnClA(p->stBData.buf), McnnClA(C),
                             McnnClA(out.pmcImgBuf->img), McnnClA(tw), McnnClA(H)},
                            gl, kLocal3, true);
  if (st != 0) MCNN_CL_LOG("mcBatchNormInter_cl Err %x \n", st);
  return st;
}

// Reads both count-prefixed arrays to the host before creating a device vector, so a short or
// mismatched blob leaves stAData and stBData untouched. Such a blob returns the same code as a
// failed upload; only the log line tells them apart.
u32 mcBNLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* L, u64* bytes) {
  return Consumed(w, bytes, [&]() -> u32 {
    McnnClBNParam* p = static_cast<McnnClBNParam*>(L->pvdParam);
    const McnnClImg& in = L->pstInp[0];
    // A kind 1 input keeps its length in iImgWth, so its width sets the expected count.
    const i32 expect = in.iKind == 1 ? in.iImgWth : in.iImgChnl;
    HostFloats B, A;
    i32 n = 0;
    // The count is tested before ReadFloats, so a wrong one never sizes a read.
    if (!w->I32(&n) || n != expect || !ReadFloats(w, n, &B)) {
      MCNN_CL_LOG("BN Param Err: %d %d \n", n, expect);
      return MCNN_CL_ERR_NO_MEMORY;
    }
    if (!w->I32(&n) || n != expect || !ReadFloats(w, n, &A)) {
      MCNN_CL_LOG("BN Param Err: %d %d \n", n, expect);
      return MCNN_CL_ERR_NO_MEMORY;
    }
    // The blob holds the multipliers first, then the added terms.
    if (mcCreateCLVec(cl, B.data(), static_cast<u32>(n), &p->stBData) != 0) {
      MCNN_CL_LOG("BN CreateCLVec Error: stBData!\n");
      return MCNN_CL_ERR_NO_MEMORY;
    }
    if (mcCreateCLVec(cl, A.data(), static_cast<u32>(n), &p->stAData) != 0) {
      MCNN_CL_LOG("BN CreateCLVec Error: stAData!\n");
      return MCNN_CL_ERR_NO_MEMORY;
    }
    return 0;
  });
}

u32 mcPreExeBNSet_cl(McnnClNetInfo*, McnnClLayer* L) { return SameAsInput(L, kMcnnClLayerOpsBN.preexeText); }

namespace {

// Shapes are compared only once both Ins and Outs have succeeded. They must match because the
// launch takes its grid from the input alone.
u32 SetupBN(McnnClSetupCtx* c) {
  McnnClLayer* L = c->L;
  const bool ok = c->Ins(1) && c->Outs(1);
  if (ok && !SameShape(L->pstInp[0], L->pstOut[0])) {
    MCNN_CL_LOG("BN Param Init Error!\n");
    return MCNN_CL_ERR_MODEL;
  }
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 WeightsBN(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return mcBNLayerParamCreate_array_cl(ClOf(n), w, L, nullptr);
}

void ReleaseBN(McnnClLayer* L) {
  McnnClBNParam* p = static_cast<McnnClBNParam*>(L->pvdParam);
  Drop(&p->stAData);
  Drop(&p->stBData);
}

u32 PreExeBN(McnnClNetInfo* ni, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  return mcPreExeBNSet_cl(ni, L);
}

}  // namespace

// The entries are positional. The size must be that of the record which the functions above cast
// pvdParam to.
const McnnClLayerOps kMcnnClLayerOpsBN = {
    sizeof(McnnClBNParam),         SetupBN,  WeightsBN, ReleaseBN,           PlanSame, nullptr,
    "mcPreExeBNSet_cl Err: %x \n", PreExeBN, false,     mcBatchNormLayer_cl, nullptr,  nullptr};
