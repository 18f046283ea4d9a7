// One row of operations per CPU layer kind, defined beside the kind's layer
// (`kMcnnLayerOps<Kind>` in cpu/mcnn_<kind>.cpp): the size of its record, its
// two load messages, and how it reads its proto fields, sizes its room in the
// parameter block and reads its weights. The builder's steps look the row up
// by code instead of switching over every kind.
#ifndef VORLUNE_CNN_CPU_MCNN_LAYER_OPS_H
#define VORLUNE_CNN_CPU_MCNN_LAYER_OPS_H

#include <initializer_list>

#include "cnn/cpu/mcnn_param_conv.h"
#include "cnn/cpu/mcnn_param_deconv.h"
#include "cnn/cpu/mcnn_param_detout.h"
#include "cnn/cpu/mcnn_loaders.h"

// Where a layer's output may live: its own buffer (out of place), its
// input's (in place), in place but either for framework 187, or the ReLU's
// rule (in place for 17 and 170, either for 187, any other framework
// refused).
enum McnnPlaceRule { MCNN_PLACE_OUT, MCNN_PLACE_IN, MCNN_PLACE_IN_OR_EITHER_187, MCNN_PLACE_RELU };

struct McnnPlanList;

struct McnnLayerOps {
  u32 recordSize;
  const char* initErrText;   // the proto loader failed (with the layer's position)
  const char* paramErrText;  // the weight loader failed
  // Reads the kind's proto section into the unit and its record: 0 or a
  // code. The common part (type, entry, placement default) is done first.
  u32 (*proto)(McnnProtoCtx* ctx);
  // Bytes its weight arrays take in the parameter block; null: 32.
  u64 (*paramBytes)(const McnnNet* net, const McnnLayerUnit* unit, u32 inputCount, const SuperNetInpInf* inputs);
  // Reads its weight record into its room; null: the kind reads nothing.
  u32 (*weights)(McnnNet* net, McnnLayerUnit* unit, McnnWeightReader* w, McnnParamWriter* pw, u32 inputCount,
                 const SuperNetInpInf* inputs);
  // Forward set-up: the step's message (null: none), the placement rule
  // with the message of a wrong placement (null: the out-of-place one),
  // and the refresh of the layer record from the unit's images before each
  // run: 0 or a code.
  const char* setupText;
  McnnPlaceRule placeRule;
  const char* placeText;
  u32 (*bind)(McnnNet* net, McnnLayerUnit* unit, i32 threads, i32 inputCount, const SuperNetImg* inputs);
  // Pond plan: the step's message (null: none) and the check of the kind's
  // shapes and placement that gives its outputs nodes (mcnn_pond.h).
  const char* planText;
  u32 (*plan)(const McnnNet* net, McnnLayerUnit* unit, McnnPlanList* list);
};

// The row of a CPU layer code, or null for any other code.
const McnnLayerOps* mcLayerOps(i32 code);

extern const McnnLayerOps kMcnnLayerOpsBN, kMcnnLayerOpsConv, kMcnnLayerOpsDropOut, kMcnnLayerOpsEltwise,
    kMcnnLayerOpsFC, kMcnnLayerOpsLrn, kMcnnLayerOpsPool, kMcnnLayerOpsRelu, kMcnnLayerOpsSoftmax,
    kMcnnLayerOpsDeconv, kMcnnLayerOpsInpImg, kMcnnLayerOpsConcat, kMcnnLayerOpsScale, kMcnnLayerOpsRoiPool,
    kMcnnLayerOpsSigmoid, kMcnnLayerOpsUpSample, kMcnnLayerOpsSlice, kMcnnLayerOpsNormalize, kMcnnLayerOpsFlatten,
    kMcnnLayerOpsDetOut, kMcnnLayerOpsReshape, kMcnnLayerOpsPriorBox, kMcnnLayerOpsShuffle, kMcnnLayerOpsPermute,
    kMcnnLayerOpsResizeBilinear, kMcnnLayerOpsProposal;

#define MCNN_TRY(x)                 \
  do {                              \
    const u32 st_ = (x);            \
    if (st_ != MCNN_OK) return st_; \
  } while (0)

// What the kinds' loaders share.
namespace mcnnkit {

// Window parameters of a layer (kernel sizes, strides, dilations, margins):
// each within +-65536 and a kernel plane times the input's channels within
// the feature-map bound, so that the size rules and weight counts built on
// them stay far from 64-bit overflow. Whether the values make a valid layer
// is decided by those rules.
bool WindowFits(std::initializer_list<i32> sizes, const McnnPad& pad, i32 kh, i32 kw, const McnnImage& in);
// The next input / output quintuple into the unit's records (refused when
// none remain or the shape is not one the engine plans).
u32 AddInput(McnnProtoCtx* c);
u32 AddOutput(McnnProtoCtx* c);
// n input quintuples; n must be at least `least` and no more than the
// records that remain.
u32 AddInputs(McnnProtoCtx* c, i32 n, i32 least);

inline const McnnImage& In(const McnnLayerUnit* u, i32 k = 0) { return u->stInpTensor.pstTensData[k]; }
inline const McnnImage& Out(const McnnLayerUnit* u, i32 k = 0) { return u->stOutTensor.pstTensData[k]; }
inline bool IdsDiffer(const McnnLayerUnit* u) { return ((Out(u).iImgID ^ In(u).iImgID) & MCNN_ID_MASK) != 0; }
inline i64 Chw(const McnnImage& m) { return static_cast<i64>(m.iImgChnl) * m.iImgHgt * m.iImgWth; }
inline i32 ChOrW(const McnnImage& m) { return m.iImgDim == 1 ? m.iImgWth : m.iImgChnl; }
inline McnnBlobRef Ref(const McnnImage& m) { return McnnBlobRef{m.iImgHgt, m.iImgWth, m.pfImgData}; }

// The refresh of the records whose layer reads one image and writes one:
// stInpImg and stOutImg from the unit's first images, and (kThreads) the
// thread count.
template <typename P, bool kThreads>
u32 BindImages(McnnNet*, McnnLayerUnit* u, i32 threads, i32, const SuperNetImg*) {
  P* p = static_cast<P*>(u->pvdLayerParam);
  p->stOutImg = Out(u);
  p->stInpImg = In(u);
  if constexpr (kThreads) p->iThreadNum = threads;
  return MCNN_OK;
}

// The window words the convolution and deconvolution sections open with:
// kernel, stride and dilation (height, width), bias flag, groups, and the
// four margins (top, bottom, left, right).
template <typename P>
void ReadWindowWords(McnnProtoReader* r, P* p) {
  p->iKnlSize_h = r->Int();
  p->iKnlSize_w = r->Int();
  p->iStride_h = r->Int();
  p->iStride_w = r->Int();
  p->iDilation_h = r->Int();
  p->iDilation_w = r->Int();
  p->iBiasTerm = r->Int();
  p->iGroupNum = r->Int();
  p->stPad.iPadTop = r->Int();
  p->stPad.iPadBottom = r->Int();
  p->stPad.iPadLeft = r->Int();
  p->stPad.iPadRight = r->Int();
}

// The input entry of the descriptor that names the input layer's output.
const SuperNetInpInf* InputEntry(const McnnNet* net, const McnnLayerUnit* u, u32 count, const SuperNetInpInf* inputs);
inline i64 MeanNormCount(const McnnImage& o, i32 shape) {
  return shape == 0 ? o.iImgChnl : shape == 1 ? static_cast<i64>(o.iImgHgt) * o.iImgWth : Chw(o);
}
// Kernel matrix of a convolution record as the weight loader shapes it.
void ConvMatrix(const McnnConvParam* p, const McnnImage& in, const McnnImage& out, i64* rows, i64* cols);
inline i64 ConvBiasCount(const McnnConvParam* p, const McnnImage& out) {
  return p->iFullConv == 1 && out.iImgDim == 1 ? out.iImgWth : out.iImgChnl;
}
inline i64 DeconvCols(const McnnDeConvParam* p, const McnnImage& in) {
  return p->iGroupNum != 0 ? static_cast<i64>(p->iKnlSize_w) * in.iImgChnl * p->iKnlSize_h / p->iGroupNum : 0;
}
// The flag word of Conv, Deconv and FC records: true when floats follow.
// The other two forms are reported and leave the matrix empty; *st is the
// code for a record too short to hold the flag.
bool FloatFlag(McnnWeightReader* w, bool logSum, u32* st);
inline bool Count(McnnWeightReader* w, i32* n) { return w->I32(n); }

}  // namespace mcnnkit

#endif
