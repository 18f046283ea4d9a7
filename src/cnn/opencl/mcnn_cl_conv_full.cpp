// Full-depth convolution (a filter over a channel's whole plane) and the
// inner product of a vector: their kernels and launchers.
#include "cnn/opencl/mcnn_cl_conv_full.h"

#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_conv.h"
#include "platform/android_log.h"

// The lanes of a row's last texel past the row's width are not the map's
// (a writer fills whole texels): they are masked, never trusted to be zero.
extern const char kMcnnClFullDepthSource[] = R"CLC(
__kernel void mcConvFullDepth(__read_only image2d_array_t pfInpImage, __write_only image1d_t pfOutImage,
                              __read_only image2d_t pfKernel, __global const float* pfBias, int iInpRGBAWthPitch,
                              int iInpImgHgt, int iOutImgWth, int iInpImgWth) {
  const int t = get_global_id(0);
  if (t * 4 >= iOutImgWth) return;
  const int last = iInpRGBAWthPitch - 1, rem = iInpImgWth - last * 4;
  const float4 keep = (float4)(1.0f, rem > 1 ? 1.0f : 0.0f, rem > 2 ? 1.0f : 0.0f, rem > 3 ? 1.0f : 0.0f);
  float r[4];
  for (int j = 0; j < 4; ++j) {
    const int c = t * 4 + j;
    r[j] = 0.0f;
    if (c >= iOutImgWth) continue;
    float4 acc = (float4)(0.0f);
    for (int y = 0; y < iInpImgHgt; ++y) {
      for (int k = 0; k < last; ++k)
        acc += read_imagef(pfInpImage, kSmp, (int4)(k, y, c, 0)) *
               read_imagef(pfKernel, kSmp, (int2)(y * iInpRGBAWthPitch + k, c));
      const float4 v = read_imagef(pfInpImage, kSmp, (int4)(last, y, c, 0));
      acc += select((float4)(0.0f), v, isnotequal(keep, (float4)(0.0f))) *
             read_imagef(pfKernel, kSmp, (int2)(y * iInpRGBAWthPitch + last, c));
    }
    r[j] = pfBias[c] + (acc.x + acc.y) + (acc.z + acc.w);
  }
  write_imagef(pfOutImage, t, (float4)(r[0], r[1], r[2], r[3]));
}
)CLC";

// The output's length is the weight image's row count; lanes past it are
// written as zeros.
extern const char kMcnnClInnerProductVecSource[] = R"CLC(
__kernel void mcInnerProductKnlVec(__read_only image1d_t pfInpVec, int iInpVecLen, int iInpVecLenPitch,
                                   __write_only image1d_t pfOutVec, __read_only image2d_t pfKernel,
                                   __global const float* pfBias, int iBiasTerm) {
  const int t = get_global_id(0);
  if (t >= get_image_width(pfOutVec)) return;
  const int N = get_image_height(pfKernel), last = (iInpVecLen + 3) / 4 - 1;
  const int rem = iInpVecLen - last * 4;
  const float4 keep = (float4)(1.0f, rem > 1 ? 1.0f : 0.0f, rem > 2 ? 1.0f : 0.0f, rem > 3 ? 1.0f : 0.0f);
  float r[4];
  for (int j = 0; j < 4; ++j) {
    const int o = t * 4 + j;
    r[j] = 0.0f;
    if (o >= N) continue;
    float4 acc = (float4)(0.0f);
    for (int k = 0; k < last; ++k) acc += read_imagef(pfInpVec, kSmp, k) * read_imagef(pfKernel, kSmp, (int2)(k, o));
    const float4 v = read_imagef(pfInpVec, kSmp, last);
    acc += select((float4)(0.0f), v, isnotequal(keep, (float4)(0.0f))) * read_imagef(pfKernel, kSmp, (int2)(last, o));
    r[j] = (acc.x + acc.y) + (acc.z + acc.w);
    if (iBiasTerm == 1) r[j] += pfBias[o];
  }
  write_imagef(pfOutVec, t, (float4)(r[0], r[1], r[2], r[3]));
}
)CLC";

namespace {

// Groups of eight items along x. The texel count need not be a multiple of 8: both kernels return
// at once for an item past the output's last texel.
const size_t kLocal8[3] = {8, 1, 1};

}  // namespace

// Launches one work item per output texel, each summing four channels over their whole planes.
// Nothing is checked here: the images must be bound and the kernel and bias present, which
// mcConvFullDepthInter_cl ensures.
u32 mcConvFullDepthKnlExe(McnnClNetInfo* ni, i32, const McnnClImg* in, const McnnClImg* out, cl_mem kernel,
                          cl_mem bias) {
  // The kernel needs the width in texels and in pixels to mask the last texel of a row. For W =
  // 10, pitch4 is 3, the last texel is number 2 and 10 - 2 * 4 = 2 of its lanes count. pitch4 is
  // also the step between kernel rows in the weight image, which agrees with the loader's rounding
  // only because the filter is as wide as the input.
  const i32 pitch4 = (in->iImgWth + 3) / 4, H = in->iImgHgt, Wo = out->iImgWth, W = in->iImgWth;
  // Ten outputs take three items; the third computes channels 8 and 9 and writes zeros to its
  // other two lanes.
  const size_t gl[3] = {static_cast<size_t>((Wo + 3) / 4), 1, 1};
  return mcClLaunch(ni, MCNN_CL_K_mcConvFullDepth,
                    {McnnClA(in->pmcImgBuf->img), McnnClA(out->pmcImgBuf->img), McnnClA(kernel), McnnClA(bias),
                     McnnClA(pitch4), McnnClA(H), McnnClA(Wo), McnnClA(W)},
                    gl, kLocal8, true);
}

// Accepts just the case the kernel can compute: a vector output, at least two groups, one input
// channel and one output per group, and a filter the size of the plane. For example, 128 channels
// of 7 x 7 need 128 groups, a 7 x 7 filter and an output width of 128. Any other shape, or an
// unbound buffer, keeps the initial error code and launches nothing.
u32 mcConvFullDepthInter_cl(McnnClNetInfo* ni, const McnnClConvParam* p, const McnnClImg* in, const McnnClImg* out) {
  const i32 g = p->iGrpNum;
  u32 st = MCNN_CL_ERR_CONV_PARAM;
  // The kernel reads plane c for output c, so the group count must equal both the input's channels
  // and the output's width.
  if (out->iKind == 1 && g != 1 && g >= 1 && in->iImgChnl == g && out->iImgWth == g && p->iKnlH == in->iImgHgt &&
      p->iKnlW == in->iImgWth && mcnnclkit::Bound(in) && mcnnclkit::Bound(out) && p->stKnl.img && p->stBias.buf)
    st = mcConvFullDepthKnlExe(ni, 0, in, out, p->stKnl.img, p->stBias.buf);
  if (st != 0) MCNN_CL_LOG("FullConv Err! %x \n", st);
  return st;
}

// Multiplies the input vector by the weight image, one image row per output. The output length is
// not an argument: the kernel takes it from the image's height, so the weights must have exactly
// as many rows as there are outputs.
u32 mcInnerProductVecKnlExe(McnnClNetInfo* ni, i32, const McnnClImg* in, const McnnClImg* out, cl_mem kernel,
                            cl_mem bias, i32 biasFlag) {
  // Both pitches count floats, unlike pitch4 above, which counts texels: a length of 10 becomes
  // 12. The unrounded len goes along because the kernel derives its last-texel mask from it.
  const i32 len = in->iImgWth, pitch = (in->iImgWth + 3) & ~3, outPitch = (out->iImgWth + 3) & ~3;
  const size_t gl[3] = {static_cast<size_t>(outPitch / 4), 1, 1};
  // The arguments follow the kernel's parameter order, in which the output image comes after the
  // input's length and pitch. The bias buffer is passed in either case but read only when biasFlag
  // is 1.
  const u32 st = mcClLaunch(ni, MCNN_CL_K_mcInnerProductKnlVec,
                            {McnnClA(in->pmcImgBuf->img), McnnClA(len), McnnClA(pitch), McnnClA(out->pmcImgBuf->img),
                             McnnClA(kernel), McnnClA(bias), McnnClA(biasFlag)},
                            gl, kLocal8, false);
  if (st != 0) MCNN_CL_LOG("mcInnerProductKnlExeVec error. %x \n", st);
  return st;
}
