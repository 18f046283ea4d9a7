// Nearest upsample and bilinear resize.
#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_shape.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_upsample.h"
#include "cnn/cpu/mcnn_param_resize.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

// Both upsample forms pass through these checks first. in and out must not be null, while m may
// be. Size and scale-vector faults are each logged before the single refusal, so a call with both
// problems reports both. After MCNN_OK, Mult can be asked for any input channel.
u32 UpCheck(const McnnImage* in, i32 sw, i32 sh, const McnnVector* m, const McnnImage* out) {
  bool bad = false;
  // The products are taken in 64 bits so that a large factor cannot wrap round to a matching size.
  // A 20 x 10 input with factors 2 and 2 needs an output of exactly 40 x 20.
  if (static_cast<i64>(in->iImgWth) * sw != out->iImgWth || static_cast<i64>(in->iImgHgt) * sh != out->iImgHgt) {
    MCNN_LOG(" In/Out Img size error  iInpImgWth: %d, iOutImgWth: %d, iInpImgHgt: %d, iOutImgHgt: %d \n", in->iImgWth,
             out->iImgWth, in->iImgHgt, out->iImgHgt);
    bad = true;
  }
  // One value scales all channels alike; otherwise there must be one per input channel. A null
  // vector is logged as length 0.
  if (!m || (m->iVectLenth != 1 && m->iVectLenth != in->iImgChnl)) {
    MCNN_LOG(" scale vector lenth error iScaleLth: %d, ImgChl: %d \n", m ? m->iVectLenth : 0, in->iImgChnl);
    bad = true;
  }
  // Planes the output does not have, or missing data, cannot be written.
  if (bad || out->iImgChnl < in->iImgChnl || !in->pfImgData || !out->pfImgData || !m->pfVectData)
    return MCNN_UPSAMPLE_BAD;
  return MCNN_OK;
}

// Does no bounds check of its own: c must be an input channel and m must have passed UpCheck.
inline float Mult(const McnnVector* m, i32 c) { return m->iVectLenth == 1 ? m->pfVectData[0] : m->pfVectData[c]; }

}  // namespace

// Nearest upsample by exactly 2 x 2: each source pixel is scaled once and stored four times, in
// two neighbouring output rows. Output channels beyond the input's are left untouched.
u32 mcUpSampleInter(const McnnImage* input, i32 iUpScaleW, i32 iUpScaleH, const McnnVector* multipliers,
                    McnnImage* output) {
  const u32 st = UpCheck(input, iUpScaleW, iUpScaleH, multipliers, output);
  if (st != MCNN_OK) return st;
  // This form writes 2 x 2 blocks: other factors would leave rows unwritten
  // or write past them.
  if (iUpScaleW != 2 || iUpScaleH != 2) {
    MCNN_LOG(" UpSample factor error  iUpScaleW: %d, iUpScaleH: %d \n", iUpScaleW, iUpScaleH);
    return MCNN_UPSAMPLE_BAD;
  }
  const bool neon = VlSimd_Path(VL_K_CNN_UPSAMPLE) == VL_PATH_NEON;
  const i32 H = input->iImgHgt, W = input->iImgWth, OW = output->iImgWth;
  for (i32 c = 0; c < input->iImgChnl; ++c) {
    const float m = Mult(multipliers, c);
    // The pitch is the step in floats from one channel plane to the next; rows inside a plane are
    // packed at the image width. Widening before the multiplication keeps large offsets out of
    // 32-bit overflow.
    const float* s = input->pfImgData + static_cast<size_t>(c) * input->iImgPitch;
    float* d = output->pfImgData + static_cast<size_t>(c) * output->iImgPitch;
    for (i32 y = 0; y < H; ++y) {
      const float* sr = s + static_cast<size_t>(y) * W;
      // Source row y fills output rows 2y and 2y + 1, so row 3 lands in rows 6 and 7.
      float* d0 = d + static_cast<size_t>(2 * y) * OW;
      float* d1 = d0 + OW;
      i32 x = 0;
      if (neon) {
        for (; x + 4 <= W; x += 4) {
          const simde_float32x4_t v = simde_vmulq_n_f32(simde_vld1q_f32(sr + x), m);
          // Zipping the vector with itself doubles each lane: {a, b, c, d} becomes {a, a, b, b}
          // and {c, c, d, d}, eight output pixels for each of the two rows.
          const simde_float32x4x2_t z = simde_vzipq_f32(v, v);
          simde_vst1q_f32(d0 + 2 * x, z.val[0]);
          simde_vst1q_f32(d0 + 2 * x + 4, z.val[1]);
          simde_vst1q_f32(d1 + 2 * x, z.val[0]);
          simde_vst1q_f32(d1 + 2 * x + 4, z.val[1]);
        }
      }
      // Takes the columns the vector loop left, or the whole row on the scalar path. With W = 10
      // the vector loop covers 0 to 7 and this one 8 and 9.
      for (; x < W; ++x) {
        const float v = sr[x] * m;
        d0[2 * x] = d0[2 * x + 1] = d1[2 * x] = d1[2 * x + 1] = v;
      }
    }
  }
  return MCNN_OK;
}

// Accepts any whole factors from 1 up by walking the output and dividing each position back to its
// source pixel.
u32 mcUpSampleInter_st(const McnnImage* input, i32 iUpScaleW, i32 iUpScaleH, const McnnVector* multipliers,
                       McnnImage* output) {
  const u32 st = UpCheck(input, iUpScaleW, iUpScaleH, multipliers, output);
  if (st != MCNN_OK) return st;
  // UpCheck lets a zero factor through when the output side is zero too; the factors are divisors
  // below, so they must be at least 1.
  if (iUpScaleW < 1 || iUpScaleH < 1) return MCNN_UPSAMPLE_BAD;
  const i32 W = input->iImgWth, OH = output->iImgHgt, OW = output->iImgWth;
  for (i32 c = 0; c < input->iImgChnl; ++c) {
    const float m = Mult(multipliers, c);
    const float* s = input->pfImgData + static_cast<size_t>(c) * input->iImgPitch;
    float* d = output->pfImgData + static_cast<size_t>(c) * output->iImgPitch;
    // UpCheck made OW exactly W times the factor, so the reads stay inside the source row: with W
    // = 5 and factor 3, the last x is 14 and 14 / 3 = 4.
    for (i32 y = 0; y < OH; ++y)
      for (i32 x = 0; x < OW; ++x)
        d[static_cast<size_t>(y) * OW + x] = m * s[static_cast<size_t>(y / iUpScaleH) * W + x / iUpScaleW];
  }
  return MCNN_OK;
}

// Maps each output pixel to a source position measured from the top left corner, without a
// half-pixel shift, and blends the four pixels around it.
u32 mcResizeBilinearInter(const McnnImage* input, u32 iAlignCorners, McnnImage* output) {
  if (!input || !output) return MCNN_RESIZE_BAD;
  const i32 H = input->iImgHgt, W = input->iImgWth, OH = output->iImgHgt, OW = output->iImgWth;
  // With aligned corners the ratios divide by the output side minus one, which would be zero for a
  // side of 1.
  if (OH < 2 || OW < 2 || input->iImgChnl != output->iImgChnl) {
    MCNN_LOG("Output Image Size Err: %d %d \n", OH, OW);
    return MCNN_RESIZE_BAD;
  }
  if (H < 1 || W < 1 || !input->pfImgData || !output->pfImgData) return MCNN_RESIZE_BAD;
  // Only the value 1 aligns corners. For W = 5 and OW = 9 the step is then 4 / 8 = 0.5 and column
  // 8 hits source column 4 exactly; otherwise it is 5 / 9 and column 8 falls at about 4.44.
  const float a = iAlignCorners == 1 ? 1.0f : 0.0f;
  const float rx = (static_cast<float>(W) - a) / (static_cast<float>(OW) - a);
  const float ry = (static_cast<float>(H) - a) / (static_cast<float>(OH) - a);
  // Channels are shared out to the layer's team.
  McnnParallelFor(input->iImgChnl, [&](i32 c) {
    const float* s = input->pfImgData + static_cast<size_t>(c) * input->iImgPitch;
    float* d = output->pfImgData + static_cast<size_t>(c) * output->iImgPitch;
    for (i32 y = 0; y < OH; ++y) {
      const float fy = ry * static_cast<float>(y);
      i32 y0 = static_cast<i32>(fy);
      if (y0 > H - 1) y0 = H - 1;
      const float dy = fy - static_cast<float>(y0);
      // Past the last row the lower neighbour is the last row itself, so both weights fall on the
      // same pixel and the edge value is repeated.
      const i32 y1 = y0 + 1 < H - 1 ? y0 + 1 : H - 1;
      for (i32 x = 0; x < OW; ++x) {
        const float fx = rx * static_cast<float>(x);
        i32 x0 = static_cast<i32>(fx);
        if (x0 > W - 1) x0 = W - 1;
        const float dx = fx - static_cast<float>(x0);
        const i32 x1 = x0 + 1 < W - 1 ? x0 + 1 : W - 1;
        // The four weights sum to 1 up to rounding, so a flat area keeps its value.
        const float v = (1.0f - dy) * (1.0f - dx) * s[static_cast<size_t>(y0) * W + x0] +
                        (1.0f - dy) * dx * s[static_cast<size_t>(y0) * W + x1] +
                        dy * (1.0f - dx) * s[static_cast<size_t>(y1) * W + x0] +
                        dy * dx * s[static_cast<size_t>(y1) * W + x1];
        d[static_cast<size_t>(y) * OW + x] = v;
      }
    }
  });
  return MCNN_OK;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

// The reads must keep this order. One integer serves both factors, and the next gives only the
// length of the scale vector; its values are loaded by WeightsUpSample.
u32 ProtoUpSample(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnUpSampleParam* p = static_cast<McnnUpSampleParam*>(c->record);
  p->iUpScaleW = p->iUpScaleH = r->Int();
  p->stScaleData.iVectLenth = r->Int();
  // ParamBytesUpSample widens this length to unsigned, where a negative one would become an
  // enormous size.
  if (p->stScaleData.iVectLenth < 0) return MCNN_ERR_MODEL;
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  return MCNN_OK;
}

// Four bytes for each float of the scale vector, so 64 channels need 256 bytes. It must agree with
// what WeightsUpSample takes.
u64 ParamBytesUpSample(const McnnNet*, const McnnLayerUnit* u, u32, const SuperNetInpInf*) {
  const void* rec = u->pvdLayerParam;
  return 4u * static_cast<u64>(static_cast<const McnnUpSampleParam*>(rec)->stScaleData.iVectLenth);
}

u32 WeightsUpSample(McnnNet*, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32, const SuperNetInpInf*) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  McnnUpSampleParam* p = static_cast<McnnUpSampleParam*>(rec);
  i32 n = 0;
  // The room was sized from the proto's length, so a different count in the weights is refused
  // before anything is taken.
  if (!Count(w, &n) || n != p->stScaleData.iVectLenth) {
    MCNN_LOG("Error: The parameter length of upsample is not match between bin(%d) and proto(%d).\n", n,
             p->stScaleData.iVectLenth);
    return bad;
  }
  if (!pw->Take(w, n, &p->stScaleData.pfVectData)) return bad;
  return MCNN_OK;
}

u32 ProtoResizeBilinear(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnResizeBilinearParam* p = static_cast<McnnResizeBilinearParam*>(c->record);
  p->iAlignCorners = static_cast<i32>(r->Uint());
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  return MCNN_OK;
}

// Output row 0 is as wide as two source rows, so writing into the input's buffer would destroy
// pixels not yet read.
u32 PlanUpSample(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return MustOutPlace(u, "UpSample Do Not Support Feature-Map InPlace Err!\n", l);
}

// Several output rows can read the same source rows, which must therefore still hold their
// original values.
u32 PlanResizeBilinear(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return MustOutPlace(u, "Resize Bilinear Do Not Support Feature-Map InPlace Err!\n", l);
}

}  // namespace

const McnnLayerOps kMcnnLayerOpsUpSample = {
    sizeof(McnnUpSampleParam), "UpSample Layer Init Err: %x \n", "UpSampling Param Set Err: %d \n", ProtoUpSample,
    ParamBytesUpSample, WeightsUpSample, "mcPreExeUpSampleSet Err: %x \n", MCNN_PLACE_OUT,
    "UpSample layer should be outplace \n", BindImages<McnnUpSampleParam, false>, "mcSetUpSampleOutImg Err: %x \n",
    PlanUpSample};
// The null entries stand where the upsample row has its parameter size, its weight loader and two
// messages: this kind has no weights.
const McnnLayerOps kMcnnLayerOpsResizeBilinear = {
    sizeof(McnnResizeBilinearParam), "ResizeBilinear Layer Init Err: %x \n", "Resize Bilinear Param Set Err: %d \n",
    ProtoResizeBilinear, nullptr, nullptr, nullptr, MCNN_PLACE_OUT, "Resize Bilinear layer should be outplace \n",
    BindImages<McnnResizeBilinearParam, false>, nullptr, PlanResizeBilinear};
