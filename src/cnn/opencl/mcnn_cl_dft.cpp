// The edges of a device net: the output conversion layer (a float map to an
// interleaved byte image or a two-plane 4:2:0 image) and the launchers that
// convert between the float images of the host transfers and a half net's
// images.
//
// The conversion kernels read the map through a buffer at the image's own
// pitches. This device offers no buffer view of an image's storage, so the
// pond image's buffer (`view`, made on first use, released with the image)
// receives a copy of the image before each conversion; the kernel sees the
// same values at the same offsets.
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_dft.h"
#include "platform/android_log.h"
#include "platform/ocl_ext.h"

namespace {

bool Empty(const McnnClImg& m) { return m.iImgChnl < 1 || m.iImgHgt < 1 || m.iImgWth < 1; }

// The map's storage seen as a buffer, refreshed from the image; the value
// pitches (values per row, values per slice) of the copy.
u32 View(McnnClNetInfo* ni, McnnClImg& m, i32* stride, i32* slice) {
  McnnClImgBuf* b = m.pmcImgBuf;
  if (!b->view) {
    const u32 st = mcClCreateBuf(&ni->stCL, &b->view, static_cast<i32>(b->iSize));
    if (st != 0) {
      b->view = nullptr;
      return st;
    }
  }
  const cl_int e = VlOclExt_ImageToBuffer(ni->stCL.queue, b->img, b->view);
  if (e != CL_SUCCESS) return static_cast<u32>(e);
  const u32 bytes = ni->stCL.iUseHalf ? 2u : 4u;
  *stride = static_cast<i32>(b->iRowPitch / bytes);
  *slice = static_cast<i32>(b->iSlicePitch / bytes);
  return 0;
}

// The launch of a conversion: the protocol's launch, with the DFT
// launchers' own code for a bad op cursor.
u32 Launch(McnnClNetInfo* ni, i32 slot, std::initializer_list<McnnClArg> args, const size_t g[3], const size_t l[3],
           u32 cursorErr) {
  if (ni->iOpIdx < 0 || ni->iOpIdx >= ni->iOpNum) {
    MCNN_CL_LOG(cursorErr == MCNN_CL_ERR_SIZE ? "Error: clEnqueueNDRangeKernel kernel\n"
                                              : "Error: clEnqueueNDRangeKernel kernel. %d \n",
                ni->iOpIdx);
    return cursorErr;
  }
  // Slots 0-3: the float / half conversions of the two programs.
  static constexpr McnnClKernel kConversions[4] = {MCNN_CL_K_mcFloat2Half, MCNN_CL_K_mcHalf2Float,
                                                   MCNN_CL_K_mcFloatCHW2UcharHWC, MCNN_CL_K_mcFloatCHW2NVxx};
  return mcClLaunch(ni, kConversions[slot], args, g, l, false);
}

u32 Bridge(McnnClNetInfo* ni, i32 slot, const McnnClImg& src, const McnnClImg& dst, const McnnClImg& grid) {
  if (!src.pmcImgBuf || !dst.pmcImgBuf || !src.pmcImgBuf->img || !dst.pmcImgBuf->img) {
    MCNN_CL_LOG("%p %p \n", static_cast<void*>(src.pmcImgBuf), static_cast<void*>(dst.pmcImgBuf));
    return MCNN_CL_ERR_DFT_MISSING;
  }
  const size_t g[3] = {static_cast<size_t>((grid.iImgWth + 3) >> 2), static_cast<size_t>(grid.iImgHgt),
                       static_cast<size_t>(grid.iImgChnl)};
  const size_t l[3] = {8, 8, 8};
  return Launch(ni, slot, {McnnClA(src.pmcImgBuf->img), McnnClA(dst.pmcImgBuf->img)}, g, l, MCNN_CL_ERR_SIZE);
}

}  // namespace

u32 mcFloat2HalfKnlExe(McnnClNetInfo* ni, const McnnClImg* src, const McnnClImg* dst) {
  return Bridge(ni, 0, *src, *dst, *dst);
}

u32 mcHalf2FloatKnlExe(McnnClNetInfo* ni, const McnnClImg* src, const McnnClImg* dst) {
  return Bridge(ni, 1, *src, *dst, *src);
}

u32 mcFloatCHW2UcharHWC_KnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out) {
  i32 stride = 0, slice = 0;
  u32 st = View(ni, *in, &stride, &slice);
  if (st != 0) return st;
  const i32 C = in->iImgChnl, H = in->iImgHgt, W = in->iImgWth;
  const size_t g[3] = {static_cast<size_t>(W), static_cast<size_t>(H), static_cast<size_t>(C)}, l[3] = {8, 8, 8};
  return Launch(ni, 2,
                {McnnClA(in->pmcImgBuf->view), McnnClA(C), McnnClA(H), McnnClA(W), McnnClA(stride), McnnClA(slice),
                 McnnClA(out->pmcImgBuf->img)},
                g, l, MCNN_CL_ERR_DFT_SHAPE);
}

u32 mcFloatCHW2NVxx_KnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out, i32 nvType) {
  i32 stride = 0, slice = 0;
  u32 st = View(ni, *in, &stride, &slice);
  if (st != 0) return st;
  const i32 H = in->iImgHgt, W = in->iImgWth;
  const size_t g[3] = {static_cast<size_t>((W + 1) / 2), static_cast<size_t>((H + 1) / 2), 1}, l[3] = {8, 8, 1};
  return Launch(ni, 3,
                {McnnClA(in->pmcImgBuf->view), McnnClA(H), McnnClA(W), McnnClA(stride), McnnClA(slice),
                 McnnClA(out->pmcImgBuf->img), McnnClA(nvType)},
                g, l, MCNN_CL_ERR_DFT_SHAPE);
}

u32 mcDFTParamCheck(const McnnClImg* in, i32 type, const McnnClImg* out) {
  if (!in->pmcImgBuf || !out->pmcImgBuf) {
    MCNN_CL_LOG("%p %p \n", static_cast<void*>(in->pmcImgBuf), static_cast<void*>(out->pmcImgBuf));
    return MCNN_CL_ERR_DFT_MISSING;
  }
  if (Empty(*in)) {
    MCNN_CL_LOG("iInpImgChnl: %d, iInpImgHgt: %d, iInpImgWth: %d  \n", in->iImgChnl, in->iImgHgt, in->iImgWth);
    return MCNN_CL_ERR_DFT_SHAPE;
  }
  if (Empty(*out)) {
    MCNN_CL_LOG("iOutImgChnl: %d, iOutImgHgt: %d, iOutImgWth: %d  \n", out->iImgChnl, out->iImgHgt, out->iImgWth);
    return MCNN_CL_ERR_DFT_SHAPE;
  }
  if (type == 0) {
    if (out->iImgChnl != in->iImgHgt || out->iImgHgt != in->iImgWth || out->iImgWth != in->iImgChnl) {
      MCNN_CL_LOG("mcDFTParamCheck error!!! \n");
      return MCNN_CL_ERR_DFT_TYPE;
    }
    return 0;
  }
  if (type == 1 || type == 2) return 0;
  MCNN_CL_LOG("DFT type not support yet : %d\n", type);
  return MCNN_CL_ERR_DFT_TYPE;
}

u32 mcDFTInter_cl(McnnClNetInfo* ni, i32 unused, McnnClImg* in, i32 type, McnnClImg* out) {
  (void)unused;
  u32 st = 0;
  if (type == 0) {
    st = mcFloatCHW2UcharHWC_KnlExe(ni, in, out);
    if (st != 0) MCNN_CL_LOG("mcFloatCHW2UcharHWC_KnlExe error. %x \n", st);
  } else if (type == 1 || type == 2) {
    st = mcFloatCHW2NVxx_KnlExe(ni, in, out, type == 1 ? 0 : 1);
    if (st != 0) MCNN_CL_LOG("mcFloatCHW2NVxx_KnlExe error. %x \n", st);
  } else {
    MCNN_CL_LOG("DFT layer not support DFT type : %d\n", type);
    st = MCNN_CL_ERR_DFT_TYPE;
  }
  return st;
}

u32 mcDFTLayer_cl(void* pv) {
  McnnClDFTParam* p = static_cast<McnnClDFTParam*>(pv);
  McnnClLayer* L = p->pstLayer;
  u32 st = mcDFTParamCheck(&L->pstInp[0], p->iDftType, &L->pstOut[0]);
  if (st != 0) {
    MCNN_CL_LOG("mcDFTParamCheck Err %x \n", st);
    return st;
  }
  st = mcDFTInter_cl(p->pstNet, static_cast<i32>(L->iFlag), &L->pstInp[0], p->iDftType, &L->pstOut[0]);
  if (st != 0) MCNN_CL_LOG("mcDFTInter_cl Err %x \n", st);
  return st;
}

// --- the kind's row: set-up, plan (the net's byte buffer), actual size

namespace {

using namespace mcnnclkit;

u32 SetupDFT(McnnClSetupCtx* c) {
  c->Rec<McnnClDFTParam>()->iDftType = c->r->Int();
  return c->OneInOneOut();
}

// Bytes of the conversion: H x W x C for type 0; a luma plane and half
// as many chroma rows of pairs (an even width) for types 1 and 2. The output
// takes no node: it is the net's byte buffer.
u32 PlanDFT(McnnClPlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  const McnnClDFTParam* p = c->Rec<McnnClDFTParam>();
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  const i64 H = in->iImgHgt, W = in->iImgWth, C = in->iImgChnl;
  const i64 got = static_cast<i64>(out.iImgChnl) * out.iImgHgt * out.iImgWth;
  bool fit = false;
  if (p->iDftType == 0) fit = got == H * W * C;
  if (p->iDftType == 1 || p->iDftType == 2) fit = W % 2 == 0 && got == W * (H + (H + 1) / 2);
  if (!fit || ni->stDFTOutImg.iImgChnl != 0) {
    MCNN_CL_LOG("DFT Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d, DFT type: %d \n", in->iImgChnl,
                in->iImgHgt, in->iImgWth, out.iImgChnl, out.iImgHgt, out.iImgWth, p->iDftType);
    MCNN_CL_LOG("mcSetDFTOutImg_cl Err: %x \n", MCNN_CL_ERR_MODEL);
    return MCNN_CL_ERR_MODEL;
  }
  out.iImgPitch = out.iImgWth;
  out.iPlaneSize = out.iImgWth * out.iImgHgt;
  ni->stDFTOutImg.iKind = out.iKind;
  ni->stDFTOutImg.iImgID = out.iImgID;
  ni->stDFTOutImg.iImgChnl = out.iImgChnl;
  ni->stDFTOutImg.iImgHgt = out.iImgHgt;
  ni->stDFTOutImg.iImgWth = out.iImgWth;
  ni->stDFTOutImg.iImgPitch = out.iImgPitch;
  ni->stDFTOutImg.iPlaneSize = out.iPlaneSize;
  ni->iOpNum += 1;
  return kMcnnClPlanDone;
}

u32 PreExeDFT(McnnClNetInfo* ni, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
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
  const i32 t = static_cast<const McnnClDFTParam*>(L->pvdParam)->iDftType;
  i32 h = 0, w = 0;
  i64 c;
  if (t == 1 || t == 2) {
    h = in.iActHgt + (in.iActHgt + 1) / 2;
    w = in.iActWth;
    c = 1;
  } else if (t == 0) {
    h = in.iActHgt;
    w = in.iActWth;
    c = in.iImgChnl;
  } else {
    return Refuse(msg);
  }
  if (c * h * w > static_cast<i64>(out.iImgChnl) * out.iImgHgt * out.iImgWth) {
    MCNN_CL_LOG("%d %d %d %d \n", h, out.iImgHgt, w, out.iImgWth);
    return Refuse(msg);
  }
  out.iActHgt = h;
  out.iActWth = w;
  return 0;
}

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsDFT = {
    sizeof(McnnClDFTParam), SetupDFT, nullptr, nullptr, PlanDFT, nullptr, nullptr, PreExeDFT, true, mcDFTLayer_cl,
    nullptr, nullptr};
