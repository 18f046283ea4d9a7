// The walk of net creation over the layer rows: set-up from the proto words,
// weight loading and release, and what the kinds' set-ups and loaders share.
#include <cstring>

#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "platform/android_log.h"
#include "platform/mmem.h"

namespace {

// Reads one image quintuple into the next free reference.
bool Quint(McnnProtoReader* r, McnnClImg** next, i32* left) {
  if (*left < 1) return false;
  McnnClImg* m = *next;
  std::memset(m, 0, sizeof *m);
  m->iImgID = static_cast<u32>(r->Int());
  m->iKind = r->Int();
  m->iImgChnl = r->Int();
  m->iImgHgt = r->Int();
  m->iImgWth = r->Int();
  if (r->overrun || m->iImgChnl < 1 || m->iImgHgt < 1 || m->iImgWth < 1 || m->iImgChnl > 65536 || m->iImgHgt > 65536 ||
      m->iImgWth > 65536)
    return false;
  ++*next;
  --*left;
  return true;
}

constexpr i32 kMaxWindowWord = 4096;

// The device rows by code, 0x5500 onwards (null: no device layer).
const McnnClLayerOps* const kClRows[] = {
    &kMcnnClLayerOpsBN,         // MCNN_LAYER_BN
    &kMcnnClLayerOpsConv,       // MCNN_LAYER_CONV
    &kMcnnClLayerOpsDropOut,    // MCNN_LAYER_DROPOUT
    &kMcnnClLayerOpsEltwise,    // MCNN_LAYER_ELTWISE
    &kMcnnClLayerOpsFC,         // MCNN_LAYER_FC
    &kMcnnClLayerOpsLrn,        // MCNN_LAYER_LRN
    &kMcnnClLayerOpsPool,       // MCNN_LAYER_POOLING
    &kMcnnClLayerOpsRelu,       // MCNN_LAYER_RELU
    &kMcnnClLayerOpsSoftmax,    // MCNN_LAYER_SOFTMAX
    &kMcnnClLayerOpsDeconv,     // MCNN_LAYER_DECONV
    &kMcnnClLayerOpsInpImg,     // MCNN_LAYER_INPIMG
    &kMcnnClLayerOpsConcat,     // MCNN_LAYER_CONCAT
    &kMcnnClLayerOpsScale,      // MCNN_LAYER_SCALE
    nullptr,                    // MCNN_LAYER_ROIPOOL
    &kMcnnClLayerOpsSigmoid,    // MCNN_LAYER_SIGMOID
    nullptr,                    // MCNN_LAYER_GPU_0F
    &kMcnnClLayerOpsUpSample,   // MCNN_LAYER_UPSAMPLE
    &kMcnnClLayerOpsSlice,      // MCNN_LAYER_SLICE
    &kMcnnClLayerOpsNormalize,  // MCNN_LAYER_NORMALIZE
    &kMcnnClLayerOpsFlatten,    // MCNN_LAYER_FLATTEN
    &kMcnnClLayerOpsDetOut,     // MCNN_LAYER_DETOUT
    &kMcnnClLayerOpsReshape,    // MCNN_LAYER_RESHAPE
    &kMcnnClLayerOpsIntegral,   // MCNN_CL_LAYER_INTEGRAL
    &kMcnnClLayerOpsPriorBox,   // MCNN_LAYER_PRIORBOX
    &kMcnnClLayerOpsShuffle,    // MCNN_LAYER_SHUFFLE
    nullptr,                    // MCNN_LAYER_GPU_19
    &kMcnnClLayerOpsPermute,    // MCNN_LAYER_PERMUTE
    &kMcnnClLayerOpsResize,     // MCNN_LAYER_RESIZE_BILINEAR
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &kMcnnClLayerOpsInstanceNorm,  // MCNN_CL_LAYER_INSTANCE_NORM
    nullptr,
    nullptr,
    &kMcnnClLayerOpsMVN,  // MCNN_CL_LAYER_MVN
    nullptr,
    &kMcnnClLayerOpsConvElt,  // MCNN_CL_LAYER_CONV_ELT
    &kMcnnClLayerOpsDFT,      // MCNN_CL_LAYER_DFT
    &kMcnnClLayerOpsBlend,    // MCNN_CL_LAYER_BLEND
};
static_assert(sizeof kClRows / sizeof kClRows[0] == MCNN_CL_LAYER_LAST - MCNN_LAYER_FIRST + 1, "one row per code");

}  // namespace

bool McnnClSetupCtx::Ins(i32 n) {
  L->iInpNum = n;
  for (i32 k = 0; k < n; ++k)
    if (!Quint(r, nextIn, inLeft)) return false;
  return true;
}

bool McnnClSetupCtx::Outs(i32 n) {
  L->iOutNum = n;
  for (i32 k = 0; k < n; ++k)
    if (!Quint(r, nextOut, outLeft)) return false;
  return true;
}

const McnnClLayerOps* mcClLayerOps(i32 code) {
  const i64 slot = static_cast<i64>(code) - MCNN_LAYER_FIRST;
  if (slot < 0 || slot >= static_cast<i64>(sizeof kClRows / sizeof kClRows[0])) return nullptr;
  return kClRows[slot];
}

u32 mcClMaxRecordSize(void) {
  u32 most = sizeof(McnnClParamHead);
  for (const McnnClLayerOps* row : kClRows)
    if (row && row->recordSize > most) most = row->recordSize;
  return McnnClRecordRoom(most);
}

namespace mcnnclkit {

bool WindowWordsFit(std::initializer_list<i32> words) {
  for (const i32 v : words)
    if (v < -kMaxWindowWord || v > kMaxWindowWord) return false;
  return true;
}

const SuperNetInpInf* InputFor(const ST_MCNNNETCL* net, u32 num, i32 inputCount, const SuperNetInpInf* inputs) {
  const McnnClNetInfo* ni = net->pstNetInfo;
  for (i32 k = 0; k < inputCount && inputs; ++k) {
    char name[MCNN_NAME_LEN + 1] = {0};
    std::memcpy(name, inputs[k].acImgName, MCNN_NAME_LEN);
    if (mcGetImgIDByName_cl(name, ni->iNetInpImgNum, ni->pstInpMap) == num) return &inputs[k];
  }
  return nullptr;
}

bool ReadFloats(McnnWeightReader* w, i32 n, HostFloats* v) {
  if (n < 0 || static_cast<u64>(n) * 4 > w->len) return false;
  if (!v->assign(static_cast<size_t>(n), 0.0f)) return false;
  return w->Floats(n, v->data());
}

McnnClBiasRead ReadBias(McnnWeightReader* w, bool flag, i32 want, HostFloats* v, i32* count) {
  *count = 0;
  if (!flag) return kBiasRead;
  if (!w->I32(count) || *count != want) return kBiasBadCount;
  return ReadFloats(w, *count, v) ? kBiasRead : kBiasShort;
}

u32 UploadMat(const ST_CLINFO* cl, McnnClMat* m, i32 rows, i32 perRow, const HostFloats& host) {
  // An empty matrix (a layer whose groups leave no input channel) or values
  // that do not fill it make no image.
  if (rows < 1 || perRow < 4 || host.size() < static_cast<size_t>(rows) * static_cast<size_t>(perRow))
    return MCNN_CL_ERR_WEIGHTS;
  m->iMatHgt = rows;
  m->iMatWth = perRow;
  u32 st = mcClCreate2DImg(cl, rows, perRow, &m->img);
  if (st != 0) return st;
  const size_t origin[3] = {0, 0, 0}, region[3] = {static_cast<size_t>(perRow / 4), static_cast<size_t>(rows), 1};
  size_t pitch = 0;
  cl_int e = CL_SUCCESS;
  void* p = clEnqueueMapImage(cl->queue, m->img, CL_TRUE, CL_MAP_WRITE, origin, region, &pitch, nullptr, 0, nullptr,
                              nullptr, &e);
  if (e != CL_SUCCESS || !p) {
    MCNN_CL_LOG("WriteConvModelErr: %d \n", e);
    mcClReleaseMem(m->img);
    m->img = nullptr;
    return static_cast<u32>(e != CL_SUCCESS ? e : CL_INVALID_VALUE);
  }
  m->iRowPitch = static_cast<i32>(pitch);
  for (i32 y = 0; y < rows; ++y) {
    u8* row = static_cast<u8*>(p) + static_cast<size_t>(y) * pitch;
    if (cl->iUseHalf)
      mcFloat2HalfHost(reinterpret_cast<u16*>(row), &host[static_cast<size_t>(y) * perRow], perRow * 2);
    else
      std::memcpy(row, &host[static_cast<size_t>(y) * perRow], static_cast<size_t>(perRow) * 4);
  }
  clEnqueueUnmapMemObject(cl->queue, m->img, p, 0, nullptr, nullptr);
  clFinish(cl->queue);
  return 0;
}

}  // namespace mcnnclkit

u32 mcClLayerSetup(ST_MCNNNETCL* net, i32 code, McnnProtoReader* r, McnnClLayer* L, void* p, McnnClImg** nextIn,
                   i32* inLeft, McnnClImg** nextOut, i32* outLeft, i32 inputCount, const SuperNetInpInf* inputs) {
  const McnnClLayerOps* row = mcClLayerOps(code);
  if (!row) {
    // Layer kinds without device launchers here: the net is refused.
    MCNN_CL_LOG("Error, Don't have this type %x \n", code);
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  L->pvdParam = p;
  L->iType = static_cast<u32>(code);
  L->iFlag = 1;
  L->iInpNum = 1;
  L->iOutNum = 1;
  L->pstInp = *nextIn;
  L->pstOut = *nextOut;
  L->pfEntry = gMcnnClDispatch[code - MCNN_LAYER_FIRST];
  McnnClHead(p)->pstLayer = L;
  McnnClSetupCtx c{net, r, L, p, nextIn, inLeft, nextOut, outLeft, inputCount, inputs};
  const u32 st = row->setup(&c);
  if (st != 0) return st;
  return r->overrun ? static_cast<u32>(MCNN_CL_ERR_MODEL) : 0u;
}

u32 mcBNLayerSetup_cl(ST_MCNNNETCL* net, McnnProtoReader* r, McnnClLayer* layer, void* param, McnnClImg** nextIn,
                      i32* inLeft, McnnClImg** nextOut, i32* outLeft) {
  return mcClLayerSetup(net, MCNN_LAYER_BN, r, layer, param, nextIn, inLeft, nextOut, outLeft, 0, nullptr);
}

u32 mcConvLayerSetup_cl(ST_MCNNNETCL* net, McnnProtoReader* r, McnnClLayer* layer, void* param, McnnClImg** nextIn,
                        i32* inLeft, McnnClImg** nextOut, i32* outLeft) {
  return mcClLayerSetup(net, MCNN_LAYER_CONV, r, layer, param, nextIn, inLeft, nextOut, outLeft, 0, nullptr);
}

u32 mcClLayerWeights(ST_MCNNNETCL* net, McnnClLayer* L, McnnWeightReader* w, i32 inputCount,
                     const SuperNetInpInf* inputs) {
  const McnnClLayerOps* row = mcClLayerOps(static_cast<i32>(L->iType));
  return row && row->weights ? row->weights(net, L, w, inputCount, inputs) : 0u;
}

void mcClLayerRelease(McnnClLayer* L) {
  if (!L->pvdParam) return;
  const McnnClLayerOps* row = mcClLayerOps(static_cast<i32>(L->iType));
  if (row && row->release) row->release(L);
}
