// Head network layer library: activations, layer makers, the max-pool,
// region and shortcut forwards, the network loop, weights and the array
// operations. The convolution forward is in qhd_conv.cpp.
#include <simde/arm/neon.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "detect/qhd_detect.h"
#include "detect/qhd_net.h"
#include "platform/mmem.h"

// ---------------------------------------------------------------------------
// The detector's own generator.

void DetRand_Seed(DetRand* g, u32 seed) {
  i32 word = static_cast<i32>(seed);
  if (word == 0) word = 1;
  g->state[0] = static_cast<u32>(word);
  for (i32 i = 1; i < 31; ++i) {
    // 16807 x word mod (2^31 - 1) without overflow.
    const i64 hi = word / 127773;
    const i64 lo = word % 127773;
    i64 w = 16807 * lo - 2836 * hi;
    if (w < 0) w += 2147483647;
    word = static_cast<i32>(w);
    g->state[i] = static_cast<u32>(word);
  }
  g->front = 3;
  g->rear = 0;
  for (i32 i = 0; i < 310; ++i) DetRand_Next(g);
}

i32 DetRand_Next(DetRand* g) {
  const u32 v = g->state[g->front] += g->state[g->rear];
  if (++g->front >= 31) g->front = 0;
  if (++g->rear >= 31) g->rear = 0;
  return static_cast<i32>(v >> 1);
}

float Rand_Uniform(DetRand* g, float min, float max) {
  if (max < min) std::swap(min, max);
  return (static_cast<float>(DetRand_Next(g)) / static_cast<float>(DET_RAND_MAX) * (max - min)) + min;
}

// ---------------------------------------------------------------------------
// Activations.

namespace {

struct ActName {
  const char* name;
  i32 code;
};
const ActName kActNames[] = {{"logistic", DET_ACT_LOGISTIC}, {"loggy", DET_ACT_LOGGY},   {"relu", DET_ACT_RELU},
                             {"elu", DET_ACT_ELU},           {"relie", DET_ACT_RELIE},   {"plse", DET_ACT_PLSE},
                             {"hardtan", DET_ACT_HARDTAN},   {"lhtan", DET_ACT_LHTAN},   {"linear", DET_ACT_LINEAR},
                             {"ramp", DET_ACT_RAMP},         {"leaky", DET_ACT_LEAKY},   {"tanh", DET_ACT_TANH},
                             {"stair", DET_ACT_STAIR}};

inline float Logistic(float x) { return static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(x)))); }

}  // namespace

float Act_Apply(float x, i32 a) {
  switch (a) {
    case DET_ACT_LOGISTIC:
      return Logistic(x);
    case DET_ACT_RELU:
      return x > 0 ? x : 0.0f;
    case DET_ACT_RELIE:
      return x > 0 ? x : 0.01f * x;
    case DET_ACT_LINEAR:
      return x;
    case DET_ACT_RAMP:
      return (x > 0 ? x : 0.0f) + 0.1f * x;
    case DET_ACT_TANH: {
      const double e = std::exp(2.0 * x);
      return static_cast<float>((e - 1) / (e + 1));
    }
    case DET_ACT_PLSE:
      if (x < -4) return 0.01f * (x + 4);
      if (x > 4) return 0.01f * (x - 4) + 1;
      return 0.125f * x + 0.5f;
    case DET_ACT_LEAKY:
      return x > 0 ? x : 0.1f * x;
    case DET_ACT_ELU:
      return x >= 0 ? x : static_cast<float>(std::exp(static_cast<double>(x)) - 1);
    case DET_ACT_LOGGY:
      return static_cast<float>(2.0 / (1.0 + std::exp(-static_cast<double>(x))) - 1);
    case DET_ACT_STAIR: {
      const i32 n = static_cast<i32>(std::floor(x));
      if (n % 2 == 0) return std::floor(x / 2);
      return (x - n) + std::floor(x / 2);
    }
    case DET_ACT_HARDTAN:
      if (x < -1) return -1;
      if (x > 1) return 1;
      return x;
    case DET_ACT_LHTAN:
      if (x < 0) return 0.001f * x;
      if (x > 1) return 0.001f * (x - 1) + 1;
      return x;
    default:
      return x;
  }
}

void Act_ApplyArray(float* x, i32 n, i32 a) {
  for (i32 i = 0; i < n; ++i) x[i] = Act_Apply(x[i], a);
}

float Act_Gradient(float y, i32 a) {
  switch (a) {
    case DET_ACT_LOGISTIC:
      return (1 - y) * y;
    case DET_ACT_RELU:
      return y > 0 ? 1.0f : 0.0f;
    case DET_ACT_RELIE:
      return y > 0 ? 1.0f : 0.01f;
    case DET_ACT_LINEAR:
      return 1;
    case DET_ACT_RAMP:
      return (y > 0 ? 1.0f : 0.0f) + 0.1f;
    case DET_ACT_TANH:
      return 1 - y * y;
    case DET_ACT_PLSE:
      return (y < 0 || y > 1) ? 0.01f : 0.125f;
    case DET_ACT_LEAKY:
      return y > 0 ? 1.0f : 0.1f;
    case DET_ACT_ELU:
      return y >= 0 ? 1.0f : y + 1;
    case DET_ACT_LOGGY: {
      const float p = (y + 1) / 2;
      return 2 * (1 - p) * p;
    }
    case DET_ACT_STAIR:
      return std::floor(y) == y ? 0.0f : 1.0f;
    case DET_ACT_HARDTAN:
      return (y > -1 && y < 1) ? 1.0f : 0.0f;
    case DET_ACT_LHTAN:
      return (y > 0 && y < 1) ? 1.0f : 0.001f;
    default:
      return 0;
  }
}

void Act_GradientArray(const float* y, i32 n, i32 a, float* delta) {
  for (i32 i = 0; i < n; ++i) delta[i] *= Act_Gradient(y[i], a);
}

i32 Act_FromName(const char* s) {
  for (const ActName& e : kActNames)
    if (std::strcmp(s, e.name) == 0) return e.code;
  std::fprintf(stderr, "Couldn't find activation function %s, going with ReLU\n", s);
  return DET_ACT_RELU;
}

const char* Act_Name(i32 a) {
  for (const ActName& e : kActNames)
    if (e.code == a) return e.name;
  return "relu";
}

// ---------------------------------------------------------------------------
// Layer makers.

namespace {

float* AllocZeroFloats(MemHandle mem, i64 n) {
  if (n < 0 || static_cast<u64>(n) > SIZE_MAX / sizeof(float)) return nullptr;
  void* p = MMemAlloc(mem, static_cast<size_t>(n) * sizeof(float));
  if (p) MMemSet(p, 0, static_cast<size_t>(n) * sizeof(float));
  return static_cast<float*>(p);
}

void FreeLayerBuffers(DetLayer* l, MemHandle mem) {
  MMemFree(mem, l->biases);
  MMemFree(mem, l->weights);
  MMemFree(mem, l->output);
  l->biases = l->weights = l->output = nullptr;
}

}  // namespace

DetLayer ConvLayer_Make(i32 batch, i32 h, i32 w, i32 c, i32 filters, i32 groups, i32 size, i32 stride, i32 padding,
                        i32 activation, i32 batchNormalize, MemHandle mem) {
  DetLayer l{};
  l.kind = DET_LAYER_CONV;
  l.groups = groups < 1 ? 1 : groups;
  l.h = h;
  l.w = w;
  l.c = c;
  l.n = filters;
  l.batch = batch;
  l.stride = stride < 1 ? 1 : stride;
  l.size = size;
  l.pad = padding;
  l.batchNormalize = batchNormalize;
  l.outH = (h + 2 * padding - size) / l.stride + 1;
  l.outW = (w + 2 * padding - size) / l.stride + 1;
  l.outC = filters;
  l.inputs = h * w * c;
  l.outputs = l.outH * l.outW * l.outC;
  l.activation = activation;
  l.forward = ConvLayer_Forward;
  const i64 nw = static_cast<i64>(c / l.groups) * filters * size * size;
  l.weights = AllocZeroFloats(mem, nw > 0 ? nw : 0);
  l.biases = AllocZeroFloats(mem, filters > 0 ? filters : 0);
  l.output = (l.outH > 0 && l.outW > 0) ? AllocZeroFloats(mem, static_cast<i64>(batch) * l.outputs) : nullptr;
  if (!l.weights || !l.biases || !l.output) FreeLayerBuffers(&l, mem);
  return l;
}

DetLayer MaxpoolLayer_Make(i32 batch, i32 h, i32 w, i32 c, i32 size, i32 stride, i32 padding, MemHandle mem) {
  DetLayer l{};
  l.kind = DET_LAYER_MAXPOOL;
  l.batch = batch;
  l.h = h;
  l.w = w;
  l.c = c;
  l.pad = padding;
  l.stride = stride < 1 ? 1 : stride;
  l.size = size;
  l.outW = (w + 2 * padding) / l.stride;
  l.outH = (h + 2 * padding) / l.stride;
  l.outC = c;
  l.inputs = h * w * c;
  l.outputs = l.outH * l.outW * l.outC;
  l.forward = MaxpoolLayer_Forward;
  l.output = (l.outH > 0 && l.outW > 0) ? AllocZeroFloats(mem, static_cast<i64>(batch) * l.outputs) : nullptr;
  return l;
}

DetLayer RegionLayer_Make(i32 batch, i32 w, i32 h, i32 n, i32 classes, i32 coords, MemHandle mem, DetRand* rng) {
  DetLayer l{};
  l.kind = DET_LAYER_REGION;
  l.n = n;
  l.batch = batch;
  l.h = l.outH = h;
  l.w = l.outW = w;
  l.c = l.outC = n * (classes + coords + 1);
  l.classes = classes;
  l.coords = coords;
  l.inputs = l.outputs = h * w * n * (classes + coords + 1);
  l.forward = RegionLayer_Forward;
  l.biases = AllocZeroFloats(mem, 2 * static_cast<i64>(n > 0 ? n : 0));
  l.output = l.outputs > 0 ? AllocZeroFloats(mem, static_cast<i64>(batch) * l.outputs) : nullptr;
  if (!l.biases || !l.output) {
    FreeLayerBuffers(&l, mem);
    return l;
  }
  for (i32 i = 0; i < 2 * n; ++i) l.biases[i] = 0.5f;
  if (rng) DetRand_Seed(rng, 0);
  return l;
}

DetLayer ShortcutLayer_Make(i32 batch, i32 index, i32 w, i32 h, i32 c, i32 w2, i32 h2, i32 c2, MemHandle mem) {
  std::fprintf(stderr, "Shortcut Layer: %d\n", index);
  DetLayer l{};
  l.kind = DET_LAYER_SHORTCUT;
  l.batch = batch;
  l.w = l.outW = w;
  l.h = l.outH = h;
  l.c = l.outC = c;
  l.w2 = w2;
  l.h2 = h2;
  l.c2 = c2;
  l.index = index;
  l.outputs = l.inputs = w * h * c;
  l.forward = ShortcutLayer_Forward;
  l.output = l.outputs > 0 ? AllocZeroFloats(mem, static_cast<i64>(batch) * l.outputs) : nullptr;
  return l;
}

// ---------------------------------------------------------------------------
// Max-pool: always a 2 x 2 window with stride 2; positions past the input's
// last row or column are not read (the network's maps are even-sized).

namespace {

void MaxpoolPlane_C(const float* in, i32 h, i32 w, float* out, i32 oh, i32 ow) {
  for (i32 y = 0; y < oh; ++y) {
    const i32 y0 = 2 * y, y1 = std::min(2 * y + 1, h - 1);
    const float* r0 = in + static_cast<i64>(y0) * w;
    const float* r1 = in + static_cast<i64>(y1) * w;
    float* o = out + static_cast<i64>(y) * ow;
    for (i32 x = 0; x < ow; ++x) {
      const i32 x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
      const float a = std::max(r0[x0], r0[x1]);
      const float b = std::max(r1[x0], r1[x1]);
      o[x] = std::max(a, b);
    }
  }
}

// Four outputs at a time from two de-interleaved row pairs.
void MaxpoolPlane_NEON(const float* in, i32 h, i32 w, float* out, i32 oh, i32 ow) {
  const i32 full = (w / 2 < ow ? w / 2 : ow) & ~3;
  for (i32 y = 0; y < oh; ++y) {
    const i32 y0 = 2 * y, y1 = std::min(2 * y + 1, h - 1);
    const float* r0 = in + static_cast<i64>(y0) * w;
    const float* r1 = in + static_cast<i64>(y1) * w;
    float* o = out + static_cast<i64>(y) * ow;
    i32 x = 0;
    for (; x < full; x += 4) {
      const simde_float32x4x2_t a = simde_vld2q_f32(r0 + 2 * x);
      const simde_float32x4x2_t b = simde_vld2q_f32(r1 + 2 * x);
      const simde_float32x4_t m =
          simde_vmaxq_f32(simde_vmaxq_f32(a.val[0], a.val[1]), simde_vmaxq_f32(b.val[0], b.val[1]));
      simde_vst1q_f32(o + x, m);
    }
    for (; x < ow; ++x) {
      const i32 x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
      o[x] = std::max(std::max(r0[x0], r0[x1]), std::max(r1[x0], r1[x1]));
    }
  }
}

}  // namespace

namespace {

// Planes [first, end) of a max-pool (channels of every batch item in turn).
struct PoolBand {
  void (*plane)(const float*, i32, i32, float*, i32, i32);
  const float* in;
  float* out;
  i32 h, w, oh, ow;
  i32 first, end;
};

void PoolBand_Run(PoolBand* b) {
  const i64 inPlane = static_cast<i64>(b->h) * b->w, outPlane = static_cast<i64>(b->oh) * b->ow;
  for (i32 ch = b->first; ch < b->end; ++ch) b->plane(b->in + ch * inPlane, b->h, b->w, b->out + ch * outPlane, b->oh, b->ow);
}

}  // namespace

// The planes in 8 bands on the detector's pool (in order on this thread
// without one): a layer between two convolutions then keeps the pool's
// workers busy instead of leaving them to fall asleep.
DetPoolPlaneFn Maxpool_PlaneKernel() { return VlSimd_Pick(VL_K_DETECT_MAXPOOL, MaxpoolPlane_C, MaxpoolPlane_NEON); }

i32 MaxpoolLayer_Forward(DetLayer l, DetNet* net, QhdHandle* handle) {
  // The convolution before this layer wrote its output already.
  if (net->pooledBy == net->index + 1) {
    net->pooledBy = 0;
    return DET_NET_OK;
  }
  constexpr i32 kBands = 8;
  const DetTeam team = DetNet_LayerTeam(net, handle);
  const i32 count = std::max(1, std::min(kBands, team.bands));
  PoolBand proto{Maxpool_PlaneKernel(), net->input, l.output, l.h, l.w, l.outH, l.outW, 0, 0};
  const i32 planes = l.batch * l.c;
  PoolBand bands[kBands];
  for (i32 k = 0; k < count; ++k) {
    bands[k] = proto;
    bands[k].first = static_cast<i32>(static_cast<i64>(planes) * k / count);
    bands[k].end = static_cast<i32>(static_cast<i64>(planes) * (k + 1) / count);
  }
  VlBand_Run(team.pool, VlBand_Task<PoolBand, PoolBand_Run>, bands, count);
  return DET_NET_OK;
}

// ---------------------------------------------------------------------------
// Region and shortcut.

namespace {

void ReorderWith(float* x, i32 size, i32 layers, i32 batch, i32 forward, float* swap) {
  const i64 total = static_cast<i64>(size) * layers * batch;
  std::memset(swap, 0, static_cast<size_t>(total) * sizeof(float));
  for (i32 b = 0; b < batch; ++b)
    for (i32 c = 0; c < layers; ++c)
      for (i32 i = 0; i < size; ++i) {
        const i64 i1 = static_cast<i64>(b) * layers * size + static_cast<i64>(c) * size + i;
        const i64 i2 = static_cast<i64>(b) * layers * size + static_cast<i64>(i) * layers + c;
        if (forward)
          swap[i2] = x[i1];
        else
          swap[i1] = x[i2];
      }
  std::memcpy(x, swap, static_cast<size_t>(total) * sizeof(float));
}

}  // namespace

void Vec_Reorder(float* x, i32 size, i32 layers, i32 batch, i32 forward, MemHandle mem) {
  const i64 total = static_cast<i64>(size) * layers * batch;
  if (total <= 0) return;
  float* swap = static_cast<float*>(MMemAlloc(mem, static_cast<size_t>(total) * sizeof(float)));
  if (!swap) return;
  ReorderWith(x, size, layers, batch, forward, swap);
  MMemFree(mem, swap);
}

void Vec_Softmax(const float* input, i32 n, float temp, float* output) {
  float largest = -3.4028235e38f;
  for (i32 i = 0; i < n; ++i)
    if (input[i] > largest) largest = input[i];
  float sum = 0;
  for (i32 i = 0; i < n; ++i) {
    const float e = static_cast<float>(std::exp(static_cast<double>(input[i] / temp - largest / temp)));
    sum += e;
    output[i] = e;
  }
  for (i32 i = 0; i < n; ++i) output[i] /= sum;
}

i32 RegionLayer_Forward(DetLayer l, DetNet* net, QhdHandle* handle) {
  const i64 total = static_cast<i64>(l.batch) * l.outputs;
  std::memcpy(l.output, net->input, static_cast<size_t>(total) * sizeof(float));
  const i32 cell = l.coords + l.classes + 1;
  // The reorder's scratch: the handle's padded-input scratch when it is large
  // enough (no allocation per frame), else a block of its own.
  if (handle && handle->padScratch && handle->padScratchCount >= total) {
    ReorderWith(l.output, l.w * l.h, l.n * cell, l.batch, 1, handle->padScratch);
  } else {
    float* swap = static_cast<float*>(MMemAlloc(handle ? handle->mem : 0, static_cast<size_t>(total) * sizeof(float)));
    if (!swap) return DET_NET_ERR_MEMORY;
    ReorderWith(l.output, l.w * l.h, l.n * cell, l.batch, 1, swap);
    MMemFree(handle ? handle->mem : 0, swap);
  }
  const i64 boxes = static_cast<i64>(l.batch) * l.w * l.h * l.n;
  for (i64 b = 0; b < boxes; ++b) {
    float* e = l.output + b * cell;
    e[4] = static_cast<float>(1.0 / (std::exp(-static_cast<double>(e[4])) + 1.0));
    if (l.softmax) Vec_Softmax(e + 5, l.classes, 1, e + 5);
  }
  return DET_NET_OK;
}

void Vec_Copy(i32 n, const float* x, i32 incx, float* y, i32 incy) {
  for (i32 i = 0; i < n; ++i) y[static_cast<i64>(i) * incy] = x[static_cast<i64>(i) * incx];
}

void Vec_CopyHalf(i32 n, const i16* x, i32 incx, i16* y, i32 incy) {
  for (i32 i = 0; i < n; ++i) y[static_cast<i64>(i) * incy] = x[static_cast<i64>(i) * incx];
}

namespace {

template <typename T>
void AddResampledT(i32 batch, i32 w1, i32 h1, i32 c1, const T* add, i32 w2, i32 h2, i32 c2, T* out) {
  i32 stride = w1 / w2, sample = w2 / w1;
  if (stride < 1) stride = 1;
  if (sample < 1) sample = 1;
  const i32 minw = std::min(w1, w2), minh = std::min(h1, h2), minc = std::min(c1, c2);
  for (i32 b = 0; b < batch; ++b)
    for (i32 k = 0; k < minc; ++k)
      for (i32 j = 0; j < minh; ++j)
        for (i32 i = 0; i < minw; ++i) {
          const i64 o = i * sample + static_cast<i64>(w2) * (j * sample + static_cast<i64>(h2) * (k + c2 * b));
          const i64 a = i * stride + static_cast<i64>(w1) * (j * stride + static_cast<i64>(h1) * (k + c1 * b));
          out[o] = static_cast<T>(out[o] + add[a]);
        }
}

}  // namespace

void Vec_AddResampled(i32 batch, i32 w1, i32 h1, i32 c1, const float* add, i32 w2, i32 h2, i32 c2, float* out) {
  if (w1 < 1 || w2 < 1) return;
  AddResampledT(batch, w1, h1, c1, add, w2, h2, c2, out);
}

void Vec_AddResampledHalf(i32 batch, i32 w1, i32 h1, i32 c1, const i16* add, i32 w2, i32 h2, i32 c2, i16* out) {
  if (w1 < 1 || w2 < 1) return;
  AddResampledT(batch, w1, h1, c1, add, w2, h2, c2, out);
}

i32 ShortcutLayer_Forward(DetLayer l, DetNet* net, QhdHandle*) {
  if (l.index < 0 || l.index >= net->n) return DET_NET_OK;
  Vec_Copy(l.outputs * l.batch, net->input, 1, l.output, 1);
  Vec_AddResampled(l.batch, l.w2, l.h2, l.c2, net->layers[l.index].output, l.outW, l.outH, l.outC, l.output);
  Act_ApplyArray(l.output, l.outputs * l.batch, l.activation);
  return DET_NET_OK;
}

// ---------------------------------------------------------------------------
// The network loop, weights and release.

// The layers' loops take a team the gauge sizes from the times of earlier
// forwards on the handle's pool: the caller and at most 7 of the pool's
// workers (8 bands a loop) while that is fastest, fewer when the processors
// are busy with other work and the waits for preempted members cost more
// than the members save.
i32 DetNet_Forward(DetNet* net, float* input, QhdHandle* handle) {
  net->input = input;
  net->pooledBy = 0;
  net->paddedBy = 0;
  WorkerPool* pool = handle ? handle->pool : nullptr;
  const i32 workers = static_cast<i32>(std::min<u32>(WorkerPool_GetThreadCount(pool), 7));
  const i32 full = 1 + workers;
  const i32 members = mcnn_team::TeamFor(&net->gauge, full);
  const i64 start = workers > 0 ? mcnn_team::NowNs() : 0;
  net->team = DetTeam{members > 1 ? pool : nullptr, members >= full ? 8 : members};
  // The team's other members wait busily between the layers (see
  // mcnn_team::KeepAwake).
  const i32 kept = members > 1 && mcnn_team::KeepsAwake() ? std::min(members, full) - 1 : 0;
  if (kept > 0) WorkerPool_KeepSpinning(pool, kept);
  i32 st = DET_NET_OK;
  for (i32 i = 0; i < net->n && st == DET_NET_OK; ++i) {
    net->index = i;
    const DetLayer l = net->layers[i];
    st = l.forward ? l.forward(l, net, handle) : DET_NET_OK;
    if (st == DET_NET_OK) net->input = l.output;
  }
  if (kept > 0) WorkerPool_KeepSpinning(pool, -kept);
  if (workers > 0 && st == DET_NET_OK) mcnn_team::Record(&net->gauge, members, full, mcnn_team::NowNs() - start);
  net->team = DetTeam{};
  return st;
}

DetTeam DetNet_LayerTeam(const DetNet* net, const QhdHandle* handle) {
  if (net->team.bands > 0) return net->team;
  return DetTeam{handle ? handle->pool : nullptr, 8};
}

float* DetNet_Predict(DetNet* net, float* input, QhdHandle* handle) {
  return DetNet_Forward(net, input, handle) == DET_NET_OK ? net->output : nullptr;
}

i32 DetNet_InputCount(const DetNet* net) { return net->n > 0 ? net->layers[0].inputs : 0; }

namespace {

template <typename T, typename Cvt>
i64 LoadWeightsT(DetNet* net, const T* table, i64 count, Cvt cvt) {
  std::fflush(stdout);
  i64 pos = 0;
  for (i32 i = 0; i < net->n; ++i) {
    DetLayer& l = net->layers[i];
    if (l.kind != DET_LAYER_CONV) continue;
    const i64 nw = static_cast<i64>(l.c / l.groups) * l.n * l.size * l.size;
    if (count - pos < nw + l.n) return -1;
    for (i64 k = 0; k < nw; ++k) l.weights[k] = cvt(table[pos + k]);
    pos += nw;
    for (i32 k = 0; k < l.n; ++k) l.biases[k] = cvt(table[pos + k]);
    pos += l.n;
  }
  return pos;
}

}  // namespace

i64 DetNet_LoadWeights(DetNet* net, const float* table, i64 count) {
  return LoadWeightsT(net, table, count, [](float v) { return v; });
}

i64 DetNet_LoadWeightsHalf(DetNet* net, const i16* table, i64 count) {
  return LoadWeightsT(net, table, count, [](i16 v) { return static_cast<float>(v) / 1024; });
}

void DetNet_Free(DetNet* net, MemHandle mem) {
  if (!net) return;
  if (net->layers)
    for (i32 i = 0; i < net->n; ++i) FreeLayerBuffers(&net->layers[i], mem);
  MMemFree(mem, net->layers);
  net->layers = nullptr;
  net->n = 0;
  net->output = nullptr;
}

// ---------------------------------------------------------------------------
// Array operations of the layer library.

void Vec_Reorg(const float* x, i32 w, i32 h, i32 c, i32 batch, i32 stride, i32 forward, float* out) {
  const i32 outC = c / (stride * stride);
  if (outC < 1) return;
  for (i32 b = 0; b < batch; ++b)
    for (i32 k = 0; k < c; ++k)
      for (i32 j = 0; j < h; ++j)
        for (i32 i = 0; i < w; ++i) {
          const i64 in = i + static_cast<i64>(w) * (j + static_cast<i64>(h) * (k + static_cast<i64>(c) * b));
          const i32 c2 = k % outC, offset = k / outC;
          const i32 w2 = i * stride + offset % stride, h2 = j * stride + offset / stride;
          const i64 o = w2 + static_cast<i64>(w) * stride *
                                 (h2 + static_cast<i64>(h) * stride * (c2 + static_cast<i64>(outC) * b));
          if (forward)
            out[o] = x[in];
          else
            out[in] = x[o];
        }
}

void Vec_ReorgHalf(const i16* x, i32 w, i32 h, i32 c, i32 batch, i32 stride, i32 forward, i16* out) {
  const i32 outC = c / (stride * stride);
  if (outC < 1) return;
  for (i32 b = 0; b < batch; ++b)
    for (i32 k = 0; k < c; ++k)
      for (i32 j = 0; j < h; ++j)
        for (i32 i = 0; i < w; ++i) {
          const i64 in = i + static_cast<i64>(w) * (j + static_cast<i64>(h) * (k + static_cast<i64>(c) * b));
          const i32 c2 = k % outC, offset = k / outC;
          const i32 w2 = i * stride + offset % stride, h2 = j * stride + offset / stride;
          const i64 o = w2 + static_cast<i64>(w) * stride *
                                 (h2 + static_cast<i64>(h) * stride * (c2 + static_cast<i64>(outC) * b));
          if (forward)
            out[o] = x[in];
          else
            out[in] = x[o];
        }
}

void Vec_Mean(const float* x, i32 batch, i32 filters, i32 spatial, float* mean) {
  const float scale = 1.f / (batch * spatial);
  for (i32 i = 0; i < filters; ++i) {
    mean[i] = 0;
    for (i32 j = 0; j < batch; ++j)
      for (i32 k = 0; k < spatial; ++k) mean[i] += x[static_cast<i64>(j) * filters * spatial + i * spatial + k];
    mean[i] *= scale;
  }
}

void Vec_Variance(const float* x, const float* mean, i32 batch, i32 filters, i32 spatial, float* variance) {
  const float scale = 1.f / (batch * spatial - 1);
  for (i32 i = 0; i < filters; ++i) {
    variance[i] = 0;
    for (i32 j = 0; j < batch; ++j)
      for (i32 k = 0; k < spatial; ++k) {
        const float d = x[static_cast<i64>(j) * filters * spatial + i * spatial + k] - mean[i];
        variance[i] += d * d;
      }
    variance[i] *= scale;
  }
}

void Vec_Normalize(float* x, const float* mean, const float* variance, i32 batch, i32 filters, i32 spatial) {
  for (i32 b = 0; b < batch; ++b)
    for (i32 f = 0; f < filters; ++f)
      for (i32 i = 0; i < spatial; ++i) {
        const i64 k = static_cast<i64>(b) * filters * spatial + static_cast<i64>(f) * spatial + i;
        x[k] = (x[k] - mean[f]) / (std::sqrt(variance[f]) + .000001f);
      }
}

void Vec_Fill(i32 n, float alpha, float* x, i32 incx) {
  for (i32 i = 0; i < n; ++i) x[static_cast<i64>(i) * incx] = alpha;
}

void Vec_Const(i32 n, float alpha, float* x, i32 incx) { Vec_Fill(n, alpha, x, incx); }

void Vec_Mul(i32 n, const float* x, i32 incx, float* y, i32 incy) {
  for (i32 i = 0; i < n; ++i) y[static_cast<i64>(i) * incy] *= x[static_cast<i64>(i) * incx];
}

void Vec_Pow(i32 n, float alpha, const float* x, i32 incx, float* y, i32 incy) {
  for (i32 i = 0; i < n; ++i) y[static_cast<i64>(i) * incy] = std::pow(x[static_cast<i64>(i) * incx], alpha);
}

void Vec_Axpy(i32 n, float alpha, const float* x, i32 incx, float* y, i32 incy) {
  for (i32 i = 0; i < n; ++i) y[static_cast<i64>(i) * incy] += alpha * x[static_cast<i64>(i) * incx];
}

void Vec_Scale(i32 n, float alpha, float* x, i32 incx) {
  for (i32 i = 0; i < n; ++i) x[static_cast<i64>(i) * incx] *= alpha;
}

void Vec_SmoothL1(i32 n, const float* pred, const float* truth, float* delta, float* error) {
  for (i32 i = 0; i < n; ++i) {
    const float diff = truth[i] - pred[i];
    const float a = std::fabs(diff);
    if (a < 1) {
      error[i] = diff * diff;
      delta[i] = diff;
    } else {
      error[i] = 2 * a - 1;
      delta[i] = diff < 0 ? 1.0f : -1.0f;
    }
  }
}

void Vec_L2(i32 n, const float* pred, const float* truth, float* delta, float* error) {
  for (i32 i = 0; i < n; ++i) {
    const float diff = truth[i] - pred[i];
    error[i] = diff * diff;
    delta[i] = diff;
  }
}

float Vec_Magnitude(const float* a, i32 n) {
  float sum = 0;
  for (i32 i = 0; i < n; ++i) sum += a[i] * a[i];
  return std::sqrt(sum);
}

void Vec_Blend(const float* a, const float* b, float w, float* out, i32 n) {
  for (i32 i = 0; i < n; ++i) out[i] = w * a[i] + (1 - w) * b[i];
}

void Vec_ToQ10(const float* x, i32 n, i16* out) {
  for (i32 i = 0; i < n; ++i) out[i] = static_cast<i16>(x[i] * 1024 + 0.5f);
}

void Vec_FromQ10(const i16* x, i32 n, float* out) {
  for (i32 i = 0; i < n; ++i) out[i] = static_cast<float>(x[i]) / 1024;
}

i32 Vec_MaxIndex(const float* a, i32 n) {
  if (n < 1) return -1;
  i32 best = 0;
  float m = a[0];
  for (i32 i = 1; i < n; ++i)
    if (a[i] > m) {
      m = a[i];
      best = i;
    }
  return best;
}

DetBox Box_FromArray(const float* f) { return DetBox{f[0], f[1], f[2], f[3]}; }

void Gemm(i32 ta, i32 tb, i32 M, i32 N, i32 K, float alpha, const float* A, i32 lda, const float* B, i32 ldb,
          float beta, float* C, i32 ldc) {
  for (i32 i = 0; i < M; ++i)
    for (i32 j = 0; j < N; ++j) C[static_cast<i64>(i) * ldc + j] *= beta;
  for (i32 i = 0; i < M; ++i) {
    if (!ta && !tb) {
      for (i32 k = 0; k < K; ++k) {
        const float a = alpha * A[static_cast<i64>(i) * lda + k];
        for (i32 j = 0; j < N; ++j) C[static_cast<i64>(i) * ldc + j] += a * B[static_cast<i64>(k) * ldb + j];
      }
    } else if (ta && !tb) {
      for (i32 k = 0; k < K; ++k) {
        const float a = alpha * A[static_cast<i64>(k) * lda + i];
        for (i32 j = 0; j < N; ++j) C[static_cast<i64>(i) * ldc + j] += a * B[static_cast<i64>(k) * ldb + j];
      }
    } else if (!ta && tb) {
      for (i32 j = 0; j < N; ++j) {
        float sum = 0;
        for (i32 k = 0; k < K; ++k)
          sum += alpha * A[static_cast<i64>(i) * lda + k] * B[static_cast<i64>(j) * ldb + k];
        C[static_cast<i64>(i) * ldc + j] += sum;
      }
    } else {
      for (i32 j = 0; j < N; ++j) {
        float sum = 0;
        for (i32 k = 0; k < K; ++k)
          sum += alpha * A[static_cast<i64>(k) * lda + i] * B[static_cast<i64>(j) * ldb + k];
        C[static_cast<i64>(i) * ldc + j] += sum;
      }
    }
  }
}

float Im2ColPixel(const float* im, i32 h, i32 w, i32, i32 row, i32 col, i32 channel, i32 pad) {
  row -= pad;
  col -= pad;
  if (row < 0 || col < 0 || row >= h || col >= w) return 0;
  return im[col + static_cast<i64>(w) * (row + static_cast<i64>(h) * channel)];
}

void Im2Col(const float* im, i32 c, i32 h, i32 w, i32 ksize, i32 stride, i32 pad, float* col) {
  const i32 hc = (h + 2 * pad - ksize) / stride + 1;
  const i32 wc = (w + 2 * pad - ksize) / stride + 1;
  const i32 cc = c * ksize * ksize;
  for (i32 k = 0; k < cc; ++k) {
    const i32 wOff = k % ksize, hOff = (k / ksize) % ksize, cIm = k / ksize / ksize;
    for (i32 y = 0; y < hc; ++y)
      for (i32 x = 0; x < wc; ++x)
        col[(static_cast<i64>(k) * hc + y) * wc + x] =
            Im2ColPixel(im, h, w, c, hOff + y * stride, wOff + x * stride, cIm, pad);
  }
}
