// Net input upload: caller images to planar floats on the host (resized to
// the net's input size when the caller's differs), written into the input
// layer's image, then mean and normalisation on the device. Two-plane 4:2:0
// inputs cross to the device as bytes and are converted there.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_inpimg.h"
#include "platform/android_log.h"
#include "platform/mmem.h"
#include "platform/ocl_ext.h"

// iNVType 0: chroma pairs V, U (pixel format 32); 1: U, V (format 64), the
// meaning the output conversion gives it. Full-range equations; every value
// of the map's last texel past the width is written 0.
extern const char kMcnnClInputSources[] = R"CLC(
__kernel void mcNVxx_to_R_G_B(__global const uchar* pfSrc, int iNVType, int iOutC, int iOutH, int iOutW,
                              int dst_stride, int dst_slice_pitch, __global const float* pfMean,
                              __global const float* pfNorm, int iMeanSubTerm, int iNormTerm,
                              __global DATA_TYPE* pfDst) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= iOutW || y >= iOutH) return;
  const float Y = (float)pfSrc[y * iOutW + x];
  __global const uchar* uv = pfSrc + iOutH * iOutW + (y >> 1) * iOutW + (x & ~1);
  const float V = (float)uv[iNVType == 0 ? 0 : 1] - 128.0f, U = (float)uv[iNVType == 0 ? 1 : 0] - 128.0f;
  float rgb[3];
  rgb[0] = Y + 1.402f * V;
  rgb[1] = Y - 0.34414f * U - 0.71414f * V;
  rgb[2] = Y + 1.772f * U;
  const int padEnd = x == iOutW - 1 ? ((iOutW + 3) & ~3) : 0;
  for (int c = 0; c < 3 && c < iOutC; ++c) {
    float v = rgb[c];
    if (iMeanSubTerm) v -= pfMean[c];
    if (iNormTerm) v *= pfNorm[c];
    __global DATA_TYPE* row = pfDst + c * dst_slice_pitch + y * dst_stride;
    row[x] = (DATA_TYPE)v;
    for (int q = x + 1; q < padEnd; ++q) row[q] = (DATA_TYPE)0.0f;
  }
}
)CLC";

namespace {

i16 Weight(float v) {
  const long r = std::lround(v * 2048.0f);
  return static_cast<i16>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
}

// Source index (times `step`) and the two weights of every destination
// position: the centre mapping, truncated toward zero (so positions in
// (-1, 0) extrapolate from samples 0 and 1), the last pair at the far edge.
void ResizeTable(i32 s, i32 d, i32 step, i32* idx, i16* w0, i16* w1) {
  const double scale = static_cast<double>(s) / d;
  for (i32 i = 0; i < d; ++i) {
    const float f = static_cast<float>((i + 0.5) * scale - 0.5);
    i32 k = static_cast<i32>(f);
    float a;
    if (k < s - 1) {
      a = f - static_cast<float>(k);
    } else {
      k = s - 2;
      a = 1.0f;
    }
    idx[i] = k * step;
    w0[i] = Weight(1.0f - a);
    w1[i] = Weight(a);
  }
}

// Horizontal pass of one source row into values in 1/128 (kept in 32 bits:
// extrapolating weights can carry a sample past 16 bits, and the vertical
// pass then saturates it instead of wrapping).
void ResizeRow(const u8* row, i32* out, i32 dstW, i32 cn, const i32* sx, const i16* a0, const i16* a1) {
  for (i32 x = 0; x < dstW; ++x)
    for (i32 k = 0; k < cn; ++k)
      out[x * cn + k] = (row[sx[x] + k] * a0[x] + row[sx[x] + cn + k] * a1[x]) >> 4;
}

// The resize with a source row pitch in bytes.
u32 Resize(const u8* src, i32 rowBytes, i32 cn, i32 srcW, i32 srcH, u8* dst, i32 dstW, i32 dstH) {
  if (!src || !dst) return MCNN_CL_ERR_RESIZE_U8_NULL;
  if (cn != 1 && cn != 3 && cn != 4) {
    std::printf("input_channel = %d : not implemented!\n", cn);
    return MCNN_CL_ERR_RESIZE_U8_CHANNELS;
  }
  if (srcW < 2 || srcH < 2 || dstW < 1 || dstH < 1 || rowBytes < srcW * cn) return MCNN_CL_ERR_RESIZE_U8_SMALL;
  const size_t rowN = static_cast<size_t>(dstW) * cn;
  const size_t bytes = static_cast<size_t>(dstW + dstH) * (sizeof(i32) + 2 * sizeof(i16)) + 2 * rowN * sizeof(i32) + 16;
  u8* block = static_cast<u8*>(MMemAlloc(0, bytes));
  if (!block) return MCNN_CL_ERR_INPUT_MALLOC;
  i32* rows[2] = {reinterpret_cast<i32*>(block), reinterpret_cast<i32*>(block) + rowN};
  i32* sx = rows[1] + rowN;
  i32* sy = sx + dstW;
  i16* a0 = reinterpret_cast<i16*>(sy + dstH);
  i16* a1 = a0 + dstW;
  i16* b0 = a1 + dstW;
  i16* b1 = b0 + dstH;
  ResizeTable(srcW, dstW, cn, sx, a0, a1);
  ResizeTable(srcH, dstH, 1, sy, b0, b1);
  i32 prev = -2;
  for (i32 dy = 0; dy < dstH; ++dy) {
    const i32 y = sy[dy];
    if (y == prev + 1) {  // the lower row of the last pair is this upper row
      i32* t = rows[0];
      rows[0] = rows[1];
      rows[1] = t;
      ResizeRow(src + static_cast<size_t>(y + 1) * rowBytes, rows[1], dstW, cn, sx, a0, a1);
    } else if (y != prev) {
      ResizeRow(src + static_cast<size_t>(y) * rowBytes, rows[0], dstW, cn, sx, a0, a1);
      ResizeRow(src + static_cast<size_t>(y + 1) * rowBytes, rows[1], dstW, cn, sx, a0, a1);
    }
    prev = y;
    u8* out = dst + static_cast<size_t>(dy) * rowN;
    for (size_t i = 0; i < rowN; ++i) {
      const i32 v = (((rows[0][i] * b0[dy]) >> 16) + ((rows[1][i] * b1[dy]) >> 16) + 2) >> 2;
      out[i] = static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  MMemFree(0, block);
  return 0;
}

}  // namespace

u32 mcResizeBilinearU8_cl(const u8* src, i32 channels, i32 srcW, i32 srcH, u8* dst, i32 dstW, i32 dstH) {
  return Resize(src, srcW * channels, channels, srcW, srcH, dst, dstW, dstH);
}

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

namespace {

// The mean / norm kernels (mean, norm, both).
u32 MeanNormLaunch(McnnClNetInfo* ni, McnnClKernel kernel, const McnnClImg* in, cl_mem mean, cl_mem norm,
                   const McnnClImg* out) {
  const i32 tw = (in->iImgWth + 3) >> 2, H = in->iImgHgt, C = in->iImgChnl;
  const size_t g[3] = {static_cast<size_t>((out->iImgWth + 3) >> 2), static_cast<size_t>(out->iImgHgt),
                       static_cast<size_t>(out->iImgChnl)};
  const size_t l[3] = {8, 8, 8};
  const u32 st = mcClLaunch(ni, kernel,
                            {McnnClA(in->pmcImgBuf->img), McnnClA(mean), McnnClA(norm), McnnClA(out->pmcImgBuf->img),
                             McnnClA(tw), McnnClA(H), McnnClA(C)},
                            g, l, false);
  if (st != 0) MCNN_CL_LOG("Error: clEnqueueNDRangeKernel kernel\n");
  return st;
}

}  // namespace

u32 mcSubMeanKnlExe(McnnClNetInfo* ni, const McnnClImg* in, const McnnClVec* mean, const McnnClImg* out) {
  return MeanNormLaunch(ni, MCNN_CL_K_mcSubMean, in, mean->buf, mean->buf, out);
}

u32 mcNormKnlExe(McnnClNetInfo* ni, const McnnClImg* in, const McnnClVec* norm, const McnnClImg* out) {
  return MeanNormLaunch(ni, MCNN_CL_K_mcNorm, in, norm->buf, norm->buf, out);
}

u32 mcSubMeanAndNormKnlExe(McnnClNetInfo* ni, const McnnClImg* in, const McnnClVec* mean, const McnnClVec* norm,
                           const McnnClImg* out) {
  return MeanNormLaunch(ni, MCNN_CL_K_mcSubMeanAndNorm, in, mean->buf, norm->buf, out);
}

u32 mcSubMeanNormKnlExe(McnnClNetInfo* ni, i32 hasMean, i32 hasNorm, const McnnClVec* mean, const McnnClVec* norm,
                        const McnnClImg* in, const McnnClImg* out) {
  const bool m = mean && mean->buf, n = norm && norm->buf;
  const u32 missing = MCNN_CL_ERR_MEANNORM_VEC;
  if (hasMean == 1 && hasNorm != 1) return m ? mcSubMeanKnlExe(ni, in, mean, out) : missing;
  if (hasNorm == 1 && hasMean != 1) return n ? mcNormKnlExe(ni, in, norm, out) : missing;
  if (hasMean == 1 && hasNorm == 1) return m && n ? mcSubMeanAndNormKnlExe(ni, in, mean, norm, out) : missing;
  return MCNN_CL_ERR_MEANNORM_FLAGS;
}

u32 mcNVxx_to_R_G_B_KnlExe(McnnClNetInfo* ni, i32 nvType, const McnnClVec* mean, const McnnClVec* norm, i32 hasMean,
                           i32 hasNorm, const McnnClImg* nv, McnnClImg* out) {
  if (ni->iOpIdx < 0 || ni->iOpIdx >= ni->iOpNum) {
    MCNN_CL_LOG("op index error [%d/%d]\n", ni->iOpIdx, ni->iOpNum);
    return MCNN_CL_ERR_NV_CURSOR;
  }
  McnnClImgBuf* b = out->pmcImgBuf;
  if (!nv->pmcImgBuf || !nv->pmcImgBuf->img || !b || !b->img) return MCNN_CL_ERR_DEVICE;
  const i32 useMean = hasMean == 1 ? 1 : 0, useNorm = hasNorm == 1 ? 1 : 0;
  if ((useMean && (!mean || !mean->buf)) || (useNorm && (!norm || !norm->buf))) return MCNN_CL_ERR_MEANNORM_VEC;
  // No buffer view of an image here: the kernel writes a buffer laid out as
  // the image (rows of its texel width, slices of its height), copied into
  // the image afterwards on the same in-order queue.
  if (!b->view) {
    const u32 st = mcClCreateBuf(&ni->stCL, &b->view, static_cast<i32>(b->iSize));
    if (st != 0) {
      b->view = nullptr;
      return st;
    }
    const float zero = 0.0f;
    const cl_int e = clEnqueueFillBuffer(ni->stCL.queue, b->view, &zero, sizeof zero, 0,
                                         b->iSize / sizeof(float) * sizeof(float), 0, nullptr, nullptr);
    if (e != CL_SUCCESS) return static_cast<u32>(e);
  }
  const i32 C = out->iImgChnl, H = out->iImgHgt, W = out->iImgWth;
  const i32 stride = static_cast<i32>(b->iWidth), slice = static_cast<i32>(b->iWidth * b->iHeight);
  const cl_mem pm = useMean ? mean->buf : nullptr, pn = useNorm ? norm->buf : nullptr;
  const size_t g[3] = {static_cast<size_t>(W), static_cast<size_t>(H), 1}, l[3] = {8, 8, 1};
  u32 st = mcClLaunch(ni, MCNN_CL_K_mcNVxx_to_R_G_B,
                      {McnnClA(nv->pmcImgBuf->img), McnnClA(nvType), McnnClA(C), McnnClA(H), McnnClA(W), McnnClA(stride),
                       McnnClA(slice), McnnClA(pm), McnnClA(pn), McnnClA(useMean), McnnClA(useNorm), McnnClA(b->view)},
                      g, l, false);
  if (st != 0) {
    MCNN_CL_LOG("Error: clEnqueueNDRangeKernel kernel. %d \n", static_cast<i32>(st));
    return st;
  }
  const cl_int e = VlOclExt_BufferToImage(ni->stCL.queue, b->view, b->img);
  return static_cast<u32>(e);
}

namespace {

// The two-plane path: the caller's bytes into the net's byte buffer, then
// the conversion into the output map.
u32 NvInput(McnnClNetInfo* ni, i32 W0, i32 H0, const void* samples, u32 layout, const McnnClInpImgParam* mn,
            McnnClImg* out) {
  const i32 C = out->iImgChnl, H = out->iImgHgt, W = out->iImgWth;
  if (W0 != W || H0 != H) {
    MCNN_CL_LOG("don't support PIXEL_NV21 or PIXEL_NV12  with resize \n");
    return MCNN_CL_ERR_INPUT_SIZE;
  }
  if (C != 3 || (W0 & 1) || (H0 & 1)) {
    MCNN_CL_LOG("PIXEL_NV21 or PIXEL_NV12 wrong input size: %d,%d,%d \n", C, H0, W0);
    return MCNN_CL_ERR_INPUT_SIZE;
  }
  const i32 bytes = static_cast<i32>(static_cast<double>(H0) * 1.5 * W0);
  McnnClImg& nv = ni->stNVxxInpImg;
  if (!nv.pmcImgBuf) {
    nv.pmcImgBuf = static_cast<McnnClImgBuf*>(MMemAlloc(0, sizeof(McnnClImgBuf)));
    if (!nv.pmcImgBuf) {
      MCNN_CL_LOG("pstNVxxInpImg->pmcImgBuf malloc failed! \n");
      return MCNN_CL_ERR_DEVICE;
    }
    std::memset(nv.pmcImgBuf, 0, sizeof(McnnClImgBuf));
    if (mcClCreateBuf(&ni->stCL, &nv.pmcImgBuf->img, bytes) != 0) {
      nv.pmcImgBuf->img = nullptr;
      MCNN_CL_LOG("mcClCreateBufFrmGpu Error");
      return MCNN_CL_ERR_DEVICE;
    }
    nv.pmcImgBuf->iStorage = 3;
    nv.pmcImgBuf->iSize = static_cast<u64>(bytes);
    nv.iImgChnl = 3;
    nv.iImgHgt = H0;
    nv.iImgWth = W0;
  }
  // The buffer is made for the first call's size; the planned size never
  // changes, so a different one is refused.
  if (nv.iImgHgt != H0 || nv.iImgWth != W0 || !nv.pmcImgBuf->img) return MCNN_CL_ERR_INPUT_SIZE;
  u32 st = mcClWriteBuf(&ni->stCL, nv.pmcImgBuf->img, bytes, samples);
  if (st != 0) return st;
  st = mcNVxx_to_R_G_B_KnlExe(ni, layout == 32 ? 0 : 1, &mn->stMean, &mn->stNorm, mn->iHasMean, mn->iHasNorm, &nv, out);
  if (st != 0) MCNN_CL_LOG("mcNVxx_to_R_G_B_KnlExe Err! %d \n", static_cast<i32>(st));
  return st;
}

}  // namespace

u32 mcInpImgInter_cl(McnnClNetInfo* ni, i32 srcChnl, i32 W0, i32 H0, const void* samples, u32 pixFmt, i32 elemType,
                     const McnnClInpImgParam* mn, u32 interId, McnnClImg* out) {
  if (!samples || !out->pmcImgBuf) return MCNN_CL_ERR_NO_INPUT;
  const i32 C = out->iImgChnl, H = out->iImgHgt, W = out->iImgWth;
  const u32 layout = pixFmt & 0xFFFFu;
  if ((layout == 32 || layout == 64) && elemType == MCNN_ELEM_U8) {
    const u32 st = NvInput(ni, W0, H0, samples, layout, mn, out);
    if (st == 0) ++ni->iNetInpMet;
    return st;
  }
  const bool meanNorm = mn->iHasMean == 1 || mn->iHasNorm == 1;
  McnnClImg stage{};
  McnnClImg* target = out;
  if (meanNorm) {
    stage = *out;
    stage.iImgID = interId;
    stage.pmcImgBuf = nullptr;
    const u32 st = mcPickCLImgFromPond(ni, &stage);
    if (st != 0) {
      MCNN_CL_LOG("malloc input Image Err! %d %p \n", static_cast<i32>(st), static_cast<void*>(stage.pmcImgBuf));
      return st;
    }
    target = &stage;
  }
  u32 st = 0;
  if (elemType == MCNN_ELEM_F32 && (layout == 16 || srcChnl == C)) {
    if (W0 != W || H0 != H) {
      MCNN_CL_LOG("don't support PIXEL_R_G_B with resize \n");
      st = MCNN_CL_ERR_INPUT_SIZE;
    } else if (srcChnl < C || mn->iSrcRowPitch < W ||
               static_cast<i64>(mn->iSrcPlanePitch) < static_cast<i64>(mn->iSrcRowPitch) * H) {
      st = MCNN_CL_ERR_SIZE;
    } else {
      st = mcWriteNetInpImgDataCL(ni, static_cast<const float*>(samples), C, H, W, out->iKind, mn->iSrcRowPitch,
                                  mn->iSrcPlanePitch, target);
    }
  } else if (elemType == MCNN_ELEM_U8) {
    const i32 idx = ni->iNetInpMet < ni->iNetInpImgNum ? ni->iNetInpMet : 0;
    McnnClInpStage* s = &ni->pstInpStage[idx];
    const i32 stride = (W * H + 3) & ~3;
    if (!s->pfPlanar || s->iChnl != C || s->iHgt != H || s->iWth != W) {
      mcAlignedFree(s->pfPlanar);
      s->pfPlanar = static_cast<float*>(mcAlignedMalloc(static_cast<size_t>(C) * stride * 4));
      if (!s->pfPlanar) {
        MCNN_CL_LOG("fast malloc failed! \n");
        if (meanNorm) mcReleasePondImg_cl(&stage);
        return MCNN_CL_ERR_INPUT_MALLOC;
      }
      s->iChnl = C;
      s->iHgt = H;
      s->iWth = W;
      s->iPlaneStride = stride;
    }
    s->iKind = out->iKind;
    s->iImgID = out->iImgID;
    i32 planes = -1;
    const u8* src = static_cast<const u8*>(samples);
    if (layout == 16) {
      // Planar 8-bit channels at the entry's pitches.
      if (W0 != W || H0 != H) {
        MCNN_CL_LOG("don't support PIXEL_R_G_B with resize \n");
        st = MCNN_CL_ERR_INPUT_SIZE;
      } else {
        planes = srcChnl >= C ? C : -1;
        for (i32 c = 0; c < C && planes > 0; ++c)
          for (i32 y = 0; y < H; ++y)
            for (i32 x = 0; x < W; ++x)
              s->pfPlanar[static_cast<size_t>(c) * stride + static_cast<size_t>(y) * W + x] =
                  src[static_cast<size_t>(c) * mn->iSrcPlanePitch + static_cast<size_t>(y) * mn->iSrcRowPitch + x];
      }
    } else {
      const i32 bpp = layout == 4 ? 1 : (layout == 8 ? 4 : 3);
      const i32 rowBytes = mn->iSrcRowPitch >= W0 * bpp ? mn->iSrcRowPitch : W0 * bpp;
      // The caller's channel count is its bytes per pixel.
      if (srcChnl != bpp) {
        st = MCNN_CL_ERR_UNSUPPORTED;
      } else if (W0 != W || H0 != H) {
        // Scaled to the net's input size first.
        u8* tmp = static_cast<u8*>(mcAlignedMalloc(static_cast<size_t>(bpp) * W * H + 16));
        if (!tmp) {
          MCNN_CL_LOG("fast malloc failed! \n");
          st = MCNN_CL_ERR_INPUT_MALLOC;
        } else {
          st = Resize(src, rowBytes, bpp, W0, H0, tmp, W, H);
          if (st == 0) planes = mcPixelU8ToFloatCHW(tmp, W, H, W * bpp, pixFmt, s->pfPlanar, stride, C);
          mcAlignedFree(tmp);
        }
      } else {
        planes = mcPixelU8ToFloatCHW(src, W, H, rowBytes, pixFmt, s->pfPlanar, stride, C);
      }
    }
    if (st == 0 && planes != C) {
      MCNN_CL_LOG("mcPixelU8ToFloatCHW Err: %d %d\n", planes, C);
      st = MCNN_CL_ERR_UNSUPPORTED;
    }
    if (st == 0) {
      st = mcWriteNetInpImgDataCL(ni, s->pfPlanar, C, H, W, out->iKind, W, stride, target);
      // The staging buffer is rewritten by the next forward: the write must
      // have read it before the host touches it again.
      if (st == 0) clFinish(ni->stCL.queue);
    }
  } else {
    st = MCNN_CL_ERR_UNSUPPORTED;
  }
  ++ni->iNetInpMet;
  if (st == 0 && meanNorm) {
    st = mcSubMeanNormKnlExe(ni, mn->iHasMean, mn->iHasNorm, &mn->stMean, &mn->stNorm, &stage, out);
    if (st != 0) MCNN_CL_LOG("sub_mean and norm Err! %d \n", static_cast<i32>(st));
  }
  if (meanNorm) mcReleasePondImg_cl(&stage);
  return st;
}

u32 mcInpImgLayer_cl(void* pv) {
  McnnClInpImgParam* p = static_cast<McnnClInpImgParam*>(pv);
  McnnClLayer* L = p->pstLayer;
  const u32 st = mcInpImgInter_cl(p->pstNet, p->iSrcChnl, p->iSrcWth, p->iSrcHgt, p->pvdSrc, p->iPixFmt, p->iElemType, p,
                                  p->aiScratch[0], &L->pstOut[0]);
  if (st != 0) MCNN_CL_LOG("mcInpImgInter_cl Err %x \n", st);
  return st;
}

// --- the kind's row: set-up, mean and norm vectors, plan, the caller's image

namespace {

using namespace mcnnclkit;

McnnClInpImgParam* InpOf(McnnClLayer* L) { return static_cast<McnnClInpImgParam*>(L->pvdParam); }

u32 SetupInpImg(McnnClSetupCtx* c) {
  McnnClInpImgParam* p = c->Rec<McnnClInpImgParam>();
  McnnClLayer* L = c->L;
  L->iInpNum = 0;
  if (!c->Outs(1)) return MCNN_CL_ERR_MODEL;
  const SuperNetInpInf* d = InputFor(c->net, McnnClImgNum(L->pstOut[0].iImgID), c->inputCount, c->inputs);
  if (!d) {
    MCNN_CL_LOG("No Matched Input Image ID \n");
    return MCNN_CL_ERR_MODEL;
  }
  p->iPixFmt = d->iPixFmt;
  if (d->iMeanNormShape < 3) p->iMeanKind = d->iMeanNormShape;
  p->iHasMean = d->iMeanFlag;
  p->iHasNorm = d->iNormFlag;
  if (d->iMeanNormShape < 0 || d->iMeanNormShape > 2) {
    MCNN_CL_LOG("Input Image Mean/Norm Data Err \n");
    return MCNN_CL_ERR_MODEL;
  }
  return 0;
}

// The mean and norm vectors of the caller's descriptor.
u32 WeightsInpImg(ST_MCNNNETCL* net, McnnClLayer* L, McnnWeightReader*, i32 inputCount,
                  const SuperNetInpInf* inputs) {
  const ST_CLINFO* cl = ClOf(net);
  McnnClInpImgParam* p = InpOf(L);
  const SuperNetInpInf* d = InputFor(net, McnnClImgNum(L->pstOut[0].iImgID), inputCount, inputs);
  if (!d) {
    MCNN_CL_LOG("No Matched Input Image ID \n");
    return MCNN_CL_ERR_MODEL;
  }
  if (p->iMeanKind != 0) {
    MCNN_CL_LOG("Just Support the Mean Data which is a vector and its lenth is channel!\n");
    return 0;
  }
  const u32 C = static_cast<u32>(L->pstOut[0].iImgChnl);
  if ((p->iHasMean == 1 && !d->pfMean) || (p->iHasNorm == 1 && !d->pfNorm)) return MCNN_CL_ERR_MODEL;
  // The descriptor's arrays hold one value per plane the pixel format gives
  // the net (the channel order in the high half: 4 one grey plane, 1 and 2
  // three; else the layout's own channels): an image of another channel
  // count would read past them. Formats of any channel count check nothing.
  const u32 layout = p->iPixFmt & 0xFFFFu, order = p->iPixFmt >> 16;
  u32 planes = 0;
  if (order == 4)
    planes = 1;
  else if (order == 1 || order == 2)
    planes = 3;
  else if (layout == 4)
    planes = 1;
  else if (layout == 8)
    planes = 4;
  else if (layout == 1 || layout == 2 || layout == 32 || layout == 64)
    planes = 3;
  if ((p->iHasMean == 1 || p->iHasNorm == 1) && planes != 0 && planes != C) {
    MCNN_CL_LOG("Input Image Mean/Norm Data Err \n");
    return MCNN_CL_ERR_MODEL;
  }
  if (p->iHasMean == 1 && mcCreateCLVec(cl, d->pfMean, C, &p->stMean) != 0) {
    MCNN_CL_LOG("mcCreateCLVec: %x\n", MCNN_CL_ERR_NO_MEMORY);
    return MCNN_CL_ERR_NO_MEMORY;
  }
  if (p->iHasNorm == 1 && mcCreateCLVec(cl, d->pfNorm, C, &p->stNorm) != 0) {
    MCNN_CL_LOG("mcCreateCLVec: %x\n", MCNN_CL_ERR_NO_MEMORY);
    return MCNN_CL_ERR_NO_MEMORY;
  }
  return 0;
}

void ReleaseInpImg(McnnClLayer* L) {
  McnnClInpImgParam* p = InpOf(L);
  Drop(&p->stMean);
  Drop(&p->stNorm);
}

// Two-plane input: one conversion launch (mean and norm included); any
// other input with mean or norm: one launch of its own.
u32 PlanInpImg(McnnClPlanCtx* c) {
  const McnnClInpImgParam* p = c->Rec<McnnClInpImgParam>();
  const u32 layout = p->iPixFmt & 0xFFFFu;
  if (layout == 32 || layout == 64 || p->iHasMean == 1 || p->iHasNorm == 1) c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

// The staging image the mean / norm step reads (it writes the output): a
// node of its own while the layer runs.
u32 ScratchInpImg(McnnClPlanCtx* c) {
  McnnClInpImgParam* p = c->Rec<McnnClInpImgParam>();
  if (p->iHasMean != 1 && p->iHasNorm != 1) return 0;
  return mcClPlanScratch(c, *c->out, &p->aiScratch[0]);
}

// The caller's entry that feeds the layer, and its image for the launch.
// 8-bit interleaved inputs of another size are scaled to the planned one;
// any other input has exactly the planned size (a smaller image would leave
// texels of the planned map unwritten that the bound kernels still read).
u32 PreExeInpImg(McnnClNetInfo* ni, McnnClLayer* L, const char* msg, i32 inputCount, const SuperNetImg* inputs) {
  McnnClInpImgParam* p = InpOf(L);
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
  return SetActual(&o, o.iImgHgt, o.iImgWth, msg);
}

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsInpImg = {
    sizeof(McnnClInpImgParam), SetupInpImg, WeightsInpImg, ReleaseInpImg, PlanInpImg, ScratchInpImg,
    "mcPreExeInpImgSet_cl Err: %x \n", PreExeInpImg, false, mcInpImgLayer_cl, nullptr, nullptr};
