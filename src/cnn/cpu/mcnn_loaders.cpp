// Proto and weight loaders of the CPU layers: the steps every kind shares
// and the table of the kinds' rows (each row lives beside its layer).
#include "cnn/cpu/mcnn_loaders.h"

#include <algorithm>
#include <initializer_list>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_input.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_layer_params.h"

namespace {

// Feature maps the engine will plan: 1 to 3 dimensions, every size at least
// 1, and planes that fit its 32-bit byte counts with room to spare.
constexpr i64 kMaxFloats = i64{1} << 28;

bool Plausible(const McnnImage& m) {
  if (m.iImgDim < 1 || m.iImgDim > 3) return false;
  if (m.iImgChnl < 1 || m.iImgHgt < 1 || m.iImgWth < 1) return false;
  const i64 C = m.iImgChnl, H = m.iImgHgt, W = m.iImgWth;
  if (H > kMaxFloats || W > kMaxFloats || C > kMaxFloats) return false;
  // Each partial product stays below 2^56 before the next factor is taken.
  if (C * H > kMaxFloats || H * W > kMaxFloats) return false;
  return C * H * ((W + 3) & ~i64{3}) <= kMaxFloats && C * ((H * W + 3) & ~i64{3}) <= kMaxFloats;
}

constexpr i32 kMaxWindow = 1 << 16;

bool Quint(McnnProtoReader* r, McnnImage* m) {
  m->iImgID = r->Uint();
  m->iImgDim = r->Int();
  m->iImgChnl = r->Int();
  m->iImgHgt = r->Int();
  m->iImgWth = r->Int();
  m->iImgPitch = 0;
  m->pfImgData = nullptr;
  return !r->overrun && Plausible(*m);
}

// The rows by code, 0x5500 onwards.
const McnnLayerOps* const kRows[] = {
    &kMcnnLayerOpsBN,       &kMcnnLayerOpsConv,     &kMcnnLayerOpsDropOut,    &kMcnnLayerOpsEltwise,
    &kMcnnLayerOpsFC,       &kMcnnLayerOpsLrn,      &kMcnnLayerOpsPool,       &kMcnnLayerOpsRelu,
    &kMcnnLayerOpsSoftmax,  &kMcnnLayerOpsDeconv,   &kMcnnLayerOpsInpImg,     &kMcnnLayerOpsConcat,
    &kMcnnLayerOpsScale,    &kMcnnLayerOpsRoiPool,  &kMcnnLayerOpsSigmoid,    nullptr,
    &kMcnnLayerOpsUpSample, &kMcnnLayerOpsSlice,    &kMcnnLayerOpsNormalize,  &kMcnnLayerOpsFlatten,
    &kMcnnLayerOpsDetOut,   &kMcnnLayerOpsReshape,  nullptr,                  &kMcnnLayerOpsPriorBox,
    &kMcnnLayerOpsShuffle,  nullptr,                &kMcnnLayerOpsPermute,    &kMcnnLayerOpsResizeBilinear,
    &kMcnnLayerOpsProposal,
};

}  // namespace

namespace mcnnkit {

bool WindowFits(std::initializer_list<i32> sizes, const McnnPad& pad, i32 kh, i32 kw, const McnnImage& in) {
  for (const i32 v : sizes)
    if (v < -kMaxWindow || v > kMaxWindow) return false;
  for (const i32 v : {pad.iPadTop, pad.iPadBottom, pad.iPadLeft, pad.iPadRight})
    if (v < -kMaxWindow || v > kMaxWindow) return false;
  const i64 plane = static_cast<i64>(kh) * kw;
  return (plane < 0 ? -plane : plane) * in.iImgChnl <= kMaxFloats;
}

u32 AddInput(McnnProtoCtx* c) {
  if (c->inLeft < 1) return MCNN_ERR_MODEL;
  if (!Quint(c->r, c->nextIn)) return MCNN_ERR_MODEL;
  if (c->unit->stInpTensor.iTensLen == 0) c->unit->stInpTensor.pstTensData = c->nextIn;
  ++c->unit->stInpTensor.iTensLen;
  ++c->nextIn;
  --c->inLeft;
  return MCNN_OK;
}

u32 AddOutput(McnnProtoCtx* c) {
  if (c->outLeft < 1) return MCNN_ERR_MODEL;
  if (!Quint(c->r, c->nextOut)) return MCNN_ERR_MODEL;
  if (c->unit->stOutTensor.iTensLen == 0) c->unit->stOutTensor.pstTensData = c->nextOut;
  ++c->unit->stOutTensor.iTensLen;
  ++c->nextOut;
  --c->outLeft;
  return MCNN_OK;
}

u32 AddInputs(McnnProtoCtx* c, i32 n, i32 least) {
  if (n < least || n > c->inLeft) return MCNN_ERR_MODEL;
  for (i32 k = 0; k < n; ++k)
    if (AddInput(c) != MCNN_OK) return MCNN_ERR_MODEL;
  return MCNN_OK;
}

const SuperNetInpInf* InputEntry(const McnnNet* net, const McnnLayerUnit* u, u32 count, const SuperNetInpInf* inputs) {
  for (u32 k = 0; k < count; ++k) {
    const u32 id = mcGetImgIDByName(inputs[k].acImgName, net->iNetInpImgNum, net->pstNetInputImgIDMapTable);
    if (id != 0xFFFFFFFFu && id == McnnImgId(Out(u).iImgID)) return &inputs[k];
  }
  return nullptr;
}

void ConvMatrix(const McnnConvParam* p, const McnnImage& in, const McnnImage& out, i64* rows, i64* cols) {
  const i64 G = p->iGroupNum;
  if (p->iFullConv == 1) {
    *rows = out.iImgDim == 1 ? out.iImgWth : out.iImgChnl;
    *cols = G != 0 ? static_cast<i64>(p->iKnlSize_h) * p->iKnlSize_w * in.iImgChnl / G : 0;
  } else {
    *rows = G != 0 ? out.iImgChnl / G : 0;
    *cols = static_cast<i64>(p->iKnlSize_h) * p->iKnlSize_w * in.iImgChnl;
  }
}

bool FloatFlag(McnnWeightReader* w, bool logSum, u32* st) {
  u32 flag;
  if (!w->U32(&flag)) {
    *st = MCNN_ERR_WEIGHT_LENGTH;
    return false;
  }
  *st = MCNN_OK;
  if (flag == MCNN_WEIGHT_FLAG_FLOAT) return true;
  if (flag == MCNN_WEIGHT_FLAG_HALF) {
    MCNN_LOG("half-precision weight data \n");
  } else {
    if (logSum)
      MCNN_LOG("iflag: %d ", static_cast<i32>((flag & 0xFF) + ((flag >> 8) & 0xFF) + ((flag >> 16) & 0xFF) + (flag >> 24)));
    MCNN_LOG("quantized weight data \n");
  }
  return false;
}

}  // namespace mcnnkit

const McnnLayerOps* mcLayerOps(i32 code) {
  const i64 slot = static_cast<i64>(code) - MCNN_LAYER_FIRST;
  if (slot < 0 || slot >= static_cast<i64>(sizeof kRows / sizeof kRows[0])) return nullptr;
  return kRows[slot];
}

u32 mcLayerRecordSize(i32 code) {
  const McnnLayerOps* ops = mcLayerOps(code);
  return ops ? ops->recordSize : 0;
}

u64 mcLayerParamBytes(const McnnNet* net, const McnnLayerUnit* u, u32 inputCount, const SuperNetInpInf* inputs) {
  const McnnLayerOps* ops = mcLayerOps(static_cast<i32>(u->iLayerType));
  return ops && ops->paramBytes ? ops->paramBytes(net, u, inputCount, inputs) : 32u;
}

u32 mcLoadLayerProto(i32 code, McnnProtoCtx* c, u64* paramBytes) {
  const McnnLayerOps* ops = mcLayerOps(code);
  if (!ops) return MCNN_ERR_MODEL;
  McnnLayerUnit* u = c->unit;
  u->iLayerType = static_cast<u32>(code);
  u->pvdLayerParam = c->record;
  u->pfnLayerExe = mcLayerExeTable[code - MCNN_LAYER_FIRST];
  u->iOutPlace = 1;
  const u32 st = ops->proto(c);
  if (st != MCNN_OK) return st;
  if (c->r->overrun) return MCNN_ERR_MODEL;
  *paramBytes = mcLayerParamBytes(c->net, u, c->inputCount, c->inputs);
  return MCNN_OK;
}

u32 mcLoadLayerWeights(McnnNet* net, McnnLayerUnit* u, McnnWeightReader* w, McnnParamWriter* pw, u32 inputCount,
                       const SuperNetInpInf* inputs) {
  const McnnLayerOps* ops = mcLayerOps(static_cast<i32>(u->iLayerType));
  return ops && ops->weights ? ops->weights(net, u, w, pw, inputCount, inputs) : MCNN_OK;
}

const char* mcLayerInitErrText(i32 code) {
  const McnnLayerOps* ops = mcLayerOps(code);
  return ops ? ops->initErrText : "%x \n";
}

const char* mcLayerParamErrText(i32 code) {
  const McnnLayerOps* ops = mcLayerOps(code);
  return ops ? ops->paramErrText : "%x \n";
}
