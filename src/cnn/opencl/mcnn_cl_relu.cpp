// ReLU, PReLU and ReLU6 on the device: the layer, its slopes and plan.
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_relu.h"
#include "platform/android_log.h"

using namespace mcnnclkit;

// Launches one kernel over the input's grid once Missing has accepted both images. The slope
// buffer must exist by then, so WeightsRelu has to succeed for the layer before it runs.
u32 mcReluLayer_cl(void* pv) {
  McnnClReluParam* p = static_cast<McnnClReluParam*>(pv);
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  if (in.iKind == 1 || !p->stSlopeData.buf) return MCNN_CL_ERR_UNSUPPORTED;
  // tw is the width in groups of four, rounded up: a width of 10 gives 13 / 4 = 3.
  const i32 type = p->iReluType, C = in.iImgChnl, tw = (in.iImgWth + 3) / 4, H = in.iImgHgt;
  size_t gl[3];
  Grid(in, gl);
  st = mcClLaunch(p->pstNet, MCNN_CL_K_mcReluImg,
                  {McnnClA(in.pmcImgBuf->img), McnnClA(p->stSlopeData.buf), McnnClA(type), McnnClA(C),
                   McnnClA(out.pmcImgBuf->img), McnnClA(tw), McnnClA(H)},
                  gl, kLocal3, true);
  if (st != 0) MCNN_CL_LOG("mcReluLayerInter_cl Err %x \n", st);
  return st;
}

namespace {

McnnClReluParam* ReluOf(McnnClLayer* L) { return static_cast<McnnClReluParam*>(L->pvdParam); }

// The type comes before the slope count in the stream, so the two reads can't be swapped.
u32 SetupRelu(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClReluParam* p = c->Rec<McnnClReluParam>();
  p->iReluType = r->Int();
  p->stSlopeData.iVectLenth = r->Int();
  return c->OneInOneOut();
}

// ReLU slopes: c values (zeros, one shared slope repeated, or per channel).
u32 WeightsRelu(ST_MCNNNETCL* net, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  const ST_CLINFO* cl = ClOf(net);
  McnnClReluParam* p = ReluOf(L);
  const McnnClImg& in = L->pstInp[0];
  // The number of slopes the layer needs: the width for kind 1, none for kind 2, otherwise the
  // channel count.
  const i32 c = in.iKind == 1 ? in.iImgWth : (in.iKind == 2 ? 0 : in.iImgChnl);
  const i32 type = p->iReluType, n = p->stSlopeData.iVectLenth;
  HostFloats s;
  if ((type == 0 || type == 3) && n == 1) {
    // The stored value is replaced by zeros below, but it must still be read so that the reader
    // stands at the data that follows.
    if (!ReadFloats(w, 1, &s)) return MCNN_CL_ERR_WEIGHTS;
    if (!s.assign(static_cast<size_t>(c), 0.0f)) return MCNN_CL_ERR_WEIGHTS;
  } else if (type == 1 && n == 1) {
    if (!ReadFloats(w, 1, &s)) return MCNN_CL_ERR_WEIGHTS;
    // Copied out first because assign overwrites s, including s[0].
    const float one = s[0];
    if (!s.assign(static_cast<size_t>(c), one)) {
      MCNN_CL_LOG("Malloc Buf Err\n");
      return MCNN_CL_ERR_WEIGHTS;
    }
  } else if ((type == 2 || type == 1) && n == c) {
    // Per-channel slopes (the built-in networks store them under type 1 too).
    if (!ReadFloats(w, n, &s)) return MCNN_CL_ERR_WEIGHTS;
  } else {
    if (type < 0 && n == 1)
      MCNN_CL_LOG("don't support this type relu: [%d]\n", type);
    else
      MCNN_CL_LOG("NET INIT LOADMODEL ERROR! TYPE : %d SlopeLen : %d iInpChnl : %d\n", type, n, c);
    return MCNN_CL_ERR_WEIGHTS;
  }
  // On success this also changes iVectLenth from the stored count to c: one shared slope on 64
  // channels turns 1 into 64. With c at 0 a small buffer is still created, so the buffer test in
  // mcReluLayer_cl holds.
  const u32 st = mcCreateCLVec(cl, s.empty() ? nullptr : s.data(), static_cast<u32>(c), &p->stSlopeData);
  if (st != 0) MCNN_CL_LOG("mcCreateCLVec Error: %d\n", st);
  return st;
}

void ReleaseRelu(McnnClLayer* L) { Drop(&ReluOf(L)->stSlopeData); }

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsRelu = {
    sizeof(McnnClReluParam),         SetupRelu,  WeightsRelu, ReleaseRelu,    PlanSame, nullptr,
    "mcPreExeReluSet_cl Err: %x \n", PreExeSame, false,       mcReluLayer_cl, nullptr,  nullptr};
