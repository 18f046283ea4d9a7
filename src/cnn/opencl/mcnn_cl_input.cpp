// Net input upload: caller images to planar floats on the host, written into
// the input layer's image, then mean and normalisation on the device.
#include <cstring>

#include "cnn/opencl/mcnn_cl_layers.h"
#include "platform/android_log.h"

i32 mcPixelU8ToFloatCHW(const u8* src, i32 W, i32 H, i32 rowBytes, u32 fmt, float* dst, i32 stride, i32 maxPlanes) {
  const u32 layout = fmt & 0xFFFFu, order = fmt >> 16;
  i32 bpp = 0;
  switch (layout) {
    case 1:
    case 2: bpp = 3; break;
    case 4: bpp = 1; break;
    case 8: bpp = 4; break;
    default: return -1;
  }
  // Byte index of each produced plane (-2: grey from R, G, B).
  i32 pick[4] = {0, 1, 2, 3}, planes = bpp;
  const bool srcRgb = layout == 1 || layout == 8;
  if (order == 1 || order == 2) {
    const bool wantRgb = order == 1;
    planes = 3;
    if (layout == 4) {
      pick[0] = pick[1] = pick[2] = 0;
    } else if (srcRgb == wantRgb) {
      if (layout != 8) return -1;  // already in that order: not converted
    } else {
      pick[0] = 2;
      pick[2] = 0;
    }
  } else if (order == 4) {
    if (layout == 4) return -1;
    planes = 1;
    pick[0] = -2;
  } else if (order != 0) {
    return -1;
  }
  if (planes > maxPlanes) return -1;
  for (i32 y = 0; y < H; ++y) {
    const u8* row = src + static_cast<size_t>(y) * rowBytes;
    for (i32 x = 0; x < W; ++x) {
      const u8* px = row + static_cast<size_t>(x) * bpp;
      for (i32 c = 0; c < planes; ++c) {
        float v;
        if (pick[c] == -2) {
          const i32 r = layout == 2 ? px[2] : px[0], g = px[1], b = layout == 2 ? px[0] : px[2];
          v = static_cast<float>((77 * r + 150 * g + 29 * b) >> 8);
        } else {
          v = static_cast<float>(px[pick[c]]);
        }
        dst[static_cast<size_t>(c) * stride + static_cast<size_t>(y) * W + x] = v;
      }
    }
  }
  return planes;
}

u32 mcInpImgLayer_cl(void* pv) {
  McnnClParam* p = static_cast<McnnClParam*>(pv);
  McnnClNetInfo* ni = p->pstNet;
  McnnClLayer* L = p->pstLayer;
  McnnClImg& out = L->pstOut[0];
  if (!p->pvdSrc || !out.pmcImgBuf) {
    MCNN_CL_LOG("mcInpImgInter_cl Err %x \n", MCNN_CL_ERR_NO_INPUT);
    return MCNN_CL_ERR_NO_INPUT;
  }
  const i32 C = out.iImgChnl, H = out.iImgHgt, W = out.iImgWth;
  const bool mn = p->iHasMean == 1 || p->iHasNorm == 1;
  McnnClImg stage{};
  McnnClImg* target = &out;
  if (mn) {
    stage = out;
    stage.iImgID = p->aiScratch[0];
    stage.pmcImgBuf = nullptr;
    const u32 st = mcPickCLImgFromPond(ni, &stage);
    if (st != 0) return st;
    target = &stage;
  }
  u32 st = 0;
  const u32 layout = p->iPixFmt & 0xFFFFu;
  if (p->iElemType == MCNN_ELEM_F32 && (layout == 16 || p->iSrcChnl == C)) {
    if (p->iSrcChnl < C || p->iSrcRowPitch < W || static_cast<i64>(p->iSrcPlanePitch) < static_cast<i64>(p->iSrcRowPitch) * H)
      st = MCNN_CL_ERR_SIZE;
    else
      st = mcWriteNetInpImgDataCL(ni, static_cast<const float*>(p->pvdSrc), C, H, W, out.iKind, p->iSrcRowPitch,
                                  p->iSrcPlanePitch, target);
  } else if (p->iElemType == MCNN_ELEM_U8) {
    const i32 idx = ni->iNetInpMet < ni->iNetInpImgNum ? ni->iNetInpMet : 0;
    McnnClInpStage* s = &ni->pstInpStage[idx];
    const i32 stride = (W * H + 3) & ~3;
    if (!s->pfPlanar || s->iChnl != C || s->iHgt != H || s->iWth != W) {
      mcAlignedFree(s->pfPlanar);
      s->pfPlanar = static_cast<float*>(mcAlignedMalloc(static_cast<size_t>(C) * stride * 4));
      if (!s->pfPlanar) return MCNN_CL_ERR_NO_MEMORY;
      s->iChnl = C;
      s->iHgt = H;
      s->iWth = W;
      s->iPlaneStride = stride;
    }
    s->iKind = out.iKind;
    s->iImgID = out.iImgID;
    i32 planes;
    if (layout == 16) {
      // Planar 8-bit channels at the entry's pitches.
      const u8* src = static_cast<const u8*>(p->pvdSrc);
      planes = p->iSrcChnl >= C ? C : -1;
      for (i32 c = 0; c < C && planes > 0; ++c)
        for (i32 y = 0; y < H; ++y)
          for (i32 x = 0; x < W; ++x)
            s->pfPlanar[static_cast<size_t>(c) * stride + static_cast<size_t>(y) * W + x] =
                src[static_cast<size_t>(c) * p->iSrcPlanePitch + static_cast<size_t>(y) * p->iSrcRowPitch + x];
    } else {
      const i32 bpp = layout == 4 ? 1 : (layout == 8 ? 4 : 3);
      // The caller's channel count is its bytes per pixel.
      if (p->iSrcChnl != bpp) return MCNN_CL_ERR_UNSUPPORTED;
      planes = mcPixelU8ToFloatCHW(static_cast<const u8*>(p->pvdSrc), W, H, p->iSrcRowPitch >= W * bpp ? p->iSrcRowPitch : W * bpp,
                                   p->iPixFmt, s->pfPlanar, stride, C);
    }
    if (planes != C) {
      MCNN_CL_LOG("mcPixelU8ToFloatCHW Err: %d %d\n", planes, C);
      st = MCNN_CL_ERR_UNSUPPORTED;
    } else {
      st = mcWriteNetInpImgDataCL(ni, s->pfPlanar, C, H, W, out.iKind, W, stride, target);
      // The staging buffer is rewritten by the next forward: the write must
      // have read it before the host touches it again.
      if (st == 0) clFinish(ni->stCL.queue);
    }
  } else {
    st = MCNN_CL_ERR_UNSUPPORTED;
  }
  ++ni->iNetInpMet;
  if (st == 0 && mn) {
    const i32 slot = p->iHasMean == 1 && p->iHasNorm == 1 ? 2 : (p->iHasMean == 1 ? 0 : 1);
    const cl_mem mean = p->stVec0.buf ? p->stVec0.buf : p->stVec1.buf, norm = p->stVec1.buf ? p->stVec1.buf : p->stVec0.buf;
    if (!mean || !norm) {
      st = MCNN_CL_ERR_UNSUPPORTED;
    } else {
      const i32 tw = (W + 3) / 4;
      const size_t gl[3] = {static_cast<size_t>(tw), static_cast<size_t>(H), static_cast<size_t>(C)}, lo[3] = {4, 4, 4};
      st = mcClLaunch(ni, 10, slot,
                      {McnnClA(stage.pmcImgBuf->img), McnnClA(mean), McnnClA(norm), McnnClA(out.pmcImgBuf->img),
                       McnnClA(tw), McnnClA(H), McnnClA(C)},
                      gl, lo, true);
    }
  }
  if (mn) mcReleasePondImg_cl(&stage);
  if (st != 0) MCNN_CL_LOG("mcInpImgInter_cl Err %x \n", st);
  return st;
}
