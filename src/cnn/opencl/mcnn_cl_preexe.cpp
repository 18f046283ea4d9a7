// Pre-execution of device layers: the net record into the parameter record,
// output binding on the first forward, the caller's entry for an input layer,
// and the sizes each layer actually produces from the sizes its inputs
// actually have.
//
// The launchers are bound to the planned sizes on the first forward, so an
// actual size may never exceed the planned one; each per-type step works the
// actual output size out by the layer's own rule and the common check refuses
// a larger one. The input layer takes exactly its planned size unless the
// upload scales the caller's image to it: a smaller image would leave texels
// of the planned map unwritten that the bound kernels still read.
#include <cmath>
#include <cstring>

#include "cnn/opencl/mcnn_cl_layers.h"
#include "platform/android_log.h"
#include "platform/mmem.h"

namespace {

struct Size2 {
  i32 h, w;
};

const McnnClParam* Param(const McnnClLayer* L) { return static_cast<const McnnClParam*>(L->pvdParam); }
Size2 Actual(const McnnClImg& m) { return {m.iActHgt, m.iActWth}; }
Size2 Planned(const McnnClImg& m) { return {m.iImgHgt, m.iImgWth}; }

// The common end of every step: the output's actual size within the planned
// one, written into the output record (and its pitch and plane size).
u32 SetOutput(McnnClImg* o, Size2 a, const char* msg) {
  if (a.h > o->iImgHgt || a.w > o->iImgWth) {
    MCNN_CL_LOG("%d %d %d %d \n", a.h, o->iImgHgt, a.w, o->iImgWth);
    MCNN_CL_LOG(msg, MCNN_CL_ERR_SIZE);
    return MCNN_CL_ERR_SIZE;
  }
  o->iActHgt = a.h;
  o->iActWth = a.w;
  return 0;
}

u32 Refuse(const char* msg) {
  MCNN_CL_LOG(msg, MCNN_CL_ERR_SIZE);
  return MCNN_CL_ERR_SIZE;
}

// The inputs' planned sizes become their actual ones (concat, blend).
void InputsAtPlanned(McnnClLayer* L) {
  for (i32 k = 0; k < L->iInpNum; ++k) {
    L->pstInp[k].iActHgt = L->pstInp[k].iImgHgt;
    L->pstInp[k].iActWth = L->pstInp[k].iImgWth;
  }
}

// Sizes of the input's shape (layers that keep it).
u32 SameAsInput(McnnClLayer* L, const char* msg) { return SetOutput(&L->pstOut[0], Actual(L->pstInp[0]), msg); }

u32 AtPlanned(McnnClLayer* L, const char* msg) {
  for (i32 k = 0; k < L->iOutNum; ++k) {
    const u32 st = SetOutput(&L->pstOut[k], Planned(L->pstOut[k]), msg);
    if (st != 0) return st;
  }
  return 0;
}

u32 PoolSet(McnnClNetInfo*, McnnClLayer* L) {
  const char* msg = "mcPreExePoolSet_cl Err: %x \n";
  const McnnClParam* p = Param(L);
  if (p->iGlobal == 1) return AtPlanned(L, msg);
  // Pads as the plan takes them: only an explicit pad term widens the map.
  const McnnPad& pd = p->stPad;
  const bool ex = pd.enPadTerm == 1;
  const Size2 a = Actual(L->pstInp[0]);
  const i32 Hp = a.h + (ex ? pd.iPadTop + pd.iPadBottom : 0), Wp = a.w + (ex ? pd.iPadLeft + pd.iPadRight : 0);
  const i32 sh = p->iStdH > 0 ? p->iStdH : 1, sw = p->iStdW > 0 ? p->iStdW : 1;
  const i32 oh = static_cast<i32>(std::ceil(static_cast<float>(Hp - p->iKnlH) / static_cast<float>(sh))) + 1;
  const i32 ow = static_cast<i32>(std::ceil(static_cast<float>(Wp - p->iKnlW) / static_cast<float>(sw))) + 1;
  return SetOutput(&L->pstOut[0], {oh, ow}, msg);
}

u32 DeconvSet(McnnClNetInfo*, McnnClLayer* L) {
  const McnnClParam* p = Param(L);
  const McnnPad& pd = p->stPad;
  const Size2 a = Actual(L->pstInp[0]);
  const i32 ch = pd.enPadTerm == 1 ? pd.iPadTop + pd.iPadBottom : 0;
  const i32 cw = pd.enPadTerm == 1 ? pd.iPadLeft + pd.iPadRight : 0;
  const i32 oh = (a.h - 1) * p->iStdH + p->iDilH * (p->iKnlH - 1) + 1 - ch;
  const i32 ow = (a.w - 1) * p->iStdW + p->iDilW * (p->iKnlW - 1) + 1 - cw;
  return SetOutput(&L->pstOut[0], {oh, ow}, "mcPreExeDeconvSet_cl Err: %x \n");
}

u32 FCSet(McnnClNetInfo*, McnnClLayer* L) {
  const char* msg = "mcPreExeFCSet_cl Err: %x \n";
  if (L->pstOut[0].iKind != 1) {
    MCNN_CL_LOG("Err: ImgDim: %d\n", L->pstOut[0].iKind);
    return Refuse(msg);
  }
  return AtPlanned(L, msg);
}

u32 FlattenSet(McnnClNetInfo*, McnnClLayer* L) {
  const char* msg = "mcPreExeFlattenSet_cl Err: %x \n";
  const McnnClParam* p = Param(L);
  const McnnClImg& in = L->pstInp[0];
  const Size2 a = Actual(in);
  const i32 C = in.iImgChnl;
  Size2 o;
  if (p->iStartAxis == 0 && p->iEndAxis == 1) {
    o = {a.h * C, a.w};
  } else if (p->iStartAxis == 0 && p->iEndAxis == 2) {
    o = {1, C * a.h * a.w};
  } else if (p->iStartAxis == 1 && p->iEndAxis == 2) {
    o = {C, a.h * a.w};
  } else {
    return Refuse(msg);
  }
  return SetOutput(&L->pstOut[0], o, msg);
}

u32 ReshapeSet(McnnClNetInfo*, McnnClLayer* L) {
  const char* msg = "mcPreExeReshapeSet_cl Err: %x \n";
  const McnnClImg& in = L->pstInp[0];
  McnnClImg& out = L->pstOut[0];
  if (in.iActHgt == in.iImgHgt && in.iActWth == in.iImgWth) return AtPlanned(L, msg);
  if (out.iKind == 3) {
    MCNN_CL_LOG("mcPreExeReshapeSet_cl Err: dynamic input not support\n");
    return MCNN_CL_ERR_SIZE;
  }
  const i64 n = static_cast<i64>(in.iImgChnl) * in.iActHgt * in.iActWth;
  if (out.iImgWth < 1) return Refuse(msg);
  return SetOutput(&out, {static_cast<i32>(n / out.iImgWth), out.iImgWth}, msg);
}

u32 PermuteSet(McnnClNetInfo*, McnnClLayer* L) {
  const char* msg = "mcPreExePermuteSet_cl Err: %x \n";
  const McnnClParam* p = Param(L);
  const McnnClImg& in = L->pstInp[0];
  const i32 t = p->iPermuteType;
  if (t < 0 || t > 5) return Refuse(msg);
  // A vector is one row of one channel, as the plan reads it.
  const i32 C = in.iKind == 1 ? 1 : in.iImgChnl, H = in.iKind == 1 ? 1 : in.iActHgt, W = in.iActWth;
  const i32 d[6][3] = {{C, H, W}, {C, W, H}, {H, C, W}, {H, W, C}, {W, C, H}, {W, H, C}};
  McnnClImg& out = L->pstOut[0];
  if (d[t][0] > out.iImgChnl) return Refuse(msg);
  const u32 st = SetOutput(&out, {d[t][1], d[t][2]}, msg);
  if (st == 0) out.iImgChnl = d[t][0];
  return st;
}

u32 PriorBoxSet(McnnClNetInfo*, McnnClLayer* L) {
  const char* msg = "mcPreExePriorBoxSet_cl Err: %x \n";
  const McnnClImg& in = L->pstInp[0];
  const McnnClImg& out = L->pstOut[0];
  const i64 plane = static_cast<i64>(in.iImgHgt) * in.iImgWth;
  if (plane < 1 || out.iImgWth % plane != 0) return Refuse(msg);
  const i64 w = static_cast<i64>(in.iActHgt) * in.iActWth * out.iImgWth / plane;
  return SetOutput(&L->pstOut[0], {out.iImgHgt, static_cast<i32>(w)}, msg);
}

u32 ConcSet(McnnClNetInfo*, McnnClLayer* L) {
  const char* msg = "mcPreExeConcSet_cl Err: %x \n";
  InputsAtPlanned(L);
  const McnnClImg& f = L->pstInp[0];
  i64 sumH = 0, sumW = 0;
  for (i32 k = 0; k < L->iInpNum; ++k) {
    sumH += L->pstInp[k].iActHgt;
    sumW += L->pstInp[k].iActWth;
  }
  const i32 code = Param(L)->iAxisCode;
  Size2 o = Actual(f);
  if (code == 256 || code == 513 || code == 770) o = {f.iActHgt, static_cast<i32>(sumW)};
  if (code == 512 || code == 769) o = {static_cast<i32>(sumH), f.iActWth};
  return SetOutput(&L->pstOut[0], o, msg);
}

u32 BlendSet(McnnClNetInfo*, McnnClLayer* L) {
  InputsAtPlanned(L);
  return SameAsInput(L, "mcPreExeBlendSet_cl Err: %x \n");
}

u32 DFTSet(McnnClNetInfo* ni, McnnClLayer* L) {
  const char* msg = "mcPreExeDFTSet_cl Err: %x \n";
  McnnClImg& out = L->pstOut[0];
  if (ni->iRunCnt == 0) {
    // The output conversion writes the net's byte buffer, not a pond image.
    if (!ni->stDFTOutImg.pmcImgBuf) return Refuse(msg);
    out.pmcImgBuf = ni->stDFTOutImg.pmcImgBuf;
  }
  // The output is a byte buffer of the planned count, laid out as the
  // conversion writes it (interleaved rows, or a luma plane and chroma
  // rows); its record may give that count in any shape, so the produced
  // bytes are held against the planned count rather than side by side.
  const McnnClImg& in = L->pstInp[0];
  const i32 t = Param(L)->iDftType;
  Size2 a;
  i64 c;
  if (t == 1 || t == 2) {
    a = {in.iActHgt + (in.iActHgt + 1) / 2, in.iActWth};
    c = 1;
  } else if (t == 0) {
    a = Actual(in);
    c = in.iImgChnl;
  } else {
    return Refuse(msg);
  }
  if (c * a.h * a.w > static_cast<i64>(out.iImgChnl) * out.iImgHgt * out.iImgWth) {
    MCNN_CL_LOG("%d %d %d %d \n", a.h, out.iImgHgt, a.w, out.iImgWth);
    return Refuse(msg);
  }
  out.iActHgt = a.h;
  out.iActWth = a.w;
  return 0;
}

u32 DetectionOutputSet(McnnClNetInfo* ni, McnnClLayer* L) {
  const char* msg = "mcPreExeDetectionOutputSet_cl Err: %x \n";
  McnnClParam* p = static_cast<McnnClParam*>(L->pvdParam);
  if (ni->iRunCnt == 0) {
    // The detections are written on the host: a zero-filled host buffer.
    if (!p->pstDetOut) {
      const size_t n = static_cast<size_t>(L->pstOut[0].iImgHgt) * L->pstOut[0].iImgWth;
      McnnClImgBuf* b = static_cast<McnnClImgBuf*>(MMemAlloc(0, sizeof(McnnClImgBuf)));
      void* host = b ? MMemAlloc(0, n * sizeof(float)) : nullptr;
      if (!host) {
        if (b) MMemFree(0, b);
        MCNN_CL_LOG(msg, MCNN_CL_ERR_NO_MEMORY);
        return MCNN_CL_ERR_NO_MEMORY;
      }
      std::memset(b, 0, sizeof(McnnClImgBuf));
      std::memset(host, 0, n * sizeof(float));
      b->iStorage = 1;
      b->pvdHost = host;
      p->pstDetOut = b;
    }
    L->pstOut[0].pmcImgBuf = p->pstDetOut;
  }
  return AtPlanned(L, msg);
}

u32 InpImgSet(McnnClNetInfo* ni, McnnClLayer* L, i32 inputCount, const SuperNetImg* inputs) {
  const char* msg = "mcPreExeInpImgSet_cl Err: %x \n";
  McnnClParam* p = static_cast<McnnClParam*>(L->pvdParam);
  McnnClImg& o = L->pstOut[0];
  const SuperNetImg* e = nullptr;
  for (i32 k = 0; k < inputCount && inputs; ++k) {
    char name[MCNN_NAME_LEN + 1] = {0};
    std::memcpy(name, inputs[k].acImgName, MCNN_NAME_LEN);
    if (mcGetImgIDByName_cl(name, ni->iNetInpImgNum, ni->pstInpMap) == McnnClImgNum(o.iImgID)) {
      e = &inputs[k];
      break;
    }
  }
  if (!e) {
    MCNN_CL_LOG("No Matching Input Image\n");
    MCNN_CL_LOG(msg, MCNN_CL_ERR_NO_INPUT);
    return MCNN_CL_ERR_NO_INPUT;
  }
  // 8-bit interleaved inputs of another size are scaled to the planned one;
  // any other input has exactly the planned size (see the file comment).
  const u32 layout = p->iPixFmt & 0xFFFFu;
  const bool scaled = e->iElemType == MCNN_ELEM_U8 && (layout == 1 || layout == 2 || layout == 4 || layout == 8) &&
                      e->iImgHgt >= 2 && e->iImgWth >= 2;
  if ((!scaled && (e->iImgHgt != o.iImgHgt || e->iImgWth != o.iImgWth)) || e->iImgChnl < 1) {
    MCNN_CL_LOG("%d %d %d %d \n", e->iImgHgt, o.iImgHgt, e->iImgWth, o.iImgWth);
    MCNN_CL_LOG(msg, MCNN_CL_ERR_SIZE);
    return MCNN_CL_ERR_SIZE;
  }
  p->iConst = e->iElemType;
  p->iElemType = e->iElemType;
  p->iSrcChnl = e->iImgChnl;
  p->iSrcHgt = e->iImgHgt;
  p->iSrcWth = e->iImgWth;
  p->iSrcRowPitch = e->iRowPitch;
  p->iSrcPlanePitch = e->iPlanePitch;
  p->pvdSrc = e->pvdData;
  return SetOutput(&o, Planned(o), msg);
}

using StepFn = u32 (*)(McnnClNetInfo*, McnnClLayer*);

// The layers whose output keeps the input's size, each with its step's name.
struct KeepStep {
  u32 code;
  const char* msg;
};
constexpr KeepStep kKeepSteps[] = {
    {MCNN_LAYER_BN, "mcPreExeBNSet_cl Err: %x \n"},
    {MCNN_LAYER_DROPOUT, "mcPreExeDropOutSet_cl Err: %x \n"},
    {MCNN_LAYER_LRN, "mcPreExeLrnSet_cl Err: %x \n"},
    {MCNN_LAYER_RELU, "mcPreExeReluSet_cl Err: %x \n"},
    {MCNN_LAYER_SOFTMAX, "mcPreExeSoftSet_cl Err: %x \n"},
    {MCNN_LAYER_SIGMOID, "mcPreExeSigmoidSet_cl Err: %x \n"},
    {MCNN_LAYER_SCALE, "mcPreExeScaleSet_cl Err: %x \n"},
    {MCNN_LAYER_NORMALIZE, "mcPreExeNormalizeSet_cl Err: %x \n"},
    {MCNN_LAYER_SHUFFLE, "mcPreExeChnlShuffleSet_cl Err: %x \n"},
    {0x5520, "mcPreExeInstanceNormSet_cl Err: %x \n"},
    {0x5523, "mcPreExeMVNSet_cl Err: %x \n"},
};

// The layers that produce their planned size whatever their inputs.
constexpr KeepStep kPlannedSteps[] = {
    {MCNN_LAYER_UPSAMPLE, "mcPreUpSampleSet_cl Err: %x \n"},
    {MCNN_LAYER_GPU_16, "mcPreExeIntegralSet_cl Err: %x \n"},
    {MCNN_LAYER_RESIZE_BILINEAR, "mcPreExeResizeOutSet_cl Err: %x \n"},
    {MCNN_LAYER_SLICE, "mcPreExeSliceSet_cl Err: %x \n"},
};

struct TypeStep {
  u32 code;
  StepFn fn;
};
const TypeStep kTypeSteps[] = {
    {MCNN_LAYER_CONV, mcPreExeConvSet_cl}, {0x5525, mcPreExeConvSet_cl},
    {MCNN_LAYER_POOLING, PoolSet},         {MCNN_LAYER_DECONV, DeconvSet},
    {MCNN_LAYER_FC, FCSet},                {MCNN_LAYER_FLATTEN, FlattenSet},
    {MCNN_LAYER_RESHAPE, ReshapeSet},      {MCNN_LAYER_PERMUTE, PermuteSet},
    {MCNN_LAYER_PRIORBOX, PriorBoxSet},    {MCNN_LAYER_CONCAT, ConcSet},
    {0x5527, BlendSet},                    {0x5526, DFTSet},
    {MCNN_LAYER_DETOUT, DetectionOutputSet},
};

}  // namespace

u32 mcPreExeBNSet_cl(McnnClNetInfo*, McnnClLayer* L) { return SameAsInput(L, kKeepSteps[0].msg); }

u32 mcPreExeConvSet_cl(McnnClNetInfo*, McnnClLayer* L) {
  const char* msg = "mcPreExeConvSet_cl Err: %x \n";
  const McnnClParam* p = Param(L);
  if (p->iFullFlag == 1) return AtPlanned(L, msg);
  const McnnPad& pd = p->stPad;
  const Size2 a = Actual(L->pstInp[0]);
  const i32 sh = p->iStdH ? p->iStdH : 1, sw = p->iStdW ? p->iStdW : 1;
  const i32 oh = (a.h + pd.iPadTop + pd.iPadBottom - p->iDilH * (p->iKnlH - 1) - 1) / sh + 1;
  const i32 ow = (a.w + pd.iPadLeft + pd.iPadRight - p->iDilW * (p->iKnlW - 1) - 1) / sw + 1;
  return SetOutput(&L->pstOut[0], {oh, ow}, msg);
}

u32 mcPreExeLayer_cl(i32 inputCount, const SuperNetImg* inputs, McnnClNetInfo* ni, McnnClLayer* L) {
  if (L->iType < MCNN_LAYER_FIRST || L->iType > 0x5527) {
    MCNN_CL_LOG("MCNN_GPU_NET_EXE_LAYERTYPE_ERR\n");
    return MCNN_CL_ERR_LAYER_TYPE;
  }
  if (L->iType == MCNN_LAYER_ROIPOOL) return 0;
  McnnClParam* p = static_cast<McnnClParam*>(L->pvdParam);
  p->pstNet = ni;
  p->iConst = MCNN_ELEM_F32;
  if (L->iType == MCNN_LAYER_INPIMG) {
    if (ni->iRunCnt == 0) {
      const u32 st = mcPickCLImgFromPond(ni, &L->pstOut[0]);
      if (st != 0) {
        MCNN_CL_LOG("mcPickCLImgFromPond Err: %x \n", st);
        MCNN_CL_LOG("mcPreExeInpImgSet_cl Err: %x \n", st);
        return st;
      }
    }
    return InpImgSet(ni, L, inputCount, inputs);
  }
  const char* msg = nullptr;
  StepFn fn = nullptr;
  bool planned = false;
  for (const KeepStep& s : kKeepSteps)
    if (s.code == L->iType) msg = s.msg;
  for (const KeepStep& s : kPlannedSteps)
    if (s.code == L->iType) {
      msg = s.msg;
      planned = true;
    }
  for (const TypeStep& s : kTypeSteps)
    if (s.code == L->iType) fn = s.fn;
  // Steps that bind outputs of their own (the output conversion's byte
  // buffer, the detections' host buffer) do it themselves.
  const bool ownBinding = L->iType == 0x5526 || L->iType == MCNN_LAYER_DETOUT;
  if (ni->iRunCnt == 0 && !ownBinding)
    for (i32 k = 0; k < L->iOutNum; ++k) {
      const u32 st = mcPickCLImgFromPond(ni, &L->pstOut[k]);
      if (st != 0) {
        MCNN_CL_LOG("mcPickCLImgFromPond Err: %x \n", st);
        if (msg) MCNN_CL_LOG(msg, st);
        return st;
      }
    }
  if (L->iType == MCNN_LAYER_BN) return mcPreExeBNSet_cl(ni, L);
  if (fn) return fn(ni, L);
  if (planned) return AtPlanned(L, msg);
  if (msg && L->iInpNum > 0) return SameAsInput(L, msg);
  // A code without a rule (no device layer builds one): its planned size.
  return AtPlanned(L, "mcPreExeLayer_cl Err: %x \n");
}
