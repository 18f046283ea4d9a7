// The launch protocol and the layer entries of the device back end.
#include <cstring>

#include "cnn/opencl/mcnn_cl_conv_full.h"
#include "cnn/opencl/mcnn_cl_layers.h"
#include "platform/android_log.h"
#include "platform/mmem.h"

namespace {

const size_t kLocal3[3] = {4, 4, 4};
// Convolution and deconvolution blocks (CONV_OB, CONV_XB and DC_OB, DC_XB
// of their sources) and the work-group of their launches: CONV_LX x
// CONV_LY items of one block of channels (a convolution group shares its
// weights and input window), small enough to spread the narrow deep layers
// over the device's threads.
const size_t kConvOB = 8, kConvXB = 2;
const size_t kConvLocal[3] = {2, 8, 1};

McnnClParam* P(void* p) { return static_cast<McnnClParam*>(p); }

size_t Up(size_t v, size_t l) { return l ? (v + l - 1) / l * l : v; }

u32 Missing(const McnnClImg& a, const McnnClImg& b) {
  if (!a.pmcImgBuf || !b.pmcImgBuf || !a.pmcImgBuf->img || !b.pmcImgBuf->img) {
    MCNN_CL_LOG("%p %p \n", static_cast<void*>(a.pmcImgBuf), static_cast<void*>(b.pmcImgBuf));
    return MCNN_CL_ERR_DEVICE;
  }
  return 0;
}

// Three-dimensional texel grid of a map: (W + 3) / 4, H, C.
void Grid(const McnnClImg& m, size_t g[3]) {
  g[0] = static_cast<size_t>((m.iImgWth + 3) / 4);
  g[1] = static_cast<size_t>(m.iImgHgt);
  g[2] = static_cast<size_t>(m.iImgChnl);
}

bool SameGeometry(const McnnClImg& a, const McnnClImg& b) {
  return a.iImgChnl == b.iImgChnl && a.iImgHgt == b.iImgHgt && a.iImgWth == b.iImgWth;
}

struct Shape {
  i32 kh, kw, sh, sw, dh, dw, group, slot;
};

bool Find(const Shape* t, size_t n, i32 kh, i32 kw, i32 sh, i32 sw, i32 dh, i32 dw, i32* g, i32* s) {
  for (size_t k = 0; k < n; ++k)
    if (t[k].kh == kh && t[k].kw == kw && t[k].sh == sh && t[k].sw == sw && t[k].dh == dh && t[k].dw == dw) {
      *g = t[k].group;
      *s = t[k].slot;
      return true;
    }
  return false;
}

#define MC_N(t) (sizeof(t) / sizeof((t)[0]))

const Shape kConv[] = {{3, 3, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 2, 2, 1, 1, 1, 2}, {3, 3, 2, 2, 1, 1, 1, 3},
                       {5, 5, 1, 1, 1, 1, 1, 4}, {5, 5, 2, 2, 1, 1, 1, 5}, {7, 7, 1, 1, 1, 1, 1, 6}, {3, 3, 1, 1, 2, 2, 1, 7},
                       {3, 3, 1, 1, 4, 4, 1, 8}, {3, 3, 1, 1, 8, 8, 1, 9}, {7, 7, 2, 2, 1, 1, 1, 10}, {4, 4, 1, 1, 1, 1, 0, 10},
                       {1, 3, 1, 1, 1, 1, 2, 6}, {3, 1, 1, 1, 1, 1, 2, 7}, {7, 1, 1, 1, 1, 1, 4, 2}, {1, 7, 1, 1, 1, 1, 4, 3}};
const Shape kConvDw[] = {{3, 3, 1, 1, 1, 1, 12, 5}, {1, 1, 1, 1, 1, 1, 12, 6}, {1, 1, 2, 2, 1, 1, 12, 7},
                         {3, 3, 2, 2, 1, 1, 12, 8}, {5, 5, 1, 1, 1, 1, 12, 9}, {5, 5, 2, 2, 1, 1, 12, 10},
                         {7, 7, 1, 1, 1, 1, 12, 11}, {7, 7, 2, 2, 1, 1, 1, 11}, {3, 3, 1, 1, 4, 4, 2, 5},
                         {3, 3, 1, 1, 2, 2, 2, 11}, {1, 3, 1, 1, 1, 1, 2, 8}, {3, 1, 1, 1, 1, 1, 2, 9}};
const Shape kConvBsr[] = {{1, 1, 1, 1, 1, 1, 2, 0}, {1, 1, 2, 2, 1, 1, 2, 1}, {1, 3, 1, 1, 1, 1, 2, 2}, {3, 1, 1, 1, 1, 1, 2, 3},
                          {3, 3, 1, 1, 1, 1, 2, 4}, {3, 3, 2, 2, 1, 1, 2, 10}, {3, 3, 1, 1, 2, 2, 3, 5}, {3, 3, 1, 1, 4, 4, 3, 6},
                          {3, 3, 1, 1, 8, 8, 3, 7}, {5, 5, 2, 2, 1, 1, 5, 0}, {7, 7, 1, 1, 1, 1, 5, 1}, {7, 7, 2, 2, 1, 1, 5, 2}};
const Shape kConvBsrDw[] = {{1, 1, 1, 1, 1, 1, 5, 3}, {1, 1, 2, 2, 1, 1, 5, 4}, {1, 3, 1, 1, 1, 1, 5, 5},
                            {3, 1, 1, 1, 1, 1, 5, 6}, {3, 3, 1, 1, 1, 1, 5, 7}, {3, 3, 2, 2, 1, 1, 5, 8},
                            {5, 5, 2, 2, 1, 1, 5, 9}, {7, 7, 1, 1, 1, 1, 5, 10}, {7, 7, 2, 2, 1, 1, 5, 11}};
const Shape kConvM2[] = {{3, 3, 1, 1, 1, 1, 17, 3}, {3, 3, 2, 2, 1, 1, 17, 4}};
const Shape kConvElt[] = {{1, 1, 1, 1, 1, 1, 29, 0}, {3, 3, 1, 1, 1, 1, 29, 1}};
const Shape kDeconv[] = {{2, 2, 2, 2, 1, 1, 9, 0}, {3, 3, 1, 1, 1, 1, 9, 1}, {4, 4, 2, 2, 1, 1, 9, 2},
                         {4, 4, 4, 4, 1, 1, 9, 3}, {4, 4, 1, 1, 1, 1, 9, 4}, {8, 8, 4, 4, 1, 1, 9, 5},
                         {3, 3, 2, 2, 1, 1, 9, 6}, {16, 16, 8, 8, 1, 1, 9, 7}, {8, 8, 8, 8, 1, 1, 9, 8},
                         {18, 18, 18, 18, 1, 1, 9, 9}};
const Shape kDeconvDw[] = {{2, 2, 2, 2, 1, 1, 10, 3}, {3, 3, 1, 1, 1, 1, 10, 4}, {3, 3, 2, 2, 1, 1, 10, 5},
                           {4, 4, 1, 1, 1, 1, 10, 6}, {4, 4, 4, 4, 1, 1, 10, 7}, {8, 8, 8, 8, 1, 1, 10, 8},
                           {4, 4, 2, 2, 1, 1, 12, 1}, {8, 8, 4, 4, 1, 1, 12, 2}, {16, 16, 8, 8, 1, 1, 12, 3}};
// Pooling: (kh, kw, sh, sw, method) in the dh slot, 0 in dw.
const Shape kPool[] = {{2, 2, 2, 2, 0, 0, 6, 0}, {2, 2, 2, 2, 1, 0, 6, 1}, {3, 3, 1, 1, 0, 0, 6, 2}, {3, 3, 1, 1, 1, 0, 6, 3},
                       {3, 3, 2, 2, 0, 0, 6, 4}, {3, 3, 2, 2, 1, 0, 6, 5}, {5, 5, 1, 1, 0, 0, 6, 6}, {5, 4, 4, 4, 1, 0, 6, 7},
                       {4, 4, 1, 1, 1, 0, 6, 8}, {7, 7, 1, 1, 1, 0, 6, 11}, {1, 1, 2, 2, 0, 0, 17, 0}, {1, 1, 4, 4, 0, 0, 17, 1}};

// One launch of a convolution over every group of the layer (the kernels
// take the group count and walk the groups themselves): input, optional
// addend, weights, bias, activation (type `act`, -1 none, slopes in `slope`)
// and output.
u32 ConvLaunch(McnnClNetInfo* ni, const McnnClParam* p, const McnnClImg& in, const McnnClImg* add, const McnnClMat& knl,
               const McnnClVec& bias, cl_mem slope, const McnnClImg& out, i32 act) {
  const bool eltSum = add != nullptr;
  if (p->iGrpNum < 1 || !knl.img || !bias.buf) return MCNN_CL_ERR_UNSUPPORTED;
  const bool dw = p->iGrpNum > 1 && p->iGrpNum == in.iImgChnl && p->iGrpNum == out.iImgChnl;
  i32 g = -1, s = -1;
  // Two outputs per input channel: only the 3 x 3 kernels of strides 1 and 2.
  const bool m2 = p->iGrpNum > 1 && p->iGrpNum == in.iImgChnl && out.iImgChnl == 2 * p->iGrpNum;
  if (m2 && act < 0 && !eltSum) {
    if (!Find(kConvM2, MC_N(kConvM2), p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->iDilH, p->iDilW, &g, &s)) {
      MCNN_CL_LOG("Don't Support this depthwise Conv : %d %d %d ; %d %d %d %d %d %d \n", p->iGrpNum, out.iImgChnl,
                  p->iGrpNum, p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->iDilH, p->iDilW);
      return MCNN_CL_ERR_SIZE;
    }
  } else if (!mcClConvSlot(p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->iDilH, p->iDilW, dw, act >= 0 && !eltSum, eltSum, &g, &s)) {
    MCNN_CL_LOG("conv shape without launcher: %d %d %d %d %d %d\n", p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->iDilH,
                p->iDilW);
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  // Kernels without an activation never read the slopes: the bias buffer
  // stands in.
  if (!slope) slope = bias.buf;
  if (act >= 0 && !slope) return MCNN_CL_ERR_UNSUPPORTED;
  const McnnClImg& addend = eltSum ? *add : in;
  const i32 inW = in.iImgWth, inH = in.iImgHgt, inC = in.iImgChnl, oW = out.iImgWth, oH = out.iImgHgt, oC = out.iImgChnl;
  const i32 padT = p->stPad.iPadTop, padL = p->stPad.iPadLeft, padType = p->stPad.enPadType == 0 ? 0 : 1;
  const float padVal = p->stPad.fPadVal;
  const i32 hasAdd = eltSum ? 1 : 0;
  // A work item computes kConvXB texels of kConvOB output channels (one
  // channel when grouped): the block sizes of the convolution source.
  size_t gl[3];
  Grid(out, gl);
  gl[0] = (gl[0] + kConvXB - 1) / kConvXB;
  if (p->iGrpNum == 1) gl[2] = (gl[2] + kConvOB - 1) / kConvOB;
  return mcClLaunch(ni, McnnClKernelAt(g, s),
                    {McnnClA(in.pmcImgBuf->img), McnnClA(knl.img), McnnClA(bias.buf), McnnClA(slope),
                     McnnClA(addend.pmcImgBuf->img), McnnClA(out.pmcImgBuf->img), McnnClA(inW), McnnClA(inH), McnnClA(inC),
                     McnnClA(oW), McnnClA(oH), McnnClA(oC), McnnClA(padT), McnnClA(padL), McnnClA(padType),
                     McnnClA(padVal), McnnClA(p->iGrpNum), McnnClA(act), McnnClA(hasAdd)},
                    gl, kConvLocal, true);
}

// Convolution of one layer without a fused activation.
u32 Conv(McnnClParam* p) {
  McnnClLayer* L = p->pstLayer;
  McnnClImg& in = L->pstInp[0];
  McnnClImg& out = L->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  // A full-depth layer has its own kernel.
  if (p->iFullFlag == 1) return mcConvFullDepthInter_cl(p->pstNet, p, &in, &out);
  return ConvLaunch(p->pstNet, p, in, nullptr, p->stKnl, p->stBias, p->stVec0.buf, out, p->iActType);
}

u32 Deconv(McnnClParam* p, const McnnClParam* relu) {
  McnnClLayer* L = p->pstLayer;
  McnnClImg& in = L->pstInp[0];
  McnnClImg& out = L->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  if (p->iGrpNum < 1 || !p->stKnl.img || !p->stBias.buf || p->iDilH != 1 || p->iDilW != 1) return MCNN_CL_ERR_UNSUPPORTED;
  const bool dw = p->iGrpNum > 1 && p->iGrpNum == in.iImgChnl && p->iGrpNum == out.iImgChnl;
  i32 g = -1, s = -1;
  if (!mcClDeconvSlot(p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, dw, relu != nullptr, &g, &s)) {
    MCNN_CL_LOG("deconv shape without launcher: %d %d %d %d\n", p->iKnlH, p->iKnlW, p->iStdH, p->iStdW);
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  const i32 act = relu ? relu->iReluType : -1;
  const cl_mem slope = relu ? relu->stVec0.buf : p->stBias.buf;
  const i32 inW = in.iImgWth, inH = in.iImgHgt, inC = in.iImgChnl, oW = out.iImgWth, oH = out.iImgHgt, oC = out.iImgChnl;
  const i32 cropT = p->stPad.enPadTerm == 1 ? p->stPad.iPadTop : 0, cropL = p->stPad.enPadTerm == 1 ? p->stPad.iPadLeft : 0;
  // The deconvolution source's blocks are the convolution's.
  size_t gl[3];
  Grid(out, gl);
  gl[0] = (gl[0] + kConvXB - 1) / kConvXB;
  if (p->iGrpNum == 1) gl[2] = (gl[2] + kConvOB - 1) / kConvOB;
  return mcClLaunch(p->pstNet, McnnClKernelAt(g, s),
                    {McnnClA(in.pmcImgBuf->img), McnnClA(p->stKnl.img), McnnClA(p->stBias.buf), McnnClA(slope),
                     McnnClA(out.pmcImgBuf->img), McnnClA(inW), McnnClA(inH), McnnClA(inC), McnnClA(oW), McnnClA(oH),
                     McnnClA(oC), McnnClA(cropT), McnnClA(cropL), McnnClA(p->iGrpNum), McnnClA(act)},
                    gl, kConvLocal, true);
}

// Bound image of a scratch record planned for a launcher.
u32 ScratchImg(McnnClParam* p, u32 id, const McnnClImg& shape, McnnClImg* s) {
  *s = shape;
  s->iImgID = id;
  s->pmcImgBuf = nullptr;
  const u32 st = mcPickCLImgFromPond(p->pstNet, s);
  if (st != 0 || !s->pmcImgBuf) MCNN_CL_LOG("Img_GPU Err! %x %p \n", st, static_cast<void*>(s->pmcImgBuf));
  return st;
}

// The per-channel product: every value of the full map times its channel's
// gate value (the gate replicated over the plane, as the CPU product does).
u32 ChlProd(McnnClParam* p, const McnnClImg& out) {
  const McnnClLayer* L = p->pstLayer;
  const i32 g = mcClChlProdGate(*L);
  if (g < 0) {
    MCNN_CL_LOG("DON'T SUPPORT THIS ELTWISE");
    return MCNN_CL_ERR_ELT_CHL;
  }
  const McnnClImg& gate = L->pstInp[g];
  const McnnClImg& full = L->pstInp[1 - g];
  const i32 tw = (out.iImgWth + 3) / 4, H = out.iImgHgt, C = out.iImgChnl;
  size_t gl[3];
  Grid(out, gl);
  return mcClLaunch(p->pstNet, MCNN_CL_K_mcChlProdEltImg,
                    {McnnClA(gate.pmcImgBuf->img), McnnClA(full.pmcImgBuf->img), McnnClA(out.pmcImgBuf->img),
                     McnnClA(tw), McnnClA(H), McnnClA(C)},
                    gl, kLocal3, true);
}

u32 Eltwise(McnnClParam* p) {
  McnnClLayer* L = p->pstLayer;
  McnnClImg& out = L->pstOut[0];
  const i32 n = L->iInpNum;
  if (n < 2) return MCNN_CL_ERR_UNSUPPORTED;
  for (i32 k = 0; k < n; ++k) {
    const u32 st = Missing(L->pstInp[k], out);
    if (st != 0) return st;
  }
  if (p->iEltOp < 0 || p->iEltOp > 2) {
    MCNN_CL_LOG("mcEltwiseInter_cl Err %x \n", MCNN_CL_ERR_UNSUPPORTED);
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  if (p->iEltOp == 0 && mcClIsChlProd(*L)) return ChlProd(p, out);
  McnnClImg tmp[2];
  if (n >= 3)
    for (int s = 0; s < 2; ++s) {
      const u32 st = ScratchImg(p, p->aiScratch[s], out, &tmp[s]);
      if (st != 0) return st;
    }
  const i32 tw = (out.iImgWth + 3) / 4, H = out.iImgHgt, C = out.iImgChnl;
  size_t gl[3];
  Grid(out, gl);
  u32 st = 0;
  cl_mem acc = L->pstInp[0].pmcImgBuf->img;
  for (i32 k = 1; k < n && st == 0; ++k) {
    const cl_mem dst = k == n - 1 ? out.pmcImgBuf->img : tmp[(k - 1) & 1].pmcImgBuf->img;
    const cl_mem b = L->pstInp[k].pmcImgBuf->img;
    if (p->iEltOp == 1) {
      const float c0 = k == 1 ? (p->iCoefNum ? p->pfCoef[0] : 1.0f) : 1.0f;
      const float c1 = p->iCoefNum ? p->pfCoef[k] : 1.0f;
      st = mcClLaunch(p->pstNet, MCNN_CL_K_mcSumEltImg,
                      {McnnClA(acc), McnnClA(b), McnnClA(dst), McnnClA(c0), McnnClA(c1), McnnClA(tw), McnnClA(H), McnnClA(C)},
                      gl, kLocal3, true);
    } else {
      st = mcClLaunch(p->pstNet, p->iEltOp == 0 ? MCNN_CL_K_mcProdEltImg : MCNN_CL_K_mcMaxEltImg,
                      {McnnClA(acc), McnnClA(b), McnnClA(dst), McnnClA(tw), McnnClA(H), McnnClA(C)}, gl, kLocal3, true);
    }
    acc = dst;
  }
  if (n >= 3) {
    mcReleasePondImg_cl(&tmp[0]);
    mcReleasePondImg_cl(&tmp[1]);
  }
  return st;
}

}  // namespace

bool mcClIsChlProd(const McnnClLayer& L) {
  if (L.iInpNum < 2) return false;
  const McnnClImg &a = L.pstInp[0], &b = L.pstInp[1];
  return a.iImgChnl == b.iImgChnl && a.iImgWth != b.iImgWth && a.iImgHgt != b.iImgHgt;
}

i32 mcClChlProdGate(const McnnClLayer& L) {
  if (L.iInpNum != 2 || !mcClIsChlProd(L) || L.iOutNum < 1) return -1;
  const McnnClImg& out = L.pstOut[0];
  for (i32 g = 0; g < 2; ++g)
    if (L.pstInp[g].iImgWth == 1 && L.pstInp[g].iImgHgt == 1 && SameGeometry(L.pstInp[1 - g], out)) return g;
  return -1;
}

bool mcClConvSlot(i32 kh, i32 kw, i32 sh, i32 sw, i32 dh, i32 dw, bool depthwise, bool fused, bool eltSum, i32* g,
                  i32* s) {
  if (eltSum) return Find(kConvElt, MC_N(kConvElt), kh, kw, sh, sw, dh, dw, g, s);
  if (fused) {
    if (depthwise && Find(kConvBsrDw, MC_N(kConvBsrDw), kh, kw, sh, sw, dh, dw, g, s)) return true;
    return Find(kConvBsr, MC_N(kConvBsr), kh, kw, sh, sw, dh, dw, g, s);
  }
  if (depthwise && Find(kConvDw, MC_N(kConvDw), kh, kw, sh, sw, dh, dw, g, s)) return true;
  return Find(kConv, MC_N(kConv), kh, kw, sh, sw, dh, dw, g, s);
}

bool mcClDeconvSlot(i32 kh, i32 kw, i32 sh, i32 sw, bool depthwise, bool fused, i32* g, i32* s) {
  if (fused) {
    if (kh == 2 && kw == 2 && sh == 2 && sw == 2) {
      *g = 23;
      *s = 1;
      return true;
    }
    return false;
  }
  if (depthwise && Find(kDeconvDw, MC_N(kDeconvDw), kh, kw, sh, sw, 1, 1, g, s)) return true;
  return Find(kDeconv, MC_N(kDeconv), kh, kw, sh, sw, 1, 1, g, s);
}

bool mcClPoolSlot(i32 kh, i32 kw, i32 sh, i32 sw, i32 method, i32* g, i32* s) {
  return Find(kPool, MC_N(kPool), kh, kw, sh, sw, method, 0, g, s);
}

u32 mcClLaunch(McnnClNetInfo* ni, McnnClKernel kernel, std::initializer_list<McnnClArg> args, const size_t global[3],
               const size_t local[3], bool flush) {
  return mcClLaunchIn(ni, kernel, kernel, args, global, local, flush);
}

u32 mcClLaunchIn(McnnClNetInfo* ni, McnnClKernel program, McnnClKernel kernel, std::initializer_list<McnnClArg> args,
                 const size_t global[3], const size_t local[3], bool flush) {
  if (ni->iOpIdx < 0 || ni->iOpIdx >= ni->iOpNum || !ni->pCLOpKnl) {
    MCNN_CL_LOG("op index error [%d/%d]\n", ni->iOpIdx, ni->iOpNum);
    return MCNN_CL_ERR_SIZE;
  }
  cl_kernel& k = ni->pCLOpKnl[ni->iOpIdx];
  if (!k) {
    const i32 idx = program;
    const McnnClProgSlot& ps = ni->stCL.iUseHalf && ni->stCL.astHalf[idx].program ? ni->stCL.astHalf[idx] : ni->stCL.astFloat[idx];
    if (!ps.program) {
      MCNN_CL_LOG("build Kernel failure: %d\n", CL_INVALID_PROGRAM);
      return static_cast<u32>(CL_INVALID_PROGRAM);
    }
    cl_int e = CL_SUCCESS;
    k = clCreateKernel(ps.program, mcClKernelName(kernel / MCNN_CL_GROUP_SLOTS, kernel % MCNN_CL_GROUP_SLOTS), &e);
    if (e != CL_SUCCESS || !k) {
      MCNN_CL_LOG("build Kernel failure: %d\n", e);
      return static_cast<u32>(e != CL_SUCCESS ? e : CL_INVALID_KERNEL);
    }
    cl_int orr = 0;
    cl_uint i = 0;
    for (const McnnClArg& a : args) orr |= clSetKernelArg(k, i++, a.size, a.value);
    if (orr != 0) {
      MCNN_CL_LOG("Error: setting argument. %d\n", orr);
      return static_cast<u32>(orr);
    }
  }
  ++ni->iOpIdx;
  size_t g[3];
  for (int d = 0; d < 3; ++d) g[d] = Up(global[d] ? global[d] : 1, local[d]);
  const cl_int e = clEnqueueNDRangeKernel(ni->stCL.queue, k, 3, nullptr, g, local, 0, nullptr, nullptr);
  if (flush) {
    if (ni->stCL.iFlushCnt == static_cast<u32>(ni->iLayerNum / 2)) {
      clFlush(ni->stCL.queue);
      ni->stCL.iFlushCnt = 0;
    } else {
      ++ni->stCL.iFlushCnt;
    }
  }
  if (e != CL_SUCCESS) {
    MCNN_CL_LOG("Error: clEnqueueNDRangeKernel kernel. %d \n", e);
    return static_cast<u32>(e);
  }
  return 0;
}

u32 mcUnsupportedLayer_cl(void*) { return MCNN_CL_ERR_UNSUPPORTED; }

u32 mcBatchNormLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  if (!in.pmcImgBuf || !out.pmcImgBuf || !p->stVec0.buf || !p->stVec1.buf) {
    MCNN_CL_LOG("%p %p %p %p \n", static_cast<void*>(in.pmcImgBuf), static_cast<void*>(out.pmcImgBuf),
                static_cast<void*>(p->stVec0.buf), static_cast<void*>(p->stVec1.buf));
    return MCNN_CL_ERR_BN_MISSING;
  }
  if (in.iKind == 1) return MCNN_CL_ERR_UNSUPPORTED;
  if (in.iImgChnl != p->stVec0.iVectLenth || out.iImgChnl != p->stVec1.iVectLenth) {
    MCNN_CL_LOG("%d %d %d \n", in.iImgChnl, p->stVec0.iVectLenth, p->stVec1.iVectLenth);
    return MCNN_CL_ERR_BN_SIZE;
  }
  const i32 C = in.iImgChnl, tw = (in.iImgWth + 3) / 4, H = in.iImgHgt;
  size_t gl[3];
  Grid(in, gl);
  const u32 st = mcClLaunch(p->pstNet, MCNN_CL_K_mcBNImg,
                            {McnnClA(in.pmcImgBuf->img), McnnClA(p->stVec0.buf), McnnClA(p->stVec1.buf), McnnClA(C),
                             McnnClA(out.pmcImgBuf->img), McnnClA(tw), McnnClA(H)},
                            gl, kLocal3, true);
  if (st != 0) MCNN_CL_LOG("mcBatchNormInter_cl Err %x \n", st);
  return st;
}

u32 mcScaleLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  if (!in.pmcImgBuf || !out.pmcImgBuf || !p->stVec0.buf || !p->stVec1.buf) return MCNN_CL_ERR_SCALE_MISSING;
  if (in.iImgChnl != p->stVec0.iVectLenth || out.iImgChnl != p->stVec1.iVectLenth) return MCNN_CL_ERR_SCALE_SIZE;
  if (in.pmcImgBuf == out.pmcImgBuf) {
    MCNN_CL_LOG("%p %p \n", static_cast<void*>(in.pmcImgBuf), static_cast<void*>(out.pmcImgBuf));
    return MCNN_CL_ERR_SCALE_MISSING;
  }
  const i32 C = in.iImgChnl, tw = (out.iImgWth + 3) / 4, H = out.iImgHgt;
  size_t gl[3];
  Grid(out, gl);
  const u32 st = mcClLaunch(p->pstNet, MCNN_CL_K_mcScaleOutplace,
                            {McnnClA(in.pmcImgBuf->img), McnnClA(p->stVec0.buf), McnnClA(p->stVec1.buf), McnnClA(C),
                             McnnClA(out.pmcImgBuf->img), McnnClA(tw), McnnClA(H)},
                            gl, kLocal3, false);
  if (st != 0) MCNN_CL_LOG("mcScaleInter_cl Err %x \n", st);
  return st;
}

u32 mcReluLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  if (in.iKind == 1 || !p->stVec0.buf) return MCNN_CL_ERR_UNSUPPORTED;
  const i32 type = p->iReluType, C = in.iImgChnl, tw = (in.iImgWth + 3) / 4, H = in.iImgHgt;
  size_t gl[3];
  Grid(in, gl);
  st = mcClLaunch(p->pstNet, MCNN_CL_K_mcReluImg,
                  {McnnClA(in.pmcImgBuf->img), McnnClA(p->stVec0.buf), McnnClA(type), McnnClA(C),
                   McnnClA(out.pmcImgBuf->img), McnnClA(tw), McnnClA(H)},
                  gl, kLocal3, true);
  if (st != 0) MCNN_CL_LOG("mcReluLayerInter_cl Err %x \n", st);
  return st;
}

u32 mcSigmoidLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  if (in.iKind == 1) return MCNN_CL_ERR_UNSUPPORTED;
  const i32 C = in.iImgChnl, tw = (in.iImgWth + 3) / 4, H = in.iImgHgt;
  size_t gl[3];
  Grid(in, gl);
  st = mcClLaunch(p->pstNet, MCNN_CL_K_mcSigmoidImg,
                  {McnnClA(in.pmcImgBuf->img), McnnClA(out.pmcImgBuf->img), McnnClA(tw), McnnClA(H), McnnClA(C)}, gl,
                  kLocal3, true);
  if (st != 0) MCNN_CL_LOG("mcSigmoidInter_cl Err %x \n", st);
  return st;
}

namespace {

// A map kernel of one input and one output of equal shape: input, output,
// then the texel width, height and channels (and one more value).
u32 SameShape(McnnClParam* p, McnnClKernel kernel, const char* msg, const McnnClArg* extra, bool grid2d) {
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  if (in.iKind == 1) return MCNN_CL_ERR_UNSUPPORTED;
  const cl_mem a = in.pmcImgBuf->img, b = out.pmcImgBuf->img;
  const i32 tw = (in.iImgWth + 3) / 4, H = in.iImgHgt, C = in.iImgChnl;
  size_t gl[3];
  Grid(in, gl);
  if (grid2d) gl[2] = 1;
  if (extra && kernel / MCNN_CL_GROUP_SLOTS == 0)  // group 0: the scale comes before the sizes
    st = mcClLaunch(p->pstNet, kernel, {McnnClA(a), McnnClA(b), *extra, McnnClA(tw), McnnClA(H), McnnClA(C)}, gl,
                    kLocal3, true);
  else if (extra)
    st = mcClLaunch(p->pstNet, kernel, {McnnClA(a), McnnClA(b), McnnClA(tw), McnnClA(H), McnnClA(C), *extra}, gl,
                    kLocal3, true);
  else
    st = mcClLaunch(p->pstNet, kernel, {McnnClA(a), McnnClA(b), McnnClA(tw), McnnClA(H), McnnClA(C)}, gl, kLocal3,
                    true);
  if (st != 0) MCNN_CL_LOG("%s Err %x \n", msg, st);
  return st;
}

}  // namespace

u32 mcDropOutLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  const McnnClArg scale = McnnClA(p->fScale);
  return SameShape(p, MCNN_CL_K_mcDropOutknl, "mcDropOutInter_cl", &scale, false);
}

u32 mcSoftmaxLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  if (p->iAxisCode != 768) return MCNN_CL_ERR_UNSUPPORTED;
  return SameShape(p, MCNN_CL_K_mcSoftmaxD3AxisC, "mcSoftmaxInter_cl", nullptr, true);
}

u32 mcChnlShuffleLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  const McnnClImg& in = p->pstLayer->pstInp[0];
  if (p->iGrpNum < 1 || in.iImgChnl % p->iGrpNum != 0) {
    MCNN_CL_LOG("group number error  \n");
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  // Each net's op holds its own kernel object, so nets on different threads
  // never share argument state.
  const McnnClArg g = McnnClA(p->iGrpNum);
  return SameShape(p, MCNN_CL_K_mcChnlShuffle, "mcChnlShuffleInter_cl", &g, false);
}

u32 mcConvLayer_cl(void* pv) {
  const u32 st = Conv(P(pv));
  if (st != 0) MCNN_CL_LOG("mcGroupConvInter_cl Err %x \n", st);
  return st;
}

u32 mcGroupConvEltInter_cl(McnnClNetInfo* ni, u32 idWord, const McnnClParam* conv, const McnnPad* pad, McnnClImg* in,
                           McnnClImg* add, const McnnClMat* knl, const McnnClVec* bias, McnnClImg* out, i32 act) {
  (void)idWord;
  (void)pad;  // the launcher borders the input itself from the record's pads
  if (!conv || !in || !add || !knl || !bias || !out) return MCNN_CL_ERR_NULL;
  u32 st = Missing(*in, *out);
  if (st != 0) return st;
  if ((st = Missing(*add, *out)) != 0) return st;
  // The weight loader refuses a full-depth fused-sum layer.
  if (conv->iFullFlag == 1) return MCNN_CL_ERR_UNSUPPORTED;
  return ConvLaunch(ni, conv, *in, add, *knl, *bias, nullptr, *out, act);
}

u32 mcConvEltLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClLayer* L = p->pstLayer;
  const u32 st = L->iInpNum < 2 ? MCNN_CL_ERR_UNSUPPORTED
                                : mcGroupConvEltInter_cl(p->pstNet, L->pstOut[0].iImgID, p, &p->stPad, &L->pstInp[0],
                                                         &L->pstInp[1], &p->stKnl, &p->stBias, &L->pstOut[0], p->iActType);
  if (st != 0) MCNN_CL_LOG("mcGroupConvInter_cl Err %x \n", st);
  return st;
}

u32 mcConvBSRInter_cl(McnnClNetInfo* ni, i32 inOffset, i32 outOffset, const McnnClParam* conv, McnnClImg* in,
                      const McnnClMat* knl, const McnnClVec* bias, const McnnClVec* slopes, McnnClImg* out, i32 act) {
  if (!slopes || !slopes->buf) {
    MCNN_CL_LOG("Error:RSlopeVec is NULL  \n");
    return MCNN_CL_ERR_SLOPES;
  }
  if (!conv || !in || !knl || !bias || !out) return MCNN_CL_ERR_NULL;
  // The launchers walk every group of the layer in one launch, so the only
  // view they are given is the whole map.
  if (inOffset != 0 || outOffset != 0) return MCNN_CL_ERR_UNSUPPORTED;
  const u32 st = Missing(*in, *out);
  if (st != 0) return st;
  return ConvLaunch(ni, conv, *in, nullptr, *knl, *bias, slopes->buf, *out, act);
}

u32 mcConvReluLayer_cl(void* conv, void* relu) {
  McnnClParam* p = P(conv);
  const McnnClParam* r = P(relu);
  McnnClLayer* L = p->pstLayer;
  u32 st = Missing(L->pstInp[0], L->pstOut[0]);
  // A full-depth layer has no activation-fused kernel.
  if (st == 0)
    st = p->iFullFlag == 1 ? MCNN_CL_ERR_UNSUPPORTED
                           : mcConvBSRInter_cl(p->pstNet, 0, 0, p, &L->pstInp[0], &p->stKnl, &p->stBias, &r->stVec0,
                                               &L->pstOut[0], r->iReluType);
  if (st != 0) MCNN_CL_LOG("mcGroupConvBSRInter_cl Err %x \n", st);
  return st;
}

u32 mcDeConvLayer_cl(void* pv) {
  const u32 st = Deconv(P(pv), nullptr);
  if (st != 0) MCNN_CL_LOG("mcDeConvInter_cl Err %x \n", st);
  return st;
}

u32 mcDeConvReluLayer_cl(void* deconv, void* relu) {
  const u32 st = Deconv(P(deconv), P(relu));
  if (st != 0) MCNN_CL_LOG("mcDeConvReluInter_cl Err %x \n", st);
  return st;
}

u32 mcEltwiseLayer_cl(void* pv) {
  const u32 st = Eltwise(P(pv));
  if (st != 0) MCNN_CL_LOG("mcEltwiseInter_cl Err %x \n", st);
  return st;
}

u32 mcPoolLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  if (p->iPoolMethod != 0 && p->iPoolMethod != 1) {
    MCNN_CL_LOG("mcPoolInter_cl Err %x \n", MCNN_CL_ERR_UNSUPPORTED);
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  const i32 inW = in.iImgWth, inH = in.iImgHgt, C = in.iImgChnl;
  if (p->iGlobal == 1) {
    const size_t gl[3] = {static_cast<size_t>(C), 1, 1}, lo[3] = {8, 1, 1};
    st = mcClLaunch(p->pstNet, p->iPoolMethod == 0 ? MCNN_CL_K_mcGlobalPoolingMAX : MCNN_CL_K_mcGlobalPoolingAVE,
                    {McnnClA(in.pmcImgBuf->img), McnnClA(out.pmcImgBuf->img), McnnClA(inW), McnnClA(inH), McnnClA(C)},
                    gl, lo, true);
  } else {
    i32 g = -1, s = -1;
    if (!mcClPoolSlot(p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->iPoolMethod, &g, &s)) return MCNN_CL_ERR_UNSUPPORTED;
    const bool ex = p->stPad.enPadTerm == 1;
    const i32 oW = out.iImgWth, oH = out.iImgHgt, padT = ex ? p->stPad.iPadTop : 0, padL = ex ? p->stPad.iPadLeft : 0;
    const i32 padType = ex && p->stPad.enPadType == 0 ? 0 : 1;
    size_t gl[3];
    Grid(out, gl);
    st = mcClLaunch(p->pstNet, McnnClKernelAt(g, s),
                    {McnnClA(in.pmcImgBuf->img), McnnClA(out.pmcImgBuf->img), McnnClA(inW), McnnClA(inH), McnnClA(C),
                     McnnClA(oW), McnnClA(oH), McnnClA(padT), McnnClA(padL), McnnClA(padType)},
                    gl, kLocal3, true);
  }
  if (st != 0) MCNN_CL_LOG("mcPoolInter_cl Err %x \n", st);
  return st;
}

u32 mcInnerProductLayer_cl(void* pv) {
  McnnClParam* p = P(pv);
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  if (out.iKind != 1 || !p->stKnl.img || !p->stBias.buf) return MCNN_CL_ERR_UNSUPPORTED;
  if (in.iKind == 1) return mcInnerProductVecKnlExe(p->pstNet, 0, &in, &out, p->stKnl.img, p->stBias.buf, p->iBiasFlag);
  const i32 inW = in.iImgWth, inH = in.iImgHgt, inC = in.iImgChnl, N = out.iImgWth;
  const size_t gl[3] = {static_cast<size_t>((N + 3) / 4), 1, 1}, lo[3] = {8, 1, 1};
  st = mcClLaunch(p->pstNet, MCNN_CL_K_mcInnerProductKnlImg,
                  {McnnClA(in.pmcImgBuf->img), McnnClA(p->stKnl.img), McnnClA(p->stBias.buf), McnnClA(out.pmcImgBuf->img),
                   McnnClA(inW), McnnClA(inH), McnnClA(inC), McnnClA(N)},
                  gl, lo, true);
  if (st != 0) MCNN_CL_LOG("mcInnerProductInter_cl Err %x \n", st);
  return st;
}
