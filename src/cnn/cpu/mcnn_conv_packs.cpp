// Weights packed once per built net for the lanes form; the calling thread's
// armed pack.
#include "cnn/cpu/mcnn_conv_packs.h"

#include <atomic>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/core/mcnn_blob.h"
#include "cnn/cpu/mcnn_conv_lanes.h"
#include "cnn/cpu/mcnn_param_conv.h"
#include "common/simd_switch.h"

namespace mcnn_lanes {

namespace {
struct Armed {
  const float* kernel;
  i32 Co, C, taps;
  const float* packed;
};
thread_local Armed t_armed{};
std::atomic<u64> g_prepackedCalls{0};
}  // namespace

void Arm(const float* kernel, i32 Co, i32 C, i32 taps, const float* packed) {
  t_armed = packed ? Armed{kernel, Co, C, taps, packed} : Armed{};
}

const float* Prepacked(const float* kernel, i32 Co, i32 C, i32 taps) {
  const Armed& a = t_armed;
  if (!a.packed || a.kernel != kernel || a.Co != Co || a.C != C || a.taps != taps) return nullptr;
  g_prepackedCalls.fetch_add(1, std::memory_order_relaxed);
  return a.packed;
}

u64 PrepackedCalls() { return g_prepackedCalls.load(std::memory_order_relaxed); }

}  // namespace mcnn_lanes

namespace {

// The block: one McnnLanePack per unit, then the packed weights, each
// layer's starting on a 64-byte boundary of the block.
struct PackBlock {
  i32 units;
  McnnLanePack* packs;
};

constexpr u64 kAlignFloats = 16;

u64 RoundUp(u64 n) { return (n + kAlignFloats - 1) / kAlignFloats * kAlignFloats; }

// Whether the direct kernels run this convolution in the lanes form (when
// the vector form is on): the engine choice of the convolution core and the
// direct table, with the form's own channel limit. Grouped layers pack per
// call.
bool LanesRun(const McnnLayerUnit* u, i32* Co, i32* C, i32* taps) {
  if (u->iLayerType != MCNN_LAYER_CONV || !u->pvdLayerParam) return false;
  if (u->stInpTensor.iTensLen < 1 || u->stOutTensor.iTensLen < 1) return false;
  const McnnConvParam* p = static_cast<const McnnConvParam*>(u->pvdLayerParam);
  if (p->iFullConv == 1 || p->iGroupNum != 1 || !p->stKnlMat_mcnn.pfMatData) return false;
  const i32 k = p->iKnlSize_h, s = p->iStride_h;
  if (p->iKnlSize_w != k || p->iStride_w != s || p->iDilation_h != 1 || p->iDilation_w != 1) return false;
  if ((k != 1 && k != 3) || (s != 1 && s != 2)) return false;
  const i32 co = u->stOutTensor.pstTensData[0].iImgChnl, c = u->stInpTensor.pstTensData[0].iImgChnl;
  if (co < mcnn_lanes::kMinChannels || c < 1) return false;
  if (p->stKnlMat_mcnn.iMatHgt != co || p->stKnlMat_mcnn.iMatWth != k * k * c) return false;
  *Co = co;
  *C = c;
  *taps = k * k;
  return true;
}

}  // namespace

u32 mcCreateLanePacks(McnnNet* net) {
  if (!net || net->iLayerNum < 1 || !net->pstLayerUnitHead) return MCNN_OK;
  if (VlSimd_Path(VL_K_CNN_CONV_DIRECT) == VL_PATH_NEON) return MCNN_OK;  // the twin reads the rows
  const i32 units = net->iLayerNum;
  u64 floats = 0;
  i32 packed = 0;
  for (i32 i = 0; i < units; ++i) {
    i32 Co, C, taps;
    if (!LanesRun(&net->pstLayerUnitHead[i], &Co, &C, &taps)) continue;
    floats += RoundUp(mcnn_lanes::PackedFloats(Co, C, taps));
    ++packed;
  }
  if (packed == 0) return MCNN_OK;
  const u64 head = RoundUp((sizeof(PackBlock) + sizeof(McnnLanePack) * static_cast<u64>(units) + 3) / 4);
  float* block = static_cast<float*>(mcFastMalloc_Align16Byte((head + floats) * 4));
  if (!block) {
    MCNN_LOG("Malloc LanePacks ERR \n");
    return MCNN_ERR_NO_MEMORY;
  }
  PackBlock* b = reinterpret_cast<PackBlock*>(block);
  b->units = units;
  b->packs = reinterpret_cast<McnnLanePack*>(b + 1);
  float* at = block + head;
  for (i32 i = 0; i < units; ++i) {
    McnnLanePack& e = b->packs[i];
    e = McnnLanePack{};
    const McnnLayerUnit* u = &net->pstLayerUnitHead[i];
    i32 Co, C, taps;
    if (!LanesRun(u, &Co, &C, &taps)) continue;
    const McnnMatrix& k = static_cast<const McnnConvParam*>(u->pvdLayerParam)->stKnlMat_mcnn;
    mcnn_lanes::PackInto([&](i32 o) { return k.pfMatData + static_cast<size_t>(o) * k.iMatWth; }, Co, C, taps, at);
    e = McnnLanePack{k.pfMatData, Co, C, taps, at};
    at += RoundUp(mcnn_lanes::PackedFloats(Co, C, taps));
  }
  net->pvdLanePacks = block;
  return MCNN_OK;
}

void mcReleaseLanePacks(McnnNet* net) {
  if (!net || !net->pvdLanePacks) return;
  mcFastFree_Align16Byte(net->pvdLanePacks);
  net->pvdLanePacks = nullptr;
}

const McnnLanePack* mcLanePackOf(const McnnNet* net, i32 unit) {
  if (!net || !net->pvdLanePacks) return nullptr;
  const PackBlock* b = static_cast<const PackBlock*>(net->pvdLanePacks);
  if (unit < 0 || unit >= b->units || !b->packs[unit].packed) return nullptr;
  return &b->packs[unit];
}
