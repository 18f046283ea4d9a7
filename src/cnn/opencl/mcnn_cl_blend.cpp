// Resize bilinear, mask blend, the eltwise sum fused with its activation,
// and the stride-4 subsample the resize uses for exact quarter sizes.
//
// The kernels here take no map sizes where their launch gives none: they
// guard by their output image's own size (pond images are at least the
// map's size; values written past the map are never read as the map's).
#include <cfloat>
#include <cmath>

#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_blend.h"
#include "cnn/opencl/mcnn_cl_param_resize.h"
#include "platform/android_log.h"

extern const char kMcnnClBlendSources[] = R"CLC(
// Output value (x, y) is the input's (4x, 4y): lane 0 of input texel x.
__kernel void mcPooling1x1S4(__read_only image2d_array_t pfInpImage, __write_only image2d_array_t pfOutImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= get_image_width(pfOutImage) || y >= get_image_height(pfOutImage) ||
      c >= (int)get_image_array_size(pfOutImage))
    return;
  const int iy = 4 * y, ix = 4 * tx;
  const float4 v = (float4)(read_imagef(pfInpImage, kSmp, (int4)(ix, iy, c, 0)).x,
                            read_imagef(pfInpImage, kSmp, (int4)(ix + 1, iy, c, 0)).x,
                            read_imagef(pfInpImage, kSmp, (int4)(ix + 2, iy, c, 0)).x,
                            read_imagef(pfInpImage, kSmp, (int4)(ix + 3, iy, c, 0)).x);
  write_imagef(pfOutImage, (int4)(tx, y, c, 0), v);
}
// Sum of two maps, negative sums times the channel's slope, then at most
// FltMax. One work item: one texel of two rows of two channels.
__kernel void mcSumEltReluImg0(__read_only image2d_array_t pfInpImage0, __read_only image2d_array_t pfInpImage1,
                               __write_only image2d_array_t pfOutImage, __global const float* pRSlope, float FltMax,
                               int iImgChnl) {
  const int tx = get_global_id(0), y0 = 2 * get_global_id(1), c0 = 2 * get_global_id(2);
  const int H = get_image_height(pfOutImage);
  if (tx >= get_image_width(pfOutImage)) return;
  for (int c = c0; c < c0 + 2 && c < iImgChnl; ++c) {
    const float s = pRSlope[c];
    for (int y = y0; y < y0 + 2 && y < H; ++y) {
      const int4 p = (int4)(tx, y, c, 0);
      float4 v = read_imagef(pfInpImage0, kSmp, p) + read_imagef(pfInpImage1, kSmp, p);
      v = v < 0.0f ? v * s : v;
      write_imagef(pfOutImage, p, fmin(v, (float4)(FltMax)));
    }
  }
}
// out = ori + m (sty - ori), m the one-channel mask at the same position;
// one work item: one texel of two rows over every channel.
__kernel void mcNewBlendImg(__read_only image2d_array_t pfOriImg, __read_only image2d_array_t pfStyImg,
                            __read_only image2d_array_t pfMaskImg, __write_only image2d_array_t pfOutImg) {
  const int tx = get_global_id(0), y0 = 2 * get_global_id(1);
  const int H = get_image_height(pfOutImg), C = (int)get_image_array_size(pfOutImg);
  if (tx >= get_image_width(pfOutImg)) return;
  for (int y = y0; y < y0 + 2 && y < H; ++y) {
    const float4 m = convert_float4(READ_IMAGET(pfMaskImg, kSmp, (int4)(tx, y, 0, 0)));
    for (int c = 0; c < C; ++c) {
      const int4 p = (int4)(tx, y, c, 0);
      const float4 o = convert_float4(READ_IMAGET(pfOriImg, kSmp, p));
      const float4 s = convert_float4(READ_IMAGET(pfStyImg, kSmp, p));
      mcPut(pfOutImg, tx, y, c, o + m * (s - o));
    }
  }
}
// Output (x, y) samples the input at (x horScaleRatio, y verScaleRatio),
// clamped to the last row and column, and interpolates the four neighbours.
// One work item: one texel of two rows of one channel.
__kernel void mcResizeBilinearUp(__read_only image2d_array_t src, int src_width, int src_height,
                                 __write_only image2d_array_t dst, int dst_width, int dst_height, int iChnl,
                                 float horScaleRatio, float verScaleRatio) {
  const int tx = get_global_id(0), y0 = 2 * get_global_id(1), c = get_global_id(2);
  if (tx * 4 >= dst_width || y0 >= dst_height || c >= iChnl) return;
  for (int y = y0; y < y0 + 2 && y < dst_height; ++y) {
    const float fy = verScaleRatio * (float)y;
    const int ya = min((int)fy, src_height - 1);
    const float dy = fy - (float)ya;
    const int yb = min(ya + 1, src_height - 1);
    float r[4];
    for (int j = 0; j < 4; ++j) {
      const float fx = horScaleRatio * (float)(tx * 4 + j);
      const int xa = min((int)fx, src_width - 1);
      const float dx = fx - (float)xa;
      const int xb = min(xa + 1, src_width - 1);
      r[j] = (1.0f - dy) * (1.0f - dx) * mcAt(src, c, ya, xa) + (1.0f - dy) * dx * mcAt(src, c, ya, xb) +
             dy * (1.0f - dx) * mcAt(src, c, yb, xa) + dy * dx * mcAt(src, c, yb, xb);
    }
    mcPut(dst, tx, y, c, (float4)(r[0], r[1], r[2], r[3]));
  }
}
)CLC";

namespace {

constexpr u32 kInvalidValue = static_cast<u32>(CL_INVALID_VALUE);  // -30

bool Bound(const McnnClImg* m) { return m && m->pmcImgBuf && m->pmcImgBuf->img; }

// The protocol's launch; a failed kernel creation answers -30 (the
// launchers whose creation failure is reported as an invalid value).
u32 LaunchFixed(McnnClNetInfo* ni, McnnClKernel kernel, std::initializer_list<McnnClArg> args, const size_t g[3],
                const size_t l[3]) {
  const i32 at = ni->iOpIdx;
  const bool fresh = at >= 0 && at < ni->iOpNum && ni->pCLOpKnl && !ni->pCLOpKnl[at];
  const u32 st = mcClLaunch(ni, kernel, args, g, l, false);
  if (st != 0 && fresh && ni->iOpIdx == at && !ni->pCLOpKnl[at]) return kInvalidValue;
  return st;
}

// Every second row and column (the 1 x 1 stride-2 pooling program).
u32 Pool1x1S2(McnnClNetInfo* ni, const McnnClImg* in, const McnnClImg* out) {
  const i32 inW = in->iImgWth, inH = in->iImgHgt, C = in->iImgChnl, oW = out->iImgWth, oH = out->iImgHgt;
  const i32 pad = 0, padType = 1;
  const size_t g[3] = {static_cast<size_t>((oW + 3) / 4), static_cast<size_t>(oH), static_cast<size_t>(C)};
  const size_t l[3] = {8, 8, 8};
  return LaunchFixed(ni, MCNN_CL_K_mcPooling1x1S2,
                     {McnnClA(in->pmcImgBuf->img), McnnClA(out->pmcImgBuf->img), McnnClA(inW), McnnClA(inH), McnnClA(C),
                      McnnClA(oW), McnnClA(oH), McnnClA(pad), McnnClA(pad), McnnClA(padType)},
                     g, l);
}

size_t Up4(i32 v) { return static_cast<size_t>((v + 3) & ~3); }

}  // namespace

i32 mcImgSameShape(const McnnClImg* a, const McnnClImg* b) {
  return a->iKind == b->iKind && a->iImgChnl == b->iImgChnl && a->iImgHgt == b->iImgHgt && a->iImgWth == b->iImgWth &&
                 a->iImgPitch == b->iImgPitch && a->iPlaneSize == b->iPlaneSize
             ? 1
             : 0;
}

u32 mcPooling1x1s4KnlExe(McnnClNetInfo* ni, i32 unused, const McnnClImg* in, const McnnClImg* out) {
  (void)unused;
  if (!Bound(in) || !Bound(out)) return MCNN_CL_ERR_DEVICE;
  const i32 pitch = out->iImgPitch > 0 ? out->iImgPitch : (out->iImgWth + 3) & ~3;
  const size_t g[3] = {static_cast<size_t>((pitch + 3) / 4), Up4(out->iImgHgt), Up4(out->iImgChnl)};
  const size_t l[3] = {8, 8, 8};
  return LaunchFixed(ni, MCNN_CL_K_mcPooling1x1S4, {McnnClA(in->pmcImgBuf->img), McnnClA(out->pmcImgBuf->img)}, g, l);
}

u32 mcEltReluImgSumKnlExe(McnnClNetInfo* ni, i32 unused, const McnnClImg* inputs, i32 count, const McnnClVec* slope,
                          i32 actType, const McnnClImg* out) {
  (void)unused;
  if (!inputs || count < 2 || !Bound(&inputs[0]) || !Bound(&inputs[1]) || !Bound(out)) return MCNN_CL_ERR_DEVICE;
  if (!slope || !slope->buf || slope->iVectLenth < out->iImgChnl) return MCNN_CL_ERR_UNSUPPORTED;
  const float fltMax = actType == 3 ? 6.0f : FLT_MAX;
  const i32 Wo = out->iImgWth, Ho = out->iImgHgt, No = out->iImgChnl;
  const size_t g[3] = {static_cast<size_t>((Wo + 3) / 4), static_cast<size_t>((Ho + 1) / 2),
                       static_cast<size_t>((No + 1) / 2)};
  const bool deep = No > 4 * Wo && No > 4 * Ho;
  const size_t l[3] = {4, deep ? 4u : 8u, deep ? 16u : 8u};
  const u32 st = LaunchFixed(ni, MCNN_CL_K_mcSumEltReluImg0,
                             {McnnClA(inputs[0].pmcImgBuf->img), McnnClA(inputs[1].pmcImgBuf->img),
                              McnnClA(out->pmcImgBuf->img), McnnClA(slope->buf), McnnClA(fltMax), McnnClA(No)},
                             g, l);
  return st;
}

u32 mcBlendKnlExe(McnnClNetInfo* ni, i32 unused, const McnnClImg* ori, const McnnClImg* sty, const McnnClImg* mask,
                  const McnnClImg* out) {
  (void)unused;
  if (!Bound(ori) || !Bound(sty) || !Bound(mask) || !Bound(out)) return MCNN_CL_ERR_DEVICE;
  // Source and stylised image of the output's shape; a one-channel mask of
  // its size (the weight of every channel at a position).
  auto same = [&](const McnnClImg* m) {
    return m->iImgChnl == out->iImgChnl && m->iImgHgt == out->iImgHgt && m->iImgWth == out->iImgWth;
  };
  if (!same(ori) || !same(sty) || mask->iImgChnl != 1 || mask->iImgHgt != out->iImgHgt ||
      mask->iImgWth != out->iImgWth || out->iKind == 1) {
    MCNN_CL_LOG("Blend Feature-Map Size Err: %d %d %d / %d %d %d \n", mask->iImgChnl, mask->iImgHgt, mask->iImgWth,
                out->iImgChnl, out->iImgHgt, out->iImgWth);
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  const size_t g[3] = {static_cast<size_t>((out->iImgWth + 3) / 4), static_cast<size_t>((out->iImgHgt + 1) / 2), 1};
  const size_t l[3] = {16, 16, 1};
  return mcClLaunch(ni, MCNN_CL_K_mcNewBlendImg,
                    {McnnClA(ori->pmcImgBuf->img), McnnClA(sty->pmcImgBuf->img), McnnClA(mask->pmcImgBuf->img),
                     McnnClA(out->pmcImgBuf->img)},
                    g, l, false);
}

u32 qtxResizeBilinearParamCheck(const McnnClImg* in, const McnnClImg* out) {
  if (!Bound(in) || !Bound(out)) {
    MCNN_CL_LOG("Input or Output is NULL  %p %p \n", static_cast<const void*>(in), static_cast<const void*>(out));
    return MCNN_CL_ERR_RESIZE_FAIL;
  }
  return 0;
}

u32 mcResizeBilinearUpExe(McnnClNetInfo* ni, const McnnClImg* in, const McnnClImg* out, f32 horRatio, f32 verRatio) {
  const i32 W = in->iImgWth, H = in->iImgHgt, OW = out->iImgWth, OH = out->iImgHgt, C = out->iImgChnl;
  const size_t g[3] = {static_cast<size_t>((OW + 3) / 4), static_cast<size_t>((OH + 1) / 2), static_cast<size_t>(C)};
  const size_t l[3] = {8, 8, 8};
  return mcClLaunch(ni, MCNN_CL_K_mcResizeBilinearUp,
                    {McnnClA(in->pmcImgBuf->img), McnnClA(W), McnnClA(H), McnnClA(out->pmcImgBuf->img), McnnClA(OW),
                     McnnClA(OH), McnnClA(C), McnnClA(horRatio), McnnClA(verRatio)},
                    g, l, false);
}

u32 mcResizeBilinearLayerInter_cl(McnnClNetInfo* ni, i32 align, const McnnClImg* in, const McnnClImg* out) {
  if (!Bound(in) || !Bound(out)) {
    MCNN_CL_LOG("Input or Output is NULL  %p %p \n", static_cast<const void*>(in), static_cast<const void*>(out));
    return MCNN_CL_ERR_RESIZE_PARAM;
  }
  const i32 Hi = in->iImgHgt, Wi = in->iImgWth, Ho = out->iImgHgt, Wo = out->iImgWth;
  f32 sh = 0.0f, sw = 0.0f;
  if (align == 0) {
    sh = static_cast<f32>(Hi) / static_cast<f32>(Ho);
    sw = static_cast<f32>(Wi) / static_cast<f32>(Wo);
    if (std::fabs(sh - 2.0f) < 0.001f && std::fabs(sh - sw) < 0.001f) {
      if (Pool1x1S2(ni, in, out) != 0) {
        MCNN_CL_LOG("Error , mcPooling1x1s2KnlExe \n");
        return MCNN_CL_ERR_RESIZE_FAIL;
      }
      return 0;
    }
    if (std::fabs(sh - 4.0f) < 0.001f && std::fabs(sh - sw) < 0.001f) {
      if (mcPooling1x1s4KnlExe(ni, 0, in, out) != 0) {
        MCNN_CL_LOG("Error , mcPooling1x1s4KnlExe \n");
        return MCNN_CL_ERR_RESIZE_FAIL;
      }
      return 0;
    }
  } else if (align == 1) {
    // A one-row (one-column) output samples row (column) 0.
    sh = Ho > 1 ? static_cast<f32>(Hi - 1) / static_cast<f32>(Ho - 1) : 0.0f;
    sw = Wo > 1 ? static_cast<f32>(Wi - 1) / static_cast<f32>(Wo - 1) : 0.0f;
    if (sh > 2.001f || sw > 2.001f) {
      MCNN_CL_LOG("ResizeBilinear Don't Support %f %f with align \n", sw, sh);
      return MCNN_CL_ERR_RESIZE_PARAM;
    }
  } else {
    MCNN_CL_LOG("ResizeBilinear align param error %d \n", align);
    return MCNN_CL_ERR_RESIZE_PARAM;
  }
  if (mcResizeBilinearUpExe(ni, in, out, sw, sh) != 0) {
    MCNN_CL_LOG("Error , mcResizeBilinearUpExe \n");
    return MCNN_CL_ERR_RESIZE_FAIL;
  }
  return 0;
}

u32 mcResizeBilinearLayer_cl(void* pv) {
  McnnClResizeParam* p = static_cast<McnnClResizeParam*>(pv);
  const McnnClImg* in = &p->pstLayer->pstInp[0];
  const McnnClImg* out = &p->pstLayer->pstOut[0];
  u32 st = qtxResizeBilinearParamCheck(in, out);
  if (st != 0) {
    MCNN_CL_LOG("qtxResizeBilinearParamCheck Err %x \n", st);
    return st;
  }
  st = mcResizeBilinearLayerInter_cl(p->pstNet, p->iAlign, in, out);
  if (st != 0) MCNN_CL_LOG("mcResizeBilinearLayerInter_cl Err %x \n", st);
  return st;
}

u32 mcBlendInter_cl(McnnClNetInfo* ni, i32 unused, const McnnClImg* inputs, i32 count, const McnnClImg* out) {
  if (!inputs || count < 3) return MCNN_CL_ERR_UNSUPPORTED;
  const u32 st = mcBlendKnlExe(ni, unused, &inputs[0], &inputs[1], &inputs[2], out);
  if (st != 0) MCNN_CL_LOG("mcBlendKnlExe Err! %x \n", st);
  return st;
}

u32 mcBlendLayer_cl(void* pv) {
  McnnClBlendParam* p = static_cast<McnnClBlendParam*>(pv);
  McnnClLayer* L = p->pstLayer;
  const u32 st = mcBlendInter_cl(p->pstNet, p->iConst, L->pstInp, L->iInpNum, &L->pstOut[0]);
  if (st != 0) MCNN_CL_LOG("mcBlendInter_cl Err %x \n", st);
  return st;
}

u32 mcEltwiseReluInter_cl(McnnClNetInfo* ni, i32 unused0, i32 unused1, i32 op, const McnnClImg* inputs, i32 count,
                          const float* coef, const McnnClVec* slope, i32 actType, const McnnClImg* out) {
  (void)unused1;
  // Only the plain sum of two maps has a fused kernel; the forward fuses
  // nothing else, and any other form is refused rather than left undone.
  switch (op) {
    case 1:
      if (coef) {
        MCNN_CL_LOG("Not Support EltMadRelu \n");
        return MCNN_CL_ERR_UNSUPPORTED;
      }
      break;
    case 0: MCNN_CL_LOG("Not Support EltProdRelu \n"); return MCNN_CL_ERR_UNSUPPORTED;
    case 2: MCNN_CL_LOG("Not Support EltMaxRelu \n"); return MCNN_CL_ERR_UNSUPPORTED;
    default: return MCNN_CL_ERR_ELT_OP;
  }
  if (count != 2) return MCNN_CL_ERR_UNSUPPORTED;
  const u32 st = mcEltReluImgSumKnlExe(ni, unused0, inputs, count, slope, actType, out);
  if (st != 0) MCNN_CL_LOG("mcEltReluImgSumKnlExe Err. %x \n", st);
  return st;
}

// --- the kinds' rows

namespace {

using namespace mcnnclkit;

u32 SetupResizeBilinear(McnnClSetupCtx* c) {
  c->Rec<McnnClResizeParam>()->iAlign = c->r->Int();
  return c->OneInOneOut();
}

u32 PlanResize(McnnClPlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  if (in->iImgChnl != out.iImgChnl) return ShapeErr("resize", *in, out);
  ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

u32 SetupBlend(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  const i32 n = r->Int();
  if (n < 1 || n > MCNN_CL_MAX_INPUTS) return MCNN_CL_ERR_MODEL;
  return c->Ins(n) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 PlanBlend(McnnClPlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClLayer* L = c->L;
  McnnClImg& out = *c->out;
  if (L->iInpNum < 3 || !SameShape(L->pstInp[0], out) || !SameShape(L->pstInp[1], out) ||
      L->pstInp[2].iImgChnl != 1 || L->pstInp[2].iImgHgt != out.iImgHgt || L->pstInp[2].iImgWth != out.iImgWth) {
    MCNN_CL_LOG("mcSetBlendOutImg_cl Err: %x \n", MCNN_CL_ERR_MODEL);
    return MCNN_CL_ERR_MODEL;
  }
  ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

// The inputs at their planned sizes, the output the first input's.
u32 PreExeBlend(McnnClNetInfo*, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  InputsAtPlanned(L);
  return SameAsInput(L, "mcPreExeBlendSet_cl Err: %x \n");
}

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsResize = {
    sizeof(McnnClResizeParam), SetupResizeBilinear, nullptr, nullptr, PlanResize, nullptr,
    "mcPreExeResizeOutSet_cl Err: %x \n", PreExePlanned, false, mcResizeBilinearLayer_cl, nullptr, nullptr};

const McnnClLayerOps kMcnnClLayerOpsBlend = {
    sizeof(McnnClBlendParam), SetupBlend, nullptr, nullptr, PlanBlend, nullptr, nullptr, PreExeBlend, false,
    mcBlendLayer_cl, nullptr, nullptr};
