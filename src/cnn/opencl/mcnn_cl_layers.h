// The launchers of the device back end and the layer entries that run them.
// Each kind's record lives in its own header (mcnn_cl_param_<kind>.h) and
// its set-up, weights, plan and size rule beside its entry (see
// mcnn_cl_layer_ops.h).
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_LAYERS_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_LAYERS_H

#include <initializer_list>

#include "cnn/core/mcnn_types.h"
#include "cnn/opencl/mcnn_cl.h"
#include "cnn/opencl/mcnn_cl_kernels.h"
#include "cnn/opencl/mcnn_cl_param_detout.h"

#define MCNN_CL_MAX_INPUTS 64

struct McnnClConvParam;
struct McnnClLrnParam;
struct McnnClPriorBoxParam;
struct McnnClInpImgParam;

// One kernel argument: its size and the address of its value.
struct McnnClArg {
  size_t size;
  const void* value;
};

// The launch protocol: takes the op at the cursor, creates the kernel of
// slot `kernel` and binds `args` the first time, enqueues over `global`
// rounded up to `local`, and applies the periodic flush when `flush`.
u32 mcClLaunch(McnnClNetInfo* net, McnnClKernel kernel, std::initializer_list<McnnClArg> args,
               const size_t global[3], const size_t local[3], bool flush);

// The same with the kernel taken from the program of slot `program`
// (kernels that have no program of their own).
u32 mcClLaunchIn(McnnClNetInfo* net, McnnClKernel program, McnnClKernel kernel, std::initializer_list<McnnClArg> args,
                 const size_t global[3], const size_t local[3], bool flush);

// The slot of a (group, slot) pair that a launcher's shape table gives.
inline McnnClKernel McnnClKernelAt(i32 group, i32 slot) {
  return static_cast<McnnClKernel>(group * MCNN_CL_GROUP_SLOTS + slot);
}

template <typename T>
inline McnnClArg McnnClA(const T& v) {
  return McnnClArg{sizeof(T), &v};
}

// True for an eltwise layer of two inputs with one channel count whose
// planes differ in both height and width: the per-channel product, valid
// when one input is C x 1 x 1 and the other has the output's shape.
bool mcClIsChlProd(const McnnClLayer& L);
// The index (0 or 1) of the gate of a valid per-channel product, else -1.
i32 mcClChlProdGate(const McnnClLayer& L);

// The layer entries (one per layer code) and the fused entries.
u32 mcBatchNormLayer_cl(void* p);
u32 mcConvLayer_cl(void* p);
u32 mcConvEltLayer_cl(void* p);
u32 mcDropOutLayer_cl(void* p);
u32 mcEltwiseLayer_cl(void* p);
u32 mcPoolLayer_cl(void* p);
u32 mcReluLayer_cl(void* p);
u32 mcDeConvLayer_cl(void* p);
u32 mcInpImgLayer_cl(void* p);
u32 mcConcatLayer_cl(void* p);
u32 mcScaleLayer_cl(void* p);
u32 mcSigmoidLayer_cl(void* p);
u32 mcSliceLayer_cl(void* p);
u32 mcInnerProductLayer_cl(void* p);
u32 mcSoftmaxLayer_cl(void* p);
u32 mcChnlShuffleLayer_cl(void* p);
u32 mcResizeBilinearLayer_cl(void* p);
u32 mcDFTLayer_cl(void* p);
u32 mcUpSampleLayer_cl(void* p);
u32 mcLrnLayer_cl(void* p);
u32 mcIntegralLayer_cl(void* p);
u32 mcNormalizeLayer_cl(void* p);
u32 mcInstanceNormLayer_cl(void* p);
u32 mcMVNLayer_cl(void* p);
u32 mcPriorBoxLayer_cl(void* p);
u32 mcDetectionOutputLayer_cl(void* p);
u32 mcFlattenLayer_cl(void* p);
u32 mcReshapeLayer_cl(void* p);
u32 mcPermuteLayer_cl(void* p);
u32 mcUnsupportedLayer_cl(void* p);
u32 mcConvReluLayer_cl(void* conv, void* relu);
// The fused-sum convolution of one layer: input plus addend (same shape as
// the output) through the weights and bias, activation `act` (-1 none),
// every group in one launch. The id word and the pad record are the layer's
// (the launcher borders the input from the record's pads). 0 or a code.
u32 mcGroupConvEltInter_cl(McnnClNetInfo* net, u32 idWord, const McnnClConvParam* conv, const McnnPad* pad, McnnClImg* in,
                           McnnClImg* add, const McnnClMat* knl, const McnnClVec* bias, McnnClImg* out, i32 act);
// One activation-fused convolution launch: 0x1100005 (logged) without a
// slope vector; the launchers take every group of a layer in one launch, so
// both channel offsets must be 0 (else 0x1101200). 0 or a launch code.
u32 mcConvBSRInter_cl(McnnClNetInfo* net, i32 inOffset, i32 outOffset, const McnnClConvParam* conv, McnnClImg* in,
                      const McnnClMat* knl, const McnnClVec* bias, const McnnClVec* slopes, McnnClImg* out, i32 act);
u32 mcDeConvReluLayer_cl(void* deconv, void* relu);
u32 mcEltwiseReluLayer_cl(void* elt, void* relu);

// Codes of the output conversion: a map without its image record, an empty
// shape or a bad op cursor of its launchers, a type other than 0 to 2 or an
// output that is not the interleaved view of the input.
enum McnnClDftStatus {
  MCNN_CL_ERR_DFT_MISSING = 0x1100322,
  MCNN_CL_ERR_DFT_SHAPE = 0x1100324,
  MCNN_CL_ERR_DFT_TYPE = 0x1100364
};

// Output conversion: the check (MCNN_CL_ERR_DFT_MISSING, _SHAPE, _TYPE),
// then the conversion of `in` into the byte buffer of `out` by type (one
// launch; `unused` is a layer word no launch reads).
u32 mcDFTParamCheck(const McnnClImg* in, i32 type, const McnnClImg* out);
u32 mcDFTInter_cl(McnnClNetInfo* ni, i32 unused, McnnClImg* in, i32 type, McnnClImg* out);
u32 mcFloatCHW2UcharHWC_KnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out);
// nvType 0: chroma pairs V, U; 1: U, V (the input conversion's meaning).
u32 mcFloatCHW2NVxx_KnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out, i32 nvType);
// Float image to the net's half image and back; one launch each over the
// texels of the half image (MCNN_CL_ERR_SIZE for a bad op cursor,
// MCNN_CL_ERR_DFT_MISSING for a record without its image). In a float net
// both are copies.
u32 mcFloat2HalfKnlExe(McnnClNetInfo* ni, const McnnClImg* src, const McnnClImg* dst);
u32 mcHalf2FloatKnlExe(McnnClNetInfo* ni, const McnnClImg* src, const McnnClImg* dst);

// Upsample: the check (MCNN_CL_ERR_UPSAMPLE_CHECK: a missing record or
// image, an empty shape or scale vector, an output that is not the input
// times the strides), then the launch, which runs strides 2 only
// (MCNN_CL_ERR_UPSAMPLE_STRIDE otherwise). Each value times its channel's
// scale (the one scale of a 1-value vector) fills the 2 x 2 block it covers.
enum McnnClUpStatus { MCNN_CL_ERR_UPSAMPLE_CHECK = 0x1100312, MCNN_CL_ERR_UPSAMPLE_STRIDE = 0x1100314 };
u32 qtxUpSampleParamCheck(const McnnClImg* in, i32 strideW, i32 strideH, const McnnClVec* scale, const McnnClImg* out);
u32 mcUpSampleLayerInter_cl(McnnClNetInfo* ni, McnnClImg* in, i32 strideW, i32 strideH, McnnClVec* scale,
                            McnnClImg* out);
// LRN: squares into the planned scratch image, then the across-channel or
// the within-channel (window 3, 5 or 7) normalisation, the CPU layer's
// arithmetic; the scratch image goes back to the pond on every path.
u32 mcLrnInter_cl(McnnClNetInfo* ni, McnnClImg* in, const McnnClLrnParam* lrn, McnnClImg* out);
// Integral: a vector of two values per input channel, the sum and the sum of
// squares of the values on the stride's grid (every value for a stride
// below 2); one launch.
u32 mcIntegralInter_cl(McnnClNetInfo* ni, i32 unused, McnnClImg* in, McnnClImg* out, i32 stride);

// Instance norm: per-channel mean and variance over the map, then
// (x - mean) / sqrt(var + eps) x scale + shift (three launches).
u32 mcInstanceNormInter_cl(McnnClNetInfo* ni, i32 unused, McnnClImg* in, McnnClVec* scale, McnnClVec* shift,
                           McnnClVec* mean, McnnClVec* var, McnnClImg* out, f32 eps);
// MVN: the same statistics (two steps over 4 x 4 block sums, in the image
// planned under `interId`, when both sides are at least 33), then
// (x - mean) / sqrt(var + eps). Only normalize_variance with per-channel
// statistics runs; other settings return MCNN_CL_ERR_UNSUPPORTED.
u32 mcMVNInter_cl(McnnClNetInfo* ni, i32 unused, McnnClImg* in, u32 interId, McnnClVec* mean, McnnClVec* var,
                  i32 normVariance, i32 acrossChannel, McnnClImg* out, f32 eps);
// Normalize: x / sqrt(sum over channels of x^2 + eps) x scale[c]; only across
// channels (MCNN_CL_ERR_NORMALIZE_TYPE otherwise).
enum McnnClNormStatus { MCNN_CL_ERR_NORMALIZE_TYPE = 0x1100334 };
u32 mcNormalizeInter_cl(McnnClNetInfo* ni, i32 unused, i32 acrossChannel, i32 acrossSpatial, McnnClImg* in,
                        McnnClVec* scale, McnnClImg* out, f32 eps);

// Prior box: the boxes of every position of `feature` (image sizes and steps
// of -123 taken from `image` and kept), one launch.
u32 mcPriorBoxInter_cl(McnnClNetInfo* ni, i32 unused, McnnClImg* feature, const McnnClImg* image, McnnClPriorBoxParam* prior,
                       McnnClImg* out);

// Host detection output: decoding, per-class candidates above the
// confidence threshold sorted by score, greedy suppression of the first
// top_k, then the best keep_top_k of all classes as rows (label, score,
// xmin, ymin, xmax, ymax). MCNN_CL_ERR_DET_RECORD for a missing record,
// MCNN_CL_ERR_DET_DATA for missing data, thresholds outside (0, 1), arrays
// smaller than the records imply or a failed allocation.
enum McnnClDetStatus { MCNN_CL_ERR_DET_RECORD = 834, MCNN_CL_ERR_DET_DATA = 835 };
u32 mcDetectionOutput_c(const McnnClDetData* conf, const McnnClDetData* loc, const McnnClDetData* priors,
                        const McnnClDetParam* param, McnnClDetData* out);
// Descending by score; boxes (4 values), labels and scores move together.
void mcQuickSortBBoxes(float* boxes, i32* labels, float* scores, i32 lo, i32 hi);

// Convolution kernel slot of a shape (kernel, stride, dilation), depthwise
// and fused forms; false when no launcher exists.
bool mcClConvSlot(i32 kh, i32 kw, i32 sh, i32 sw, i32 dh, i32 dw, bool depthwise, bool fused, bool eltSum,
                  i32* group, i32* slot);
bool mcClDeconvSlot(i32 kh, i32 kw, i32 sh, i32 sw, bool depthwise, bool fused, i32* group, i32* slot);
bool mcClPoolSlot(i32 kh, i32 kw, i32 sh, i32 sw, i32 method, i32* group, i32* slot);

// Layer dispatch table (slot = code - 0x5500).
extern McnnClLayerEntry gMcnnClDispatch[MCNN_CL_GROUPS];

// Pre-execution of one layer before its entry runs: the net record into its
// parameter record, its outputs bound to pond images on the first forward,
// the caller's entry for an input layer, and the output's actual size (the
// run-time fields of its record) worked out from its inputs' actual sizes by
// the layer's rule. 0, 0x1101006 for a code outside the device layers,
// 0x1101007 for an input layer no entry feeds, 0x1101009 for an actual size
// beyond the planned one or a form the rule refuses, or a binding's code.
u32 mcPreExeLayer_cl(i32 inputCount, const SuperNetImg* inputs, McnnClNetInfo* net, McnnClLayer* layer);
// The per-type steps of the batch-norm layer (the output keeps the input's
// size) and of the convolution layers (padded extent over the window, by the
// stride; the planned size for a full-depth layer). 0 or 0x1101009.
u32 mcPreExeBNSet_cl(McnnClNetInfo* net, McnnClLayer* layer);
u32 mcPreExeConvSet_cl(McnnClNetInfo* net, McnnClLayer* layer);
void mcClFillDispatch(void);

// Setup and weight loading of one layer (proto walk of net creation).
u32 mcClLayerSetup(ST_MCNNNETCL* net, i32 code, McnnProtoReader* r, McnnClLayer* layer, void* param,
                   McnnClImg** nextIn, i32* inLeft, McnnClImg** nextOut, i32* outLeft, i32 inputCount,
                   const SuperNetInpInf* inputs);
u32 mcClLayerWeights(ST_MCNNNETCL* net, McnnClLayer* layer, McnnWeightReader* w, i32 inputCount,
                     const SuperNetInpInf* inputs);
void mcClLayerRelease(McnnClLayer* layer);
// The set-ups of the batch-norm and convolution layers (the generic set-up
// with the type fixed): 0 or a code.
u32 mcBNLayerSetup_cl(ST_MCNNNETCL* net, McnnProtoReader* r, McnnClLayer* layer, void* param,
                      McnnClImg** nextIn, i32* inLeft, McnnClImg** nextOut, i32* outLeft);
u32 mcConvLayerSetup_cl(ST_MCNNNETCL* net, McnnProtoReader* r, McnnClLayer* layer, void* param,
                        McnnClImg** nextIn, i32* inLeft, McnnClImg** nextOut, i32* outLeft);
// Weight loading of the batch-norm, convolution, fused-sum convolution,
// deconvolution (with the proto's version word) and inner-product layers
// from the blob at `w`: 0 or a code; *bytes (optional) receives the bytes
// taken from the blob.
u32 mcBNLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, u64* bytes);
u32 mcConvLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, u64* bytes);
u32 mcConvEltLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, u64* bytes);
u32 mcDeConvLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, i32 version,
                                      u64* bytes);
u32 mcFCLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, u64* bytes);

// Host conversion of an 8-bit caller image (pixel-format code `fmt`) into
// planar floats, `planeStride` floats apart, rows of `width` values. Returns
// the number of planes written, or -1 for a code that converts nothing.
i32 mcPixelU8ToFloatCHW(const u8* src, i32 width, i32 height, i32 rowBytes, u32 fmt, float* dst, i32 planeStride,
                        i32 maxPlanes);

// Resize bilinear, mask blend, fused eltwise sum and activation, subsample.
enum McnnClResizeStatus {
  MCNN_CL_ERR_ELT_OP = 0x1100104,       // eltwise operation other than product, sum, max
  MCNN_CL_ERR_RESIZE_FAIL = 0x1100262,  // resize: a record without its image, or a failed launch
  MCNN_CL_ERR_RESIZE_PARAM = 0x1100264  // resize: missing record, align ratio above 2, bad align flag
};
// Program text of the kernels of mcnn_cl_blend.cpp.
extern const char kMcnnClBlendSources[];
// 1 when kind, channels, height, width, pitch and plane size are all equal.
i32 mcImgSameShape(const McnnClImg* a, const McnnClImg* b);
// Every fourth value of every fourth row of each channel (one launch over
// the output's texels; -30 when its kernel cannot be made).
u32 mcPooling1x1s4KnlExe(McnnClNetInfo* ni, i32 unused, const McnnClImg* in, const McnnClImg* out);
// inputs[0] + inputs[1], negative sums times the channel's slope, at most 6
// for activation type 3 (else the largest float); -30 when its kernel
// cannot be made, MCNN_CL_ERR_UNSUPPORTED without a slope per channel.
u32 mcEltReluImgSumKnlExe(McnnClNetInfo* ni, i32 unused, const McnnClImg* inputs, i32 count, const McnnClVec* slope,
                          i32 actType, const McnnClImg* out);
// out = ori + mask x (sty - ori) per position and channel; ori and sty of the
// output's shape, a one-channel mask of its size (MCNN_CL_ERR_UNSUPPORTED
// otherwise).
u32 mcBlendKnlExe(McnnClNetInfo* ni, i32 unused, const McnnClImg* ori, const McnnClImg* sty, const McnnClImg* mask,
                  const McnnClImg* out);
// MCNN_CL_ERR_RESIZE_FAIL when either record or its image is missing.
u32 qtxResizeBilinearParamCheck(const McnnClImg* in, const McnnClImg* out);
// Exact halves and quarters (align 0) subsample; anything else interpolates
// at (x horRatio, y verRatio). Align 1 takes (n - 1) / (m - 1) ratios up to 2.
u32 mcResizeBilinearLayerInter_cl(McnnClNetInfo* ni, i32 align, const McnnClImg* in, const McnnClImg* out);
u32 mcResizeBilinearUpExe(McnnClNetInfo* ni, const McnnClImg* in, const McnnClImg* out, f32 horRatio, f32 verRatio);
// Blend of the first three inputs (source, stylised, mask).
u32 mcBlendInter_cl(McnnClNetInfo* ni, i32 unused, const McnnClImg* inputs, i32 count, const McnnClImg* out);
u32 mcBlendLayer_cl(void* p);
// The eltwise layer fused with its activation: the plain sum of two maps
// only (MCNN_CL_ERR_UNSUPPORTED for product, maximum and coefficient sums,
// MCNN_CL_ERR_ELT_OP for an unknown operation).
u32 mcEltwiseReluInter_cl(McnnClNetInfo* ni, i32 unused0, i32 unused1, i32 op, const McnnClImg* inputs, i32 count,
                          const float* coef, const McnnClVec* slope, i32 actType, const McnnClImg* out);

// Net input upload.
enum McnnClInputStatus {
  MCNN_CL_ERR_INPUT_SIZE = 0x1100244,          // sizes or format the upload cannot take
  MCNN_CL_ERR_RESIZE_U8_NULL = 0x1100262,      // resize: null source or destination
  MCNN_CL_ERR_RESIZE_U8_SMALL = 0x1100263,     // resize: source below 2 x 2, empty destination
  MCNN_CL_ERR_RESIZE_U8_CHANNELS = 0x1100264,  // resize: channels other than 1, 3, 4
  MCNN_CL_ERR_NV_CURSOR = 0x1100324,           // two-plane conversion: bad op cursor
  MCNN_CL_ERR_INPUT_MALLOC = 0x1101131,        // a host staging buffer could not be made
  MCNN_CL_ERR_MEANNORM_VEC = 0x1101143,        // a flagged mean or norm vector is missing
  MCNN_CL_ERR_MEANNORM_FLAGS = 0x1101144       // neither flag is 1
};
// Program text of the two-plane conversion.
extern const char kMcnnClInputSources[];
// Interleaved 8-bit bilinear resize, tightly packed rows, 1, 3 or 4
// channels: centre mapping truncated toward zero, weights in 1/2048, a
// horizontal pass in 1/128 and the vertical pass with its rounding shifts
// (MCNN_CL_ERR_RESIZE_U8_*, MCNN_CL_ERR_INPUT_MALLOC).
u32 mcResizeBilinearU8_cl(const u8* src, i32 channels, i32 srcW, i32 srcH, u8* dst, i32 dstW, i32 dstH);
// Mean / norm of `in` into `out`: has-mean 1 alone subtracts, has-norm 1
// alone multiplies, both do (x - mean) x norm; MCNN_CL_ERR_MEANNORM_VEC for
// a missing vector, MCNN_CL_ERR_MEANNORM_FLAGS for any other pair.
u32 mcSubMeanNormKnlExe(McnnClNetInfo* ni, i32 hasMean, i32 hasNorm, const McnnClVec* mean, const McnnClVec* norm,
                        const McnnClImg* in, const McnnClImg* out);
u32 mcSubMeanKnlExe(McnnClNetInfo* ni, const McnnClImg* in, const McnnClVec* mean, const McnnClImg* out);
u32 mcNormKnlExe(McnnClNetInfo* ni, const McnnClImg* in, const McnnClVec* norm, const McnnClImg* out);
u32 mcSubMeanAndNormKnlExe(McnnClNetInfo* ni, const McnnClImg* in, const McnnClVec* mean, const McnnClVec* norm,
                           const McnnClImg* out);
// Two-plane bytes `nv` (luma, then chroma pairs; nvType 0 V first, 1 U
// first) to R, G, B planes of `out`, with the flagged mean and norm.
u32 mcNVxx_to_R_G_B_KnlExe(McnnClNetInfo* ni, i32 nvType, const McnnClVec* mean, const McnnClVec* norm, i32 hasMean,
                           i32 hasNorm, const McnnClImg* nv, McnnClImg* out);
// One net input into the input layer's output map: 8-bit interleaved
// (resized when the caller's size differs), 8-bit or float planar, or
// two-plane 4:2:0 (pixel formats 32 and 64, the net's own size, even sides,
// 3 channels); then the mean / norm through the planned `interId` image.
u32 mcInpImgInter_cl(McnnClNetInfo* ni, i32 srcChnl, i32 width, i32 height, const void* samples, u32 pixFmt,
                     i32 elemType, const McnnClInpImgParam* meanNorm, u32 interId, McnnClImg* out);

#endif
