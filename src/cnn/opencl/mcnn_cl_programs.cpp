// The program table: kernel names by group and slot, presence names, and the
// OpenCL C source of every program the back end builds at initialisation.
//
// Every kernel is written once against the DATA_TYPE / READ_IMAGET macros of
// the build options. Work sizes are rounded up to the launcher's local size
// (OpenCL 1.2 has no non-uniform work-groups), so each kernel guards its own
// range. Shape-specific kernels share one body per family, specialised by
// the macros each slot defines before it.
#include <cstdio>
#include <cstring>

#include "cnn/opencl/mcnn_cl_conv_full.h"
#include "cnn/opencl/mcnn_cl_kernels.h"
#include "cnn/opencl/mcnn_cl_layers.h"

// Holds the OpenCL C text of the device kernels with their build options, and arranges it in a
// table indexed by group * MCNN_CL_GROUP_SLOTS + slot. Shape-specific kernels come from one body
// behind a prefix of #define lines; the others share a source text and are told apart by kernel
// name. The table is filled once, on first use: first names, prefixes and bodies from kNamed, then
// the half-precision presence names, which depend on the first pass. Callers get at it through
// mcClProgramTable and mcClKernelName.
const char* const kMcnnClFloatOptions =
    "-cl-fast-relaxed-math -cl-mad-enable -cl-denorms-are-zero -DMC_DECONV_BORDER=1                         "
    "-DDATA_TYPE=float -DDATA_TYPE2=float2 -DDATA_TYPE3=float3 -DDATA_TYPE4=float4 -DDATA_TYPE8=float8 "
    "-DDATA_TYPE16=float16 -DREAD_IMAGET=read_imagef -DWRITE_IMAGET=write_imagef";
const char* const kMcnnClHalfOptions =
    "-cl-fast-relaxed-math -cl-mad-enable -cl-denorms-are-zero -DUSE_HALF                         "
    "-DDATA_TYPE=half -DDATA_TYPE2=half2 -DDATA_TYPE3=half3 -DDATA_TYPE4=half4 -DDATA_TYPE8=half8 "
    "-DDATA_TYPE16=half16 -DREAD_IMAGET=read_imageh -DWRITE_IMAGET=write_imageh";

// Concat, slice, permute, flatten and reshape (mcnn_cl_shape_src.cpp).
extern const char kMcnnClShapeSources[];

namespace {

// Maps are image arrays with one layer per channel and four columns per texel, so column 10 is
// lane 2 of texel 2. Weight images have one row per output channel, and a kernel's values are
// padded to whole texels: 3 x 3 has 9 values in a slot of 12, so input channel i starts at value
// 12 * i. In mcPadAt, pad type 0 gives the constant and other types repeat the edge. mcAct takes a
// negative type as no activation, 0 as ReLU, 1 and 2 as a slope below zero, and higher values as a
// clamp to 0..6.
const char MC_CL_COMMON[] = R"CLC(
#ifdef USE_HALF
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
#endif
__constant sampler_t kSmp = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
inline float mcLane(float4 t, int l) { return l == 0 ? t.x : (l == 1 ? t.y : (l == 2 ? t.z : t.w)); }
inline float mcAt(__read_only image2d_array_t im, int c, int y, int x) {
  return mcLane(convert_float4(READ_IMAGET(im, kSmp, (int4)(x >> 2, y, c, 0))), x & 3);
}
inline float mcW(__read_only image2d_t w, int row, int idx) {
  return mcLane(convert_float4(READ_IMAGET(w, kSmp, (int2)(idx >> 2, row))), idx & 3);
}
inline float mcPadAt(__read_only image2d_array_t im, int c, int y, int x, int W, int H, int padType, float padVal) {
  if (y < 0 || y >= H || x < 0 || x >= W) {
    if (padType == 0) return padVal;
    y = clamp(y, 0, H - 1);
    x = clamp(x, 0, W - 1);
  }
  return mcAt(im, c, y, x);
}
inline float mcAct(float v, int type, float s) {
  if (type < 0) return v;
  if (type == 0) return fmax(v, 0.0f);
  if (type == 1 || type == 2) return v > 0.0f ? v : s * v;
  return fmin(fmax(v, 0.0f), 6.0f);
}
inline float4 mcLrnScale(float4 x, float4 s, float a, float beta) {
  const float4 b = 1.0f + a * s;
  return x * exp(log(b) * -beta);
}
inline void mcPut(__write_only image2d_array_t im, int tx, int y, int c, float4 v) {
  WRITE_IMAGET(im, (int4)(tx, y, c, 0), CONVERT_OUT(v));
}
inline float mcDeconvAt(__read_only image2d_array_t in, __read_only image2d_t wt, int o, int ic, int i, int fy,
                        int fx, int inW, int inH, const int KH, const int KW, const int SH, const int SW, const int DH,
                        const int DW) {
  const int slot = ((KH * KW + 3) / 4) * 4;
  float acc = 0.0f;
  for (int ky = 0; ky < KH; ++ky) {
    const int t = fy - ky * DH;
    if (t < 0 || t % SH) continue;
    const int iy = t / SH;
    if (iy >= inH) continue;
    for (int kx = 0; kx < KW; ++kx) {
      const int u = fx - kx * DW;
      if (u < 0 || u % SW) continue;
      const int ix = u / SW;
      if (ix >= inW) continue;
      acc += mcW(wt, o, i * slot + ky * KW + kx) * mcAt(in, ic, iy, ix);
    }
  }
  return acc;
}
// n values of row y from column xb on, padding read as padVal or edge
// copies; one texel read per four values inside the map.
inline void mcLoadRow(__read_only image2d_array_t im, int c, int y, int xb, const int n, float* dst, int W, int H,
                      int padType, float padVal) {
  if (y < 0 || y >= H) {
    if (padType == 0) {
      for (int q = 0; q < n; ++q) dst[q] = padVal;
      return;
    }
    y = clamp(y, 0, H - 1);
  }
  int last = -1;
  float4 t = (float4)(0.0f);
  for (int q = 0; q < n; ++q) {
    int x = xb + q;
    if (x < 0 || x >= W) {
      if (padType == 0) {
        dst[q] = padVal;
        continue;
      }
      x = clamp(x, 0, W - 1);
    }
    if ((x >> 2) != last) {
      last = x >> 2;
      t = convert_float4(READ_IMAGET(im, kSmp, (int4)(last, y, c, 0)));
    }
    dst[q] = mcLane(t, x & 3);
  }
}
)CLC";

// mcPut passes each result through CONVERT_OUT, so that name has to exist in both builds. In the
// half build it stands for the built-in convert_half4, which write_imageh needs for its argument;
// in the float build it hands the value through unchanged. This text has to come before the common
// helpers, since mcPut is compiled with whatever the macro means at that point.
const char MC_CL_TYPES[] = "#ifdef USE_HALF\n#define CONVERT_OUT convert_half4\n#else\n#define CONVERT_OUT(v) (v)\n#endif\n";

// Convolution: one work item = CONV_XB texels (4 x CONV_XB columns) of one
// row of CONV_OB output channels (one channel when grouped). The launcher's
// grid divides by the same block sizes and its work-groups are CONV_LX x
// CONV_LY items of one channel block, so a group shares its weights and its
// input: CONV_CH input channels at a time it copies the weights and the
// padded input window its outputs read (constant value or edge copy, each
// input texel read once) to local memory; no work item leaves before the
// barriers. Every output value sums its terms in the order of the
// one-channel form: input channel, kernel row, kernel column.
const char MC_CL_CONV_BODY[] = R"CLC(
#define CONV_OB 8
#define CONV_XB 2
#define CONV_LX 2
#define CONV_LY 8
#define TR ((CONV_LY - 1) * SH + (KH - 1) * DH + 1)
#define TN ((4 * CONV_XB * CONV_LX - 1) * SW + (KW - 1) * DW + 1)
#define TT ((TN + 3) / 4 + 1)
// Input channels per local copy: 16, or 4 where a channel's window and
// weights are large, so a group's local memory stays within 24 KB.
#define CONV_CH (TR * TN + CONV_OB * KH * KW <= 384 ? 16 : 4)
// Channels and columns unrolled so the sums stay in registers (the kernel
// columns stay a loop: the build time grows with the unrolled size);
// channels innermost, so consecutive multiply-adds go to different sums.
#define CONV_MAC(NQ)                                                                        \
  for (int kx = 0; kx < KW; ++kx)                                                           \
  _Pragma("unroll") for (int q = 0; q < NQ; ++q) {                                          \
    const float wv = wl[(q * CONV_CH + il) * (KH * KW) + ky * KW + kx];                     \
    _Pragma("unroll") for (int j = 0; j < 4 * CONV_XB; ++j) acc[q][j] += wv * rp[j * SW + kx * DW]; \
  }
__kernel void KNAME(__read_only image2d_array_t in, __read_only image2d_t wt, __global const float* bias,
                    __global const float* slope, __read_only image2d_array_t add,
                    __write_only image2d_array_t out, int inW, int inH, int inC, int outW, int outH, int outC,
                    int padT, int padL, int padType, float padVal, int group, int act, int hasAdd) {
  __local float wl[CONV_OB * CONV_CH * KH * KW];
  __local float tile[CONV_CH * TR * TN];
  const int tb = get_global_id(0), y = get_global_id(1);
  const int nb = group == 1 ? CONV_OB : 1;
  const int o0 = get_global_id(2) * nb;
  const bool active = tb * 4 * CONV_XB < outW && y < outH && o0 < outC;
  const int no = clamp(outC - o0, 0, nb);
  const int cpg = inC / group, opg = outC / group, g = min(o0, outC - 1) / opg;
  const int slot = ((KH * KW + 3) / 4) * 4;
  const int lid = get_local_id(0) + CONV_LX * get_local_id(1);
  // The group's input window: rows from yg, columns from xg; the texels
  // holding its clamped span.
  const int xg = get_group_id(0) * CONV_LX * 4 * CONV_XB * SW - padL, yg = get_group_id(1) * CONV_LY * SH - padT;
  const int t0 = clamp(xg, 0, inW - 1) >> 2, t1 = clamp(xg + TN - 1, 0, inW - 1) >> 2;
  const int nt = t1 - t0 + 1;
  float acc[CONV_OB][4 * CONV_XB];
  for (int q = 0; q < CONV_OB; ++q)
    for (int j = 0; j < 4 * CONV_XB; ++j) acc[q][j] = q < no ? bias[o0 + q] : 0.0f;
  for (int i0 = 0; i0 < cpg; i0 += CONV_CH) {
    const int nc = min(CONV_CH, cpg - i0);
    barrier(CLK_LOCAL_MEM_FENCE);
    if (KH == 1 && KW == 1) {
      // Packed 1 x 1 weights: input channel i is lane i & 3 of texel i >> 2.
      for (int k = lid; k < CONV_OB * (CONV_CH / 4); k += CONV_LX * CONV_LY) {
        const int q = k / (CONV_CH / 4), m = k % (CONV_CH / 4);
        const float4 v = q < no && 4 * m < nc ? read_imagef(wt, kSmp, (int2)((i0 >> 2) + m, o0 + q)) : (float4)(0.0f);
        wl[q * CONV_CH + 4 * m] = v.x;
        wl[q * CONV_CH + 4 * m + 1] = v.y;
        wl[q * CONV_CH + 4 * m + 2] = v.z;
        wl[q * CONV_CH + 4 * m + 3] = v.w;
      }
    } else {
      for (int k = lid; k < CONV_OB * CONV_CH * (slot / 4); k += CONV_LX * CONV_LY) {
        const int t = 4 * (k % (slot / 4)), qi = k / (slot / 4), q = qi / CONV_CH, il = qi % CONV_CH;
        const float4 v =
            q < no && il < nc ? read_imagef(wt, kSmp, (int2)(((i0 + il) * slot + t) >> 2, o0 + q)) : (float4)(0.0f);
        __local float* d = wl + qi * (KH * KW) + t;
        d[0] = v.x;
        if (t + 1 < KH * KW) d[1] = v.y;
        if (t + 2 < KH * KW) d[2] = v.z;
        if (t + 3 < KH * KW) d[3] = v.w;
      }
    }
    // The padded window, one input row per step: its texels (a row of
    // constant padding is not read), then its values.
    for (int k = lid; k < nc * TR; k += CONV_LX * CONV_LY) {
      const int yy = yg + k % TR, il = k / TR;
      __local float* d = tile + k * TN;
      if (padType == 0 && (yy < 0 || yy >= inH)) {
        for (int c = 0; c < TN; ++c) d[c] = padVal;
        continue;
      }
      float raw[TT * 4];
      for (int t = 0; t < nt; ++t) {
        const float4 v = read_imagef(in, kSmp, (int4)(t0 + t, clamp(yy, 0, inH - 1), g * cpg + i0 + il, 0));
        raw[4 * t] = v.x;
        raw[4 * t + 1] = v.y;
        raw[4 * t + 2] = v.z;
        raw[4 * t + 3] = v.w;
      }
      for (int c = 0; c < TN; ++c) {
        const int x = xg + c;
        d[c] = padType == 0 && (x < 0 || x >= inW) ? padVal : raw[clamp(x, 0, inW - 1) - 4 * t0];
      }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (active)
      for (int il = 0; il < nc; ++il)
        for (int ky = 0; ky < KH; ++ky) {
          const __local float* rp =
              tile + (il * TR + get_local_id(1) * SH + ky * DH) * TN + get_local_id(0) * 4 * CONV_XB * SW;
          if (nb == CONV_OB) {
            CONV_MAC(CONV_OB)
          } else {
            CONV_MAC(1)
          }
        }
  }
  if (!active) return;
  for (int q = 0; q < CONV_OB; ++q) {
    const int o = o0 + q;
    if (q >= no) break;
    for (int b = 0; b < CONV_XB; ++b) {
      const int tx = tb * CONV_XB + b;
      if (tx * 4 >= outW) break;
      float4 r = (float4)(acc[q][4 * b], acc[q][4 * b + 1], acc[q][4 * b + 2], acc[q][4 * b + 3]);
      if (hasAdd) r += read_imagef(add, kSmp, (int4)(tx, y, o, 0));
      if (act >= 0) {
        const float s = slope[o];
        r = (float4)(mcAct(r.x, act, s), mcAct(r.y, act, s), mcAct(r.z, act, s), mcAct(r.w, act, s));
      }
      mcPut(out, tx, y, o, r);
    }
  }
}
#undef CONV_MAC
#undef TT
#undef TN
#undef TR
#undef CONV_LY
#undef CONV_LX
#undef CONV_CH
#undef CONV_XB
#undef CONV_OB
)CLC";

// Deconvolution gathered per output value: full-size position = output
// position + crop; input row t / stride where t = full - k x dilation divides.
// One work item = DC_XB texels of one row of DC_OB output channels (one
// channel when grouped): per input channel it reads only the kernel rows
// with taps on its output row, and each input texel once for the block.
// Every output value sums its terms as the one-value form does: the taps of
// one input channel (kernel row, then column) first, then that sum onto the
// running total.
const char MC_CL_DECONV_BODY[] = R"CLC(
#define DC_OB 8
#define DC_XB 2
#define DC_NX ((4 * DC_XB - 1 + (KW - 1) * DW) / SW + 2)
#define DC_RAWN (4 * ((DC_NX + 3) / 4 + 1))
__kernel void KNAME(__read_only image2d_array_t in, __read_only image2d_t wt, __global const float* bias,
                    __global const float* slope, __write_only image2d_array_t out, int inW, int inH, int inC,
                    int outW, int outH, int outC, int cropT, int cropL, int group, int act) {
  const int tb = get_global_id(0), y = get_global_id(1);
  const int nb = group == 1 ? DC_OB : 1;
  const int o0 = get_global_id(2) * nb;
  if (tb * 4 * DC_XB >= outW || y >= outH || o0 >= outC) return;
  const int no = min(nb, outC - o0);
  const int cpg = inC / group, opg = outC / group, g = o0 / opg;
  const int slot = ((KH * KW + 3) / 4) * 4;
  const int fy = y + cropT, fx0 = tb * 4 * DC_XB + cropL;
  // Input columns any tap of the block can reach.
  const int ixa = (max(fx0 - (KW - 1) * DW, 0) + SW - 1) / SW, ixb = min((fx0 + 4 * DC_XB - 1) / SW, inW - 1);
  const int ta = ixa >> 2, tz = ixb >> 2;
  float acc[DC_OB][4 * DC_XB];
  for (int q = 0; q < DC_OB; ++q)
    for (int j = 0; j < 4 * DC_XB; ++j) acc[q][j] = q < no ? bias[o0 + q] : 0.0f;
  float raw[DC_RAWN];
  float wr[DC_OB][KW];
  float ts[DC_OB][4 * DC_XB];
  for (int i = 0; i < cpg; ++i) {
    const int ic = g * cpg + i;
    for (int q = 0; q < DC_OB; ++q)
      for (int j = 0; j < 4 * DC_XB; ++j) ts[q][j] = 0.0f;
    for (int ky = 0; ky < KH; ++ky) {
      const int t = fy - ky * DH;
      if (t < 0 || t % SH) continue;
      const int iy = t / SH;
      if (iy >= inH || ixa > ixb) continue;
      for (int tt = ta; tt <= tz; ++tt) {
        const float4 v = read_imagef(in, kSmp, (int4)(tt, iy, ic, 0));
        raw[4 * (tt - ta)] = v.x;
        raw[4 * (tt - ta) + 1] = v.y;
        raw[4 * (tt - ta) + 2] = v.z;
        raw[4 * (tt - ta) + 3] = v.w;
      }
      const int base = i * slot + ky * KW;
      for (int q = 0; q < no; ++q) {
        int last = -1;
        float4 tv = (float4)(0.0f);
        for (int kx = 0; kx < KW; ++kx) {
          const int idx = base + kx;
          if ((idx >> 2) != last) {
            last = idx >> 2;
            tv = read_imagef(wt, kSmp, (int2)(last, o0 + q));
          }
          wr[q][kx] = mcLane(tv, idx & 3);
        }
      }
      for (int j = 0; j < 4 * DC_XB; ++j)
        for (int kx = 0; kx < KW; ++kx) {
          const int u = fx0 + j - kx * DW;
          if (u < 0 || u % SW) continue;
          const int ix = u / SW;
          if (ix >= inW) continue;
          const float x = raw[ix - 4 * ta];
          for (int q = 0; q < no; ++q) ts[q][j] += wr[q][kx] * x;
        }
    }
    for (int q = 0; q < no; ++q)
      for (int j = 0; j < 4 * DC_XB; ++j) acc[q][j] += ts[q][j];
  }
  for (int q = 0; q < no; ++q) {
    const int o = o0 + q;
    for (int b = 0; b < DC_XB; ++b) {
      const int tx = tb * DC_XB + b;
      if (tx * 4 >= outW) break;
      float r[4];
      for (int j = 0; j < 4; ++j) r[j] = act >= 0 ? mcAct(acc[q][4 * b + j], act, slope[o]) : acc[q][4 * b + j];
      mcPut(out, tx, y, o, (float4)(r[0], r[1], r[2], r[3]));
    }
  }
}
#undef DC_RAWN
#undef DC_NX
#undef DC_XB
#undef DC_OB
)CLC";

// Local pooling over the padded input: explicit pads and the extension to
// the needed size read constant zeros or edge copies.
const char MC_CL_POOL_BODY[] = R"CLC(
__kernel void KNAME(__read_only image2d_array_t in, __write_only image2d_array_t out, int inW, int inH, int C,
                    int outW, int outH, int padT, int padL, int padType) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx * 4 >= outW || y >= outH || c >= C) return;
  float r[4];
  for (int j = 0; j < 4; ++j) {
    const int x = tx * 4 + j;
    float acc = POOL_MAX ? -INFINITY : 0.0f;
    for (int ky = 0; ky < KH; ++ky)
      for (int kx = 0; kx < KW; ++kx) {
        const float v = mcPadAt(in, c, y * SH - padT + ky, x * SW - padL + kx, inW, inH, padType, 0.0f);
        acc = POOL_MAX ? fmax(acc, v) : acc + v;
      }
    r[j] = POOL_MAX ? acc : acc / (float)(KH * KW);
  }
  mcPut(out, tx, y, c, (float4)(r[0], r[1], r[2], r[3]));
}
)CLC";

// One work item reduces a whole channel, and the channel number comes from the first dimension,
// unlike in the local pooling. Reading goes value by value through mcAt, so lanes beyond the width
// in the last texel never enter the maximum or the sum. The result goes to lane 0 of texel (0, 0)
// with the other lanes zero. POOL_MAX is a constant of the program, so each build keeps just one
// of the two reductions.
const char MC_CL_GPOOL_BODY[] = R"CLC(
__kernel void KNAME(__read_only image2d_array_t in, __write_only image2d_array_t out, int inW, int inH, int C) {
  const int c = get_global_id(0);
  if (c >= C) return;
  float acc = POOL_MAX ? -INFINITY : 0.0f;
  for (int y = 0; y < inH; ++y)
    for (int x = 0; x < inW; ++x) {
      const float v = mcAt(in, c, y, x);
      acc = POOL_MAX ? fmax(acc, v) : acc + v;
    }
  if (!POOL_MAX) acc = acc / (float)(inW * inH);
  mcPut(out, 0, 0, c, (float4)(acc, 0.0f, 0.0f, 0.0f));
}
)CLC";

// Most of these kernels work on one texel at a time: tw counts texels, not columns, while H and C
// are plain sizes, and the first test drops the items added by rounding the work size up. Lanes
// past the width are computed along with the rest, which is harmless as long as no lane mixes with
// another. The inner product does mix them, so it clears the lanes of the last texel: a width of 6
// gives tw = 2 and rem = 2, and lanes z and w are zeroed.
const char MC_CL_SIMPLE_SOURCES[] = R"CLC(
__kernel void mcBNImg(__read_only image2d_array_t pfInpImage, __global const float* pfInpA,
                      __global const float* pfInpB, int iImgChnl, __write_only image2d_array_t pfOutImage,
                      int tw, int H) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= tw || y >= H || c >= iImgChnl) return;
  const float4 v = read_imagef(pfInpImage, kSmp, (int4)(tx, y, c, 0));
  mcPut(pfOutImage, tx, y, c, pfInpA[c] + pfInpB[c] * v);
}
__kernel void mcScaleOutplace(__read_only image2d_array_t pfInpImage, __global const float* pfInpScale,
                              __global const float* pfInpBias, int iImgChnl,
                              __write_only image2d_array_t pfOutImage, int tw, int H) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= tw || y >= H || c >= iImgChnl) return;
  const float4 v = read_imagef(pfInpImage, kSmp, (int4)(tx, y, c, 0));
  mcPut(pfOutImage, tx, y, c, v * pfInpScale[c] + pfInpBias[c]);
}
__kernel void mcReluImg(__read_only image2d_array_t in, __global const float* slope, int type, int C,
                        __write_only image2d_array_t out, int tw, int H) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= tw || y >= H || c >= C) return;
  const float4 v = read_imagef(in, kSmp, (int4)(tx, y, c, 0));
  const float s = slope[c];
  mcPut(out, tx, y, c, (float4)(mcAct(v.x, type, s), mcAct(v.y, type, s), mcAct(v.z, type, s), mcAct(v.w, type, s)));
}
__kernel void mcSigmoidImg(__read_only image2d_array_t in, __write_only image2d_array_t out, int tw, int H, int C) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= tw || y >= H || c >= C) return;
  const float4 v = read_imagef(in, kSmp, (int4)(tx, y, c, 0));
  mcPut(out, tx, y, c, 1.0f / (1.0f + exp(-v)));
}
__kernel void mcSumEltImg(__read_only image2d_array_t a, __read_only image2d_array_t b,
                          __write_only image2d_array_t out, float c0, float c1, int tw, int H, int C) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= tw || y >= H || c >= C) return;
  const int4 p = (int4)(tx, y, c, 0);
  mcPut(out, tx, y, c, c0 * read_imagef(a, kSmp, p) + c1 * read_imagef(b, kSmp, p));
}
__kernel void mcProdEltImg(__read_only image2d_array_t a, __read_only image2d_array_t b,
                           __write_only image2d_array_t out, int tw, int H, int C) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= tw || y >= H || c >= C) return;
  const int4 p = (int4)(tx, y, c, 0);
  mcPut(out, tx, y, c, read_imagef(a, kSmp, p) * read_imagef(b, kSmp, p));
}
__kernel void mcChlProdEltImg(__read_only image2d_array_t gate, __read_only image2d_array_t b,
                              __write_only image2d_array_t out, int tw, int H, int C) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= tw || y >= H || c >= C) return;
  mcPut(out, tx, y, c, mcAt(gate, c, 0, 0) * read_imagef(b, kSmp, (int4)(tx, y, c, 0)));
}
__kernel void mcMaxEltImg(__read_only image2d_array_t a, __read_only image2d_array_t b,
                          __write_only image2d_array_t out, int tw, int H, int C) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= tw || y >= H || c >= C) return;
  const int4 p = (int4)(tx, y, c, 0);
  mcPut(out, tx, y, c, fmax(read_imagef(a, kSmp, p), read_imagef(b, kSmp, p)));
}
__kernel void mcDropOutknl(__read_only image2d_array_t in, __write_only image2d_array_t out, float scale, int tw,
                           int H, int C) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= tw || y >= H || c >= C) return;
  mcPut(out, tx, y, c, scale * read_imagef(in, kSmp, (int4)(tx, y, c, 0)));
}
__kernel void mcSoftmaxD3AxisC(__read_only image2d_array_t in, __write_only image2d_array_t out, int tw, int H,
                               int C) {
  const int tx = get_global_id(0), y = get_global_id(1);
  if (tx >= tw || y >= H) return;
  float4 m = read_imagef(in, kSmp, (int4)(tx, y, 0, 0));
  for (int c = 1; c < C; ++c) m = fmax(m, read_imagef(in, kSmp, (int4)(tx, y, c, 0)));
  float4 sum = (float4)(0.0f);
  for (int c = 0; c < C; ++c) sum += exp(read_imagef(in, kSmp, (int4)(tx, y, c, 0)) - m);
  for (int c = 0; c < C; ++c) mcPut(out, tx, y, c, exp(read_imagef(in, kSmp, (int4)(tx, y, c, 0)) - m) / sum);
}
__kernel void mcChnlShuffle(__read_only image2d_array_t in, __write_only image2d_array_t out, int tw, int H, int C,
                            int group) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= tw || y >= H || c >= C) return;
  const int n = C / group;
  mcPut(out, tx, y, c, read_imagef(in, kSmp, (int4)(tx, y, (c % group) * n + c / group, 0)));
}
__kernel void mcInnerProductKnlImg(__read_only image2d_array_t in, __read_only image2d_t wt, __global const float* bias,
                                   __write_only image1d_t out, int inW, int inH, int inC, int N) {
  const int t = get_global_id(0);
  if (t * 4 >= N) return;
  const int tw = (inW + 3) / 4, rem = inW - (tw - 1) * 4;
  float r[4];
  for (int j = 0; j < 4; ++j) {
    const int o = t * 4 + j;
    if (o >= N) {
      r[j] = 0.0f;
      continue;
    }
    float4 acc = (float4)(0.0f);
    for (int c = 0; c < inC; ++c)
      for (int y = 0; y < inH; ++y)
        for (int k = 0; k < tw; ++k) {
          float4 v = read_imagef(in, kSmp, (int4)(k, y, c, 0));
          if (k == tw - 1) {  // lanes past the row are not the map's
            if (rem < 4) v.w = 0.0f;
            if (rem < 3) v.z = 0.0f;
            if (rem < 2) v.y = 0.0f;
          }
          acc += v * read_imagef(wt, kSmp, (int2)((c * inH + y) * tw + k, o));
        }
    r[j] = bias[o] + (acc.x + acc.y) + (acc.z + acc.w);
  }
  write_imagef(out, t, (float4)(r[0], r[1], r[2], r[3]));
}
)CLC";

// The edges of a net: float / half image conversions (guarded by the
// destination's own size, the launch takes no size arguments), and the
// output conversions to bytes, which read the map through a buffer at the
// image's pitches (values per row and per slice).
const char MC_CL_EDGE_SOURCES[] = R"CLC(
__kernel void mcFloat2Half(__read_only image2d_array_t pfInpImage, __write_only image2d_array_t pfOutImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= get_image_width(pfOutImage) || y >= get_image_height(pfOutImage) ||
      c >= (int)get_image_array_size(pfOutImage))
    return;
  mcPut(pfOutImage, tx, y, c, read_imagef(pfInpImage, kSmp, (int4)(tx, y, c, 0)));
}
__kernel void mcHalf2Float(__read_only image2d_array_t pfInpImage, __write_only image2d_array_t pfOutImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= get_image_width(pfInpImage) || y >= get_image_height(pfInpImage) ||
      c >= (int)get_image_array_size(pfInpImage))
    return;
  write_imagef(pfOutImage, (int4)(tx, y, c, 0), convert_float4(READ_IMAGET(pfInpImage, kSmp, (int4)(tx, y, c, 0))));
}
inline uchar mcToByte(float v) { return convert_uchar_sat_rte(v); }
__kernel void mcFloatCHW2UcharHWC(__global const DATA_TYPE* pfSrc, int iInC, int iInH, int iInW, int src_stride,
                                  int src_slice_pitch, __global uchar* pfDst) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= iInW || y >= iInH || c >= iInC) return;
  const float v = (float)pfSrc[c * src_slice_pitch + y * src_stride + x];
  pfDst[(y * iInW + x) * iInC + c] = mcToByte(v);
}
// One 2 x 2 block: four luma bytes and one chroma pair (the block's sums).
// iNVType 0 stores V then U, 1 stores U then V. The width is even.
__kernel void mcFloatCHW2NVxx(__global const DATA_TYPE* pfSrc, int iInH, int iInW, int src_stride,
                              int src_slice_pitch, __global uchar* pfDst, int iNVType) {
  const int bx = get_global_id(0), by = get_global_id(1);
  if (2 * bx >= iInW || 2 * by >= iInH) return;
  float sR = 0.0f, sG = 0.0f, sB = 0.0f;
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) {
      const int y0 = 2 * by + dy, x0 = 2 * bx + dx;
      const int y = min(y0, iInH - 1), x = min(x0, iInW - 1);
      const int at = y * src_stride + x;
      const float R = (float)pfSrc[at], G = (float)pfSrc[src_slice_pitch + at], B = (float)pfSrc[2 * src_slice_pitch + at];
      sR += R;
      sG += G;
      sB += B;
      if (y0 < iInH && x0 < iInW) pfDst[y * iInW + x] = mcToByte(0.299f * R + 0.587f * G + 0.114f * B);
    }
  const float U = 0.125f * sB - 0.082825f * sG - 0.042175f * sR + 128.0f;
  const float V = 0.125f * sR - 0.104675f * sG - 0.020325f * sB + 128.0f;
  __global uchar* uv = pfDst + iInH * iInW + by * iInW + 2 * bx;
  uv[0] = mcToByte(iNVType == 0 ? V : U);
  uv[1] = mcToByte(iNVType == 0 ? U : V);
}
)CLC";

// Nearest 2 x 2 upsampling and local response normalisation. The launches
// carry no map sizes where the table gives none: those kernels guard by
// their images' own sizes (pond images are at least the map's size; the
// values past the map in the last texel are never read back).
const char MC_CL_NORM_SOURCES[] = R"CLC(
__kernel void mcUpSampleNN2x2(__read_only image2d_array_t pfInpImage, __global const float* pfScale, int iScaleLen,
                              __write_only image2d_array_t pfOutImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= get_image_width(pfInpImage) || y >= get_image_height(pfInpImage) ||
      c >= (int)get_image_array_size(pfInpImage) || 2 * tx >= get_image_width(pfOutImage) ||
      2 * y >= get_image_height(pfOutImage) || c >= (int)get_image_array_size(pfOutImage))
    return;
  const float s = pfScale[iScaleLen == 1 ? 0 : min(c, iScaleLen - 1)];
  const float4 v = s * read_imagef(pfInpImage, kSmp, (int4)(tx, y, c, 0));
  for (int r = 0; r < 2; ++r) {
    mcPut(pfOutImage, 2 * tx, 2 * y + r, c, (float4)(v.x, v.x, v.y, v.y));
    if (2 * tx + 1 < get_image_width(pfOutImage)) mcPut(pfOutImage, 2 * tx + 1, 2 * y + r, c, (float4)(v.z, v.z, v.w, v.w));
  }
}
// Integral: two values per channel, the sum and the sum of squares of the
// values at the rows and columns that are multiples of the stride (every
// value for a stride below 2). One work item = one texel of the vector =
// channels 2t and 2t + 1.
__kernel void mcIntegral(__read_only image2d_array_t src_ptr, __write_only image1d_t dst_ptr, int iInpH, int iInpW,
                         int iInpWPitch, int iStride) {
  const int t = get_global_id(0);
  if (t >= get_image_width(dst_ptr)) return;
  const int step = iStride > 1 ? iStride : 1;
  float r[4];
  for (int k = 0; k < 2; ++k) {
    const int c = 2 * t + k;
    float s = 0.0f, q = 0.0f;
    if (c < (int)get_image_array_size(src_ptr))
      for (int y = 0; y < iInpH; y += step)
        for (int x = 0; x < iInpW && x < iInpWPitch; x += step) {
          const float v = mcAt(src_ptr, c, y, x);
          s += v;
          q += v * v;
        }
    r[2 * k] = s;
    r[2 * k + 1] = q;
  }
  write_imagef(dst_ptr, t, (float4)(r[0], r[1], r[2], r[3]));
}
// Two texels of two rows per work item.
__kernel void mcPixelSquare(__read_only image2d_array_t pfInpImage, __write_only image2d_array_t pfOutImage) {
  const int t = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  const int tw = get_image_width(pfOutImage), th = get_image_height(pfOutImage);
  if (c >= (int)get_image_array_size(pfOutImage)) return;
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 2; ++k) {
      const int tx = 2 * t + k, yy = 2 * y + r;
      if (tx >= tw || yy >= th) continue;
      const float4 v = read_imagef(pfInpImage, kSmp, (int4)(tx, yy, c, 0));
      mcPut(pfOutImage, tx, yy, c, v * v);
    }
}
// Across channels: window of iLocalSize channels starting iLocalSize / 2
// before the channel; two rows per work item.
__kernel void mcLrn(__read_only image2d_array_t pfInpImage, __read_only image2d_array_t pfInpImageSquare,
                    float fLrnAlpha, float fLrnBeta, __write_only image2d_array_t pfOutImage, int iInPutChanl,
                    int iLocalSize) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= get_image_width(pfOutImage) || c >= iInPutChanl) return;
  const int j0 = max(c - iLocalSize / 2, 0), j1 = min(c - iLocalSize / 2 + iLocalSize - 1, iInPutChanl - 1);
  const float a = fLrnAlpha / (float)iLocalSize;
  for (int r = 0; r < 2; ++r) {
    const int yy = 2 * y + r;
    if (yy >= get_image_height(pfOutImage)) break;
    float4 s = (float4)(0.0f);
    for (int j = j0; j <= j1; ++j) s += read_imagef(pfInpImageSquare, kSmp, (int4)(tx, yy, j, 0));
    mcPut(pfOutImage, tx, yy, c, mcLrnScale(read_imagef(pfInpImage, kSmp, (int4)(tx, yy, c, 0)), s, a, fLrnBeta));
  }
}
)CLC";

// Within a channel: an iLocalSize x iLocalSize window of squares (zero past
// the map) around each value; one texel column over four rows per work
// item. The lanes past the width read zero (the launch binds the lane
// selectors vLastMask of the width; this kernel masks by the width itself).
const char MC_CL_LRNW_BODY[] = R"CLC(
__kernel void KNAME(__read_only image2d_array_t pfInpImage, __read_only image2d_array_t pfInpImageSquare,
                       float fLrnAlpha, float fLrnBeta, __write_only image2d_array_t pfOutImage, int iInPutHgt,
                       int iInPutWth, int iInPutChanl, int iLocalSize, int8 vLastMask) {
  const int tx = get_global_id(0), ty = get_global_id(1), c = get_global_id(2);
  if (tx * 4 >= iInPutWth || ty * 4 >= iInPutHgt || c >= iInPutChanl) return;
  const int lead = KH / 2, tail = KH - 1 - lead;
  const float a = fLrnAlpha / (float)(KH * KH);
  const int lastT = (iInPutWth - 1) >> 2;
  for (int r = 0; r < 4; ++r) {
    const int y = ty * 4 + r;
    if (y >= iInPutHgt) break;
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int dy = -lead; dy <= tail; ++dy) {
      const int yy = y + dy;
      if (yy < 0 || yy >= iInPutHgt) continue;
      // The squares of columns 4 tx - 4 .. 4 tx + 7 of row yy.
      float row[12];
      for (int k = 0; k < 3; ++k) {
        const int t = tx - 1 + k;
        float4 q = (float4)(0.0f);
        if (t >= 0 && t <= lastT) q = read_imagef(pfInpImageSquare, kSmp, (int4)(t, yy, c, 0));
        if (t == lastT) {  // lanes past the width are not the map's
          const int rem = iInPutWth - 4 * lastT;
          if (rem < 4) q.w = 0.0f;
          if (rem < 3) q.z = 0.0f;
          if (rem < 2) q.y = 0.0f;
        }
        row[4 * k] = q.x;
        row[4 * k + 1] = q.y;
        row[4 * k + 2] = q.z;
        row[4 * k + 3] = q.w;
      }
      for (int l = 0; l < 4; ++l)
        for (int dx = -lead; dx <= tail; ++dx) acc[l] += row[4 + l + dx];
    }
    const float4 s = (float4)(acc[0], acc[1], acc[2], acc[3]);
    mcPut(pfOutImage, tx, y, c, mcLrnScale(read_imagef(pfInpImage, kSmp, (int4)(tx, y, c, 0)), s, a, fLrnBeta));
  }
}
)CLC";

// Per-channel statistics (one work item sums one channel; the two-step
// forms sum 4 x 4 blocks first), instance norm, MVN and the L2 normalisation
// across channels. Sizes are the map's: lanes past the width are skipped.
const char MC_CL_STATS_SOURCES[] = R"CLC(
__kernel void mcPixelMean(__read_only image2d_array_t pfInpImage, int iInpWth, int iInpHgt, __global float* fMean) {
  const int c = get_global_id(2);
  if (c >= (int)get_image_array_size(pfInpImage)) return;
  float s = 0.0f;
  for (int y = 0; y < iInpHgt; ++y)
    for (int x = 0; x < iInpWth; ++x) s += mcAt(pfInpImage, c, y, x);
  fMean[c] = s / (float)(iInpWth * iInpHgt);
}
__kernel void mcPixelVar(__read_only image2d_array_t pfInpImage, int iInpWth, int iInpHgt, __global const float* fMean,
                         __global float* fVar) {
  const int c = get_global_id(2);
  if (c >= (int)get_image_array_size(pfInpImage)) return;
  const float m = fMean[c];
  float s = 0.0f;
  for (int y = 0; y < iInpHgt; ++y)
    for (int x = 0; x < iInpWth; ++x) {
      const float d = mcAt(pfInpImage, c, y, x) - m;
      s += d * d;
    }
  fVar[c] = s / (float)(iInpWth * iInpHgt);
}
// One value per 4 x 4 block of the input (the sum, or the sum of squared
// deviations from the channel mean); four blocks per work item.
inline float mcBlockSum(__read_only image2d_array_t im, int c, int by, int bx, int H, int W, float m, int sq) {
  float s = 0.0f;
  for (int y = 4 * by; y < 4 * by + 4 && y < H; ++y)
    for (int x = 4 * bx; x < 4 * bx + 4 && x < W; ++x) {
      const float v = mcAt(im, c, y, x) - m;
      s += sq ? v * v : v;
    }
  return s;
}
__kernel void mcPixelMeanStep0(__read_only image2d_array_t pfInpImage, int iInH, int iInW,
                               __write_only image2d_array_t pfOutImage, int iOutW) {
  const int tx = get_global_id(0), by = get_global_id(1), c = get_global_id(2);
  if (tx * 4 >= iOutW || by * 4 >= iInH || c >= (int)get_image_array_size(pfOutImage)) return;
  float r[4];
  for (int k = 0; k < 4; ++k) r[k] = 4 * tx + k < iOutW ? mcBlockSum(pfInpImage, c, by, 4 * tx + k, iInH, iInW, 0.0f, 0) : 0.0f;
  mcPut(pfOutImage, tx, by, c, (float4)(r[0], r[1], r[2], r[3]));
}
__kernel void mcPixelVarStep0(__read_only image2d_array_t pfInpImage, int iInH, int iInW,
                              __write_only image2d_array_t pfOutImage, int iOutW, __global const float* pfMean) {
  const int tx = get_global_id(0), by = get_global_id(1), c = get_global_id(2);
  if (tx * 4 >= iOutW || by * 4 >= iInH || c >= (int)get_image_array_size(pfOutImage)) return;
  const float m = pfMean[c];
  float r[4];
  for (int k = 0; k < 4; ++k) r[k] = 4 * tx + k < iOutW ? mcBlockSum(pfInpImage, c, by, 4 * tx + k, iInH, iInW, m, 1) : 0.0f;
  mcPut(pfOutImage, tx, by, c, (float4)(r[0], r[1], r[2], r[3]));
}
inline float mcPlaneSum(__read_only image2d_array_t im, int c, int W, int H) {
  float s = 0.0f;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) s += mcAt(im, c, y, x);
  return s;
}
__kernel void mcPixelMeanStep1(__read_only image2d_array_t pfInpImage, int iInpWth, int iInpHgt, int iDiv,
                               __global float* fMean) {
  const int c = get_global_id(2);
  if (c >= (int)get_image_array_size(pfInpImage)) return;
  fMean[c] = mcPlaneSum(pfInpImage, c, iInpWth, iInpHgt) / (float)iDiv;
}
__kernel void mcPixelVarStep1(__read_only image2d_array_t pfInpImage, int iInpWth, int iInpHgt, int iDiv,
                              __global float* pfVal) {
  const int c = get_global_id(2);
  if (c >= (int)get_image_array_size(pfInpImage)) return;
  pfVal[c] = mcPlaneSum(pfInpImage, c, iInpWth, iInpHgt) / (float)iDiv;
}
// Two rows per work item.
__kernel void mcInstanceNorm(__read_only image2d_array_t pfInpImage, __global const float* pfMean,
                             __global const float* pfVar, __global const float* pfScale, __global const float* pfShift,
                             float eps, __write_only image2d_array_t pfOutImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= get_image_width(pfOutImage) || c >= (int)get_image_array_size(pfOutImage)) return;
  const float k = pfScale[c] / sqrt(pfVar[c] + eps), m = pfMean[c], b = pfShift[c];
  for (int r = 0; r < 2 && 2 * y + r < get_image_height(pfOutImage); ++r)
    mcPut(pfOutImage, tx, 2 * y + r, c, (read_imagef(pfInpImage, kSmp, (int4)(tx, 2 * y + r, c, 0)) - m) * k + b);
}
__kernel void mcMVN(__read_only image2d_array_t pfInpImage, __global const float* pfMean, __global const float* pfVar,
                    float eps, __write_only image2d_array_t pfOutImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= get_image_width(pfOutImage) || c >= (int)get_image_array_size(pfOutImage)) return;
  const float k = 1.0f / sqrt(pfVar[c] + eps), m = pfMean[c];
  for (int r = 0; r < 2 && 2 * y + r < get_image_height(pfOutImage); ++r)
    mcPut(pfOutImage, tx, 2 * y + r, c, (read_imagef(pfInpImage, kSmp, (int4)(tx, 2 * y + r, c, 0)) - m) * k);
}
__kernel void mcNormalizeArcossChannel(__read_only image2d_array_t pfInpImage, __global const float* pfScale,
                                       int iImgCh, float fEps, __write_only image2d_array_t pfOutImage) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= get_image_width(pfOutImage) || y >= get_image_height(pfOutImage) || c >= iImgCh) return;
  float4 s = (float4)(0.0f);
  for (int j = 0; j < iImgCh; ++j) {
    const float4 v = read_imagef(pfInpImage, kSmp, (int4)(tx, y, j, 0));
    s += v * v;
  }
  mcPut(pfOutImage, tx, y, c, read_imagef(pfInpImage, kSmp, (int4)(tx, y, c, 0)) * rsqrt(s + fEps) * pfScale[c]);
}
)CLC";

// Prior boxes: one texel per box in row 0 (xmin, ymin, xmax, ymax), its
// variances in row 1; per position, per min size: the square, the square of
// side sqrt(min x max) when max sizes are given, then one box per aspect
// ratio r (and its transpose when flipping). Four positions per work item.
const char MC_CL_PRIOR_SOURCES[] = R"CLC(
__kernel void mcPriorBox(__global const float* pfMinSize, int iMinSizeLen, __global const float* pfMaxSize,
                         int iMaxSizeLen, __global const float* pfAspectRatio, int iAspectRatioLen, int iInH0,
                         int iInW0, int iInH1, int iInW1, int iFlip, int iClip, float fStepH, float fStepW,
                         float fOffSet, float fVar0, float fVar1, float fVar2, float fVar3,
                         __write_only image2d_array_t pfOutImage) {
  const int tx = get_global_id(0), y = get_global_id(1);
  if (tx * 4 >= iInW0 || y >= iInH0) return;
  const int per = iMinSizeLen * (1 + (iMaxSizeLen > 0 ? 1 : 0) + iAspectRatioLen * (iFlip ? 2 : 1));
  const float IW = (float)iInW1, IH = (float)iInH1;
  const float cy = fOffSet * fStepH + (float)y * fStepH;
  const float4 var = (float4)(fVar0, fVar1, fVar2, fVar3);
  for (int q = 0; q < 4 && tx * 4 + q < iInW0; ++q) {
    const int x = tx * 4 + q;
    const float cx = fOffSet * fStepW + (float)x * fStepW;
    int b = (y * iInW0 + x) * per;
    for (int k = 0; k < iMinSizeLen; ++k) {
      const float m = pfMinSize[k];
      for (int j = -2; j < 2 * iAspectRatioLen; ++j) {
        float bw, bh;
        if (j == -2) {
          bw = bh = m;
        } else if (j == -1) {
          if (iMaxSizeLen < 1) continue;
          bw = bh = sqrt(m * pfMaxSize[k]);
        } else {
          if ((j & 1) && !iFlip) continue;
          const float sa = sqrt(pfAspectRatio[j >> 1]);
          bw = m * sa;
          bh = m / sa;
          if (j & 1) {
            const float t = bw;
            bw = bh;
            bh = t;
          }
        }
        float4 v = (float4)((cx - bw / 2) / IW, (cy - bh / 2) / IH, (cx + bw / 2) / IW, (cy + bh / 2) / IH);
        if (iClip) v = clamp(v, 0.0f, 1.0f);
        mcPut(pfOutImage, b, 0, 0, v);
        mcPut(pfOutImage, b, 1, 0, var);
        ++b;
      }
    }
  }
}
)CLC";

// Expands to two values, prefix and body, for the last two fields of Named. The name must be a
// string literal, and the sizes plain numbers, since # copies their spelling unexpanded. Fixed
// sizes are needed because the body dimensions its local arrays with them. For 3 x 3 with stride 1
// and dilation 1, TR is 10 and TN is 18; 180 + 72 stays under 384, so 16 channels are copied at a
// time, using 4032 floats or 16128 bytes. With stride 2 the window is 17 x 33 and the count falls
// to 4.
#define MC_SRC_CONV(name, kh, kw, sh, sw, dh, dw)                                                          \
  "#define KNAME " name "\n#define KH " #kh "\n#define KW " #kw "\n#define SH " #sh "\n#define SW " #sw \
  "\n#define DH " #dh "\n#define DW " #dw "\n", MC_CL_CONV_BODY
// Dilation is fixed at 1 here, though the body handles other values. The body looks backwards from
// each output value: with stride 2, crop 1 and a kernel width of 4, output column 4 is full
// position 5, and only taps 1 and 3 land on multiples of the stride, reading input columns 2 and
// 1. DC_RAWN sizes the row buffer for the widest span a block of 8 columns can reach, here 12
// values, so a change to the block width must keep DC_NX in step.
#define MC_SRC_DECONV(name, kh, kw, sh, sw)                                                                \
  "#define KNAME " name "\n#define KH " #kh "\n#define KW " #kw "\n#define SH " #sh "\n#define SW " #sw \
  "\n#define DH 1\n#define DW 1\n", MC_CL_DECONV_BODY
// isMax is pasted into conditional expressions and has to be 0 or 1. Padding takes part in both
// reductions. The average always divides by KH * KW, so a 3 x 3 window at the corner of a map of
// ones, with pad 1 and constant padding, gives 4 / 9. For the maximum, constant padding competes
// as 0, so a window on the border of an all-negative map returns 0.
#define MC_SRC_POOL(name, kh, kw, sh, sw, isMax)                                                           \
  "#define KNAME " name "\n#define KH " #kh "\n#define KW " #kw "\n#define SH " #sh "\n#define SW " #sw \
  "\n#define POOL_MAX " #isMax "\n", MC_CL_POOL_BODY
// No kernel size or stride is defined because the window is the whole map, whose size arrives as a
// launch argument; one program therefore serves maps of any size.
#define MC_SRC_GPOOL(name, isMax) "#define KNAME " name "\n#define POOL_MAX " #isMax "\n", MC_CL_GPOOL_BODY
// m and n are 0 or 1 and select subtraction of the mean and multiplication by the norm.
// MC_CL_MEANNORM_BODY is defined further down, which works because a macro's names are looked up
// where it is used, in kNamed. The body must stay above that array.
#define MC_SRC_MEANNORM(name, m, n) \
  "#define MEANNORM_NAME " name "\n#define MEANNORM_MEAN " #m "\n#define MEANNORM_NORM " #n "\n", MC_CL_MEANNORM_BODY
// The prefix is an empty string and not null, because a null prefix marks a slot without a
// program. Details to keep in these kernels: mcBNImg takes the offset first and the factor second,
// while mcScaleOutplace takes them the other way round. mcSoftmaxD3AxisC subtracts the largest
// channel value before exp, so no exponent is above 0 and the sum cannot overflow. mcChnlShuffle
// with 6 channels in 2 groups fills outputs 0 to 5 from inputs 0, 3, 1, 4, 2, 5.
#define MC_SRC_SIMPLE "", MC_CL_SIMPLE_SOURCES
#define MC_SRC_BLEND "", kMcnnClBlendSources
#define MC_SRC_INPUT "", kMcnnClInputSources
// mcHalf2Float tests its range against the source image, mcFloat2Half against the destination.
// Byte output rounds to nearest even and saturates: 2.5 becomes 2, -3 becomes 0 and 300 becomes
// 255. The NV kernel reads planes 0, 1, 2 as R, G, B. Its chroma factors apply to sums of four
// pixels and add up to zero, so any grey block gives 128 for both U and V. With an odd height the
// last row is counted twice, which keeps four pixels in the sum, but its luma is written once.
#define MC_SRC_EDGE "", MC_CL_EDGE_SOURCES
// mcUpSampleNN2x2 turns a texel (a, b, c, d) into (a, a, b, b) and (c, c, d, d) on two rows; a
// scale list of length 1 serves all channels. mcLrn needs the squares that mcPixelSquare writes,
// so that launch must come first. With size 5, channel 3 sums channels 1 to 5, and channel 0 sums
// just 0 to 2; alpha is still divided by the full 5. In mcIntegral an odd channel count leaves the
// second pair of the last texel at zero.
#define MC_SRC_NORM "", MC_CL_NORM_SOURCES
// The variance kernels read the channel means, so a mean launch has to finish before them. In the
// two-step form the first step writes 4 x 4 block sums and the second adds those up; its iDiv must
// be the value count of the original map, so a 10 x 10 map leaves 3 x 3 blocks but divides by 100.
// The kernels that fill a buffer take the channel from the third dimension. In mcInstanceNorm and
// mcMVN eps sits under the root, so a constant channel does not divide by zero.
#define MC_SRC_STATS "", MC_CL_STATS_SOURCES
// The inner loop numbers the shapes: j = -2 is the square, -1 the square of side sqrt(min * max),
// and from 0 on j >> 1 picks the ratio while odd j swaps the sides. Min 30, max 60 and ratio 2
// with flip give 30 x 30, 42.4 x 42.4, 42.4 x 21.2 and 21.2 x 42.4. Skipped shapes do not advance
// b, so boxes stay packed. The count per position sets each item's first texel and must match
// PlanPriorBox, or boxes overlap or leave the image.
#define MC_SRC_PRIOR "", MC_CL_PRIOR_SOURCES
#define MC_SRC_SHAPE "", kMcnnClShapeSources
// n becomes KH, the side of the square window, and the body uses it in place of its iLocalSize
// argument, so the launcher has to choose the slot whose n matches the layer. The row buffer holds
// 12 squares, four columns on either side of the texel. That limits n to 9: the lead and tail are
// then 4 and the indices run from 0 to 11, while 10 would start at -1.
#define MC_SRC_LRNW(name, n) "#define KNAME " name "\n#define KH " #n "\n", MC_CL_LRNW_BODY

// One row of the kernel list before it is placed in the table. The strings are literals or
// constant arrays, so the pointers can be copied on into McnnClProgEntry without any ownership.
struct Named {
  int group, slot;
  const char* name;
  const char* prefix;  // null: named, no program
  const char* body;
};

const char MC_CL_MEANNORM_BODY[] = R"CLC(
__kernel void MEANNORM_NAME(__read_only image2d_array_t in, __global const float* mean, __global const float* norm,
                            __write_only image2d_array_t out, int tw, int H, int C) {
  const int tx = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (tx >= tw || y >= H || c >= C) return;
  float4 v = read_imagef(in, kSmp, (int4)(tx, y, c, 0));
  if (MEANNORM_MEAN && MEANNORM_NORM) v = norm[c] * (v - mean[c]);
  else if (MEANNORM_MEAN) v = v - mean[c];
  else v = v * norm[c];
  mcPut(out, tx, y, c, v);
}
)CLC";

// Every named slot; sources for the programs this back end runs.
#define MC_NAMED(group, slot, name, ...) {group, slot, #name, __VA_ARGS__},
// MCNN_CL_KERNELS calls MC_NAMED once per kernel. The macro is variadic because a source macro
// such as MC_SRC_POOL expands to two values, prefix and body, separated by a comma. The kernel
// name is turned into a string here, and OpenCL looks kernels up by exactly that spelling, so it
// must equal the function name in the body or the KNAME of the prefix. Two rows with the same
// group and slot would not be reported; the later one overwrites the earlier in Table.
const Named kNamed[] = {MCNN_CL_KERNELS(MC_NAMED)};
#undef MC_NAMED


// Slots whose half program exists (paired with the float one); built only on
// a device with cl_khr_fp16.
const int kHalfSlots[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 3}, {2, 4}, {2, 10}, {3, 2}, {5, 7}, {7, 0},
                             {9, 0}, {10, 0}, {10, 1}, {10, 2}, {10, 9}, {12, 0}, {15, 0}, {15, 1}, {17, 2},
                             {23, 1}, {29, 0}, {29, 1}, {32, 0}, {32, 1}, {35, 0}, {38, 0}, {38, 1}, {39, 0},
                             {39, 1}, {39, 2}};

// The entries point into the two name arrays of the same object. A copy of a Table would keep
// pointing into the original, so it is used through the single instance in TheTable.
struct Table {
  // Groups lie one after another, MCNN_CL_GROUP_SLOTS entries each. The constructor does not check
  // its indices, so every group and slot in kNamed and kHalfSlots must lie within the limits.
  McnnClProgEntry e[MCNN_CL_SLOTS];
  // These arrays hold the composed names for as long as the table lives, because an entry stores
  // just a pointer to its name.
  char presence[MCNN_CL_SLOTS][MCNN_CL_NAME_BYTES];
  char presenceHalf[MCNN_CL_SLOTS][MCNN_CL_NAME_BYTES];
  Table() {
    std::memset(presence, 0, sizeof presence);
    std::memset(presenceHalf, 0, sizeof presenceHalf);
    // Slots that no row fills keep empty strings for the name and both presence names, so readers
    // can compare or print them without a null test. The null prefix and body mark them as having
    // no program.
    for (auto& x : e) x = McnnClProgEntry{"", "", "", nullptr, nullptr};
    for (const Named& n : kNamed) {
      // The same formula is used for the half slots below and in mcClKernelName; all three have to
      // change together.
      const int i = n.group * MCNN_CL_GROUP_SLOTS + n.slot;
      e[i].name = n.name;
      e[i].prefix = n.prefix;
      e[i].body = n.body;
      // An empty prefix passes this test, so the shared source texts count as programs. A slot
      // that is merely named keeps an empty presence name.
      if (n.prefix) {
        // The first two characters of the kernel name are dropped, so mcReluImg becomes
        // gqvReluImgKernel. A name therefore needs at least two characters. snprintf cuts a name
        // that does not fit in MCNN_CL_NAME_BYTES and still terminates it, which could make two
        // long names equal.
        std::snprintf(presence[i], MCNN_CL_NAME_BYTES, "gqv%sKernel", n.name + 2);
        e[i].presence = presence[i];
      }
    }
    // This pass must follow the one over kNamed, as it reads the prefix and the name stored there.
    for (const auto& h : kHalfSlots) {
      const int i = h[0] * MCNN_CL_GROUP_SLOTS + h[1];
      // A half slot without a program in the list is passed over and keeps its empty half presence
      // name, so listing it has no effect.
      if (!e[i].prefix) continue;
      // Built like the float name with a suffix: mcReluImg gives gqvReluImgKernel_Half.
      std::snprintf(presenceHalf[i], MCNN_CL_NAME_BYTES, "gqv%sKernel_Half", e[i].name + 2);
      e[i].presenceHalf = presenceHalf[i];
    }
  }
};

// The table is built during the first call, and C++ guarantees that concurrent first calls wait
// for one construction. The object then lives until the program ends, so the pointers handed out
// by the functions below stay valid, and it is not changed after construction.
const Table& TheTable() {
  static const Table t;
  return t;
}

}  // namespace

// Common header of every program.
extern const char* const kMcnnClTypes;
// A const object at namespace scope is private to its source file by default. Declaring the names
// extern before the definitions gives them external linkage, so other files can refer to them.
extern const char* const kMcnnClCommon;
const char* const kMcnnClTypes = MC_CL_TYPES;
const char* const kMcnnClCommon = MC_CL_COMMON;

// Returns the first of MCNN_CL_SLOTS entries in a flat array, to be indexed with the group and
// slot formula. The array belongs to the table and must not be freed. Many entries can be blank,
// so test the prefix for null before building.
const McnnClProgEntry* mcClProgramTable(void) { return TheTable().e; }

// Never returns null: a number out of range gives the same empty string as a slot without a name,
// so a caller cannot tell the two apart by the result.
const char* mcClKernelName(i32 group, i32 slot) {
  // Group and slot are tested separately, because a slot number that is too large could still give
  // a valid index and return a name from the next group.
  if (group < 0 || group >= MCNN_CL_GROUPS || slot < 0 || slot >= MCNN_CL_GROUP_SLOTS) return "";
  return TheTable().e[group * MCNN_CL_GROUP_SLOTS + slot].name;
}
