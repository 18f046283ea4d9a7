// The head detector's small darknet-style network: layer records, the parsed
// network, the activations, the layer makers and forwards, the weight loader
// and the array operations of the layer library.
//
// Layout of every feature map: batch items, then channel planes of h x w
// floats, rows contiguous. Convolution weights are ordered by filter, input
// channel, kernel row, kernel column.
#ifndef VORLUNE_DETECT_QHD_NET_H
#define VORLUNE_DETECT_QHD_NET_H

#include "cnn/cpu/mcnn_team.h"
#include "common/worker_pool.h"
#include "platform/vl_types.h"

struct QhdHandle;
struct DetNet;
struct DetLayer;

// Layer kinds.
enum DetLayerKind { DET_LAYER_CONV = 0, DET_LAYER_MAXPOOL = 2, DET_LAYER_SHORTCUT = 10, DET_LAYER_REGION = 14 };

// Activation codes.
enum DetActivation {
  DET_ACT_LOGISTIC = 0,
  DET_ACT_RELU = 1,
  DET_ACT_RELIE = 2,
  DET_ACT_LINEAR = 3,
  DET_ACT_RAMP = 4,
  DET_ACT_TANH = 5,
  DET_ACT_PLSE = 6,
  DET_ACT_LEAKY = 7,
  DET_ACT_ELU = 8,
  DET_ACT_LOGGY = 9,
  DET_ACT_STAIR = 10,
  DET_ACT_HARDTAN = 11,
  DET_ACT_LHTAN = 12
};

// Results of the network's operations (the detector's own codes).
enum DetNetStatus {
  DET_NET_OK = 0,
  DET_NET_ERR_MEMORY = -201  // an allocation failed or the network cannot be built
};

// A layer's forward: DET_NET_OK, or DET_NET_ERR_MEMORY when its scratch
// cannot be had (the output is then left as it was).
typedef i32 (*DetForwardFn)(DetLayer layer, DetNet* net, QhdHandle* handle);
// The 2 x 2 stride-2 max-pool of one h x w plane into oh x ow.
typedef void (*DetPoolPlaneFn)(const float* in, i32 h, i32 w, float* out, i32 oh, i32 ow);

// One layer, copied by value into the network's layer array. Fields a kind
// does not use stay 0.
struct DetLayer {
  i32 kind;
  i32 activation;
  DetForwardFn forward;
  i32 batchNormalize;  // recorded only: folded into the weights
  i32 batch;
  i32 inputs, outputs;  // element counts per batch item
  i32 h, w, c;
  i32 outH, outW, outC;
  i32 n;  // convolution: filters; region: anchors per cell
  i32 groups, size, stride, pad;
  i32 softmax, classes, coords;  // region
  i32 index, w2, h2, c2;         // shortcut: the earlier layer and its output size
  float* biases;   // convolution: one per filter; region: the anchor table (2 x n)
  float* weights;  // convolution: (c / groups) x n x size x size
  float* output;   // batch x outputs
};

// The detector's own pseudo-random generator: the additive feedback sequence
// of the C library's rand() (31 words of state, seed 0 read as 1), so that
// the network never touches the process-wide generator.
struct DetRand {
  u32 state[31];
  i32 front;  // the word that takes the next sum
  i32 rear;   // the word added to it
};
void DetRand_Seed(DetRand* g, u32 seed);
// The next value in 0..DET_RAND_MAX, as rand() gives after srand(seed).
i32 DetRand_Next(DetRand* g);
#define DET_RAND_MAX 2147483647

// The team a forward's layers take: `bands` bands a loop on `pool` (null:
// every band in order on the calling thread).
struct DetTeam {
  WorkerPool* pool;
  i32 bands;
};

// The parsed network.
struct DetNet {
  i32 n;      // layer count
  i32 batch;  // 1
  DetLayer* layers;
  i32 index;     // layer being run
  float* input;  // current input (set before each layer)
  float* output;  // the last layer's output
  i32 outputs;    // its element count
  i32 h, w, c;    // input geometry
  i32 inputs;     // input element count
  DetRand rng;    // seeded when a region layer is made
  // 1 + the index of the max-pool layer whose output the convolution before
  // it has written within its own bands (that layer then has nothing left to
  // do); 0 when none.
  i32 pooledBy;
  // 1 + the index of the convolution whose padded input an earlier
  // convolution's bands wrote into `padded` (after its max-pool); 0 when none.
  i32 paddedBy;
  const float* padded;
  // The team of the forward under way, and the gauge that sizes it from
  // the times of earlier forwards.
  // (zero outside a forward: a layer run on its own takes the handle's pool
  // with 8 bands a loop).
  DetTeam team;
  McnnTeamGauge gauge;
};

// The team a layer of `net` takes (see DetNet::team).
DetTeam DetNet_LayerTeam(const DetNet* net, const QhdHandle* handle);

// --- activations
float Act_Apply(float x, i32 a);
void Act_ApplyArray(float* x, i32 n, i32 a);
float Act_Gradient(float y, i32 a);
void Act_GradientArray(const float* y, i32 n, i32 a, float* delta);
// Code of a name; an unknown name prints the ReLU fallback line to standard
// error and gives DET_ACT_RELU.
i32 Act_FromName(const char* s);
// Name of a code ("relu" for unknown codes).
const char* Act_Name(i32 a);

// --- layer makers (buffers from mem; a failed allocation leaves every
// pointer of the record null and its buffers freed: check output)
DetLayer ConvLayer_Make(i32 batch, i32 h, i32 w, i32 c, i32 filters, i32 groups, i32 size, i32 stride, i32 padding,
                        i32 activation, i32 batchNormalize, MemHandle mem);
DetLayer MaxpoolLayer_Make(i32 batch, i32 h, i32 w, i32 c, i32 size, i32 stride, i32 padding, MemHandle mem);
// Seeds rng with 0 (the layer library's generator) when rng is not null.
DetLayer RegionLayer_Make(i32 batch, i32 w, i32 h, i32 n, i32 classes, i32 coords, MemHandle mem, DetRand* rng);
DetLayer ShortcutLayer_Make(i32 batch, i32 index, i32 w, i32 h, i32 c, i32 w2, i32 h2, i32 c2, MemHandle mem);

// --- forwards
// A 3 x 3 convolution (one group, one batch item) followed in the network
// by an unpadded max-pool of its output also writes that pool's output in
// its bands and marks it in net->pooledBy; the max-pool's forward then only
// clears the mark. When the layer after that pool is a padded convolution
// and the handle's second padded buffer is free, the bands also write that
// convolution's padded input (net->paddedBy, net->padded), which then takes
// it instead of making its own. The bytes are those of the layers run one
// after the other, with a join fewer for the pool and one for the copy.
i32 ConvLayer_Forward(DetLayer l, DetNet* net, QhdHandle* handle);
i32 MaxpoolLayer_Forward(DetLayer l, DetNet* net, QhdHandle* handle);
// The plane kernel the max-pool layer runs (chosen by the kernel table).
DetPoolPlaneFn Maxpool_PlaneKernel();
i32 RegionLayer_Forward(DetLayer l, DetNet* net, QhdHandle* handle);
i32 ShortcutLayer_Forward(DetLayer l, DetNet* net, QhdHandle* handle);

// Copies c planes of h x w into dst, c planes of (h + 2 pad) x (w + 2 pad)
// with a border of pad zeros.
void ConvLayer_Pad(const float* src, i32 c, i32 h, i32 w, i32 pad, float* dst);

// A block kept between convolutions for their packed filters: a call that
// needs more than it holds replaces it by a larger one from mem, any other
// call uses it as it is, so the repeated layers of a repeated detection take
// no memory. The owner frees `block` (MMemFree(mem, ...)).
struct DetPackScratch {
  MemHandle mem;
  void* block;
  size_t bytes;
};

// The 3 x 3 convolution of one group's F filters (stride 1 over an input
// already padded to inW x inH) in bands of output rows on pool, every band
// computing all F filters of its rows. With leaky set, each band applies the
// leaky activation to its values. A group of a multiple of 16 filters on the
// scalar twin's vector form packs its filters for output-channel lanes in
// the kept block (without one, a block of the process heap for the call);
// the column tiles run when it cannot be had, with the same sums.
//
// With `pooled` given, each band also writes the 2 x 2 stride-2 max-pool of
// its rows' final values into pooled->out (F planes of outW/2 x outH/2,
// rounded down, as the max-pool layer makes them): the bands then cut at even
// rows, so every window lies in one band, and the pool costs no join of its
// own.
//
// With pooled->padded also given, the bands write the pool's output a second
// time as a padded copy (pad zeros around each plane) for the convolution
// after the pool, each band its own rows and the zeros beside them, the first
// and last bands the zero rows above and below.
struct DetPooledOut {
  float* out;
  DetPoolPlaneFn plane;  // the max-pool layer's kernel, run on the band's rows
  float* padded;         // null: no padded copy
  i32 pad;
};
//
// With `team` given, the rows go into team->bands bands (8 without one).
void Conv3x3_Post(WorkerPool* pool, const float* in, i32 c, i32 inW, i32 inH, const float* weights,
                  const float* biases, float* out, i32 outW, i32 outH, i32 F, i32 leaky,
                  DetPackScratch* keep = nullptr, const DetPooledOut* pooled = nullptr,
                  const DetTeam* team = nullptr);
// The 1 x 1 convolution of one group in bands of positions (planes of
// inPlane).
void Conv1x1_Post(WorkerPool* pool, const float* in, i32 c, i64 inPlane, const float* weights, const float* biases,
                  float* out, i32 outW, i32 outH, i32 F, i32 leaky, const DetTeam* team = nullptr);
// Whether the scalar twins of the convolutions may take their vector form
// (on by default where the host has the vectors; tests turn it off to check
// the plain loops).
void HeadConv_SetVectorForm(bool on);
bool HeadConv_VectorForm();

// Runs the layers in order on input; DET_NET_OK or the first failing
// layer's code (later layers do not run). handle may be null (the
// convolutions then run on the calling thread).
i32 DetNet_Forward(DetNet* net, float* input, QhdHandle* handle);
// Runs the network and returns its output (null when a layer failed).
float* DetNet_Predict(DetNet* net, float* input, QhdHandle* handle);
i32 DetNet_InputCount(const DetNet* net);
// Copies each convolution's weights, then its biases, from the table in
// layer order; returns the number of values consumed, or -1 when the table
// (of `count` values) is too short.
i64 DetNet_LoadWeights(DetNet* net, const float* table, i64 count);
// The same from 16-bit values with 10 fraction bits.
i64 DetNet_LoadWeightsHalf(DetNet* net, const i16* table, i64 count);
// Frees every layer's buffers and the layer array (not the record).
void DetNet_Free(DetNet* net, MemHandle mem);

// --- array operations
void Vec_Reorder(float* x, i32 size, i32 layers, i32 batch, i32 forward, MemHandle mem);
void Vec_Softmax(const float* input, i32 n, float temp, float* output);
void Vec_AddResampled(i32 batch, i32 w1, i32 h1, i32 c1, const float* add, i32 w2, i32 h2, i32 c2, float* out);
void Vec_AddResampledHalf(i32 batch, i32 w1, i32 h1, i32 c1, const i16* add, i32 w2, i32 h2, i32 c2, i16* out);
void Vec_Copy(i32 n, const float* x, i32 incx, float* y, i32 incy);
void Vec_CopyHalf(i32 n, const i16* x, i32 incx, i16* y, i32 incy);
void Vec_Reorg(const float* x, i32 w, i32 h, i32 c, i32 batch, i32 stride, i32 forward, float* out);
void Vec_ReorgHalf(const i16* x, i32 w, i32 h, i32 c, i32 batch, i32 stride, i32 forward, i16* out);
void Vec_Mean(const float* x, i32 batch, i32 filters, i32 spatial, float* mean);
void Vec_Variance(const float* x, const float* mean, i32 batch, i32 filters, i32 spatial, float* variance);
void Vec_Normalize(float* x, const float* mean, const float* variance, i32 batch, i32 filters, i32 spatial);
void Vec_Fill(i32 n, float alpha, float* x, i32 incx);
void Vec_Const(i32 n, float alpha, float* x, i32 incx);
void Vec_Mul(i32 n, const float* x, i32 incx, float* y, i32 incy);
void Vec_Pow(i32 n, float alpha, const float* x, i32 incx, float* y, i32 incy);
void Vec_Axpy(i32 n, float alpha, const float* x, i32 incx, float* y, i32 incy);
void Vec_Scale(i32 n, float alpha, float* x, i32 incx);
void Vec_SmoothL1(i32 n, const float* pred, const float* truth, float* delta, float* error);
void Vec_L2(i32 n, const float* pred, const float* truth, float* delta, float* error);
float Vec_Magnitude(const float* a, i32 n);
void Vec_Blend(const float* a, const float* b, float w, float* out, i32 n);
void Vec_ToQ10(const float* x, i32 n, i16* out);
void Vec_FromQ10(const i16* x, i32 n, float* out);
// Index of the first largest value; -1 when n < 1.
i32 Vec_MaxIndex(const float* a, i32 n);
float Rand_Uniform(DetRand* g, float min, float max);

// C = alpha op(A) op(B) + beta C; A is M x K (K x M when ta), B K x N (N x K
// when tb), leading dimensions lda, ldb, ldc.
void Gemm(i32 ta, i32 tb, i32 M, i32 N, i32 K, float alpha, const float* A, i32 lda, const float* B, i32 ldb,
          float beta, float* C, i32 ldc);
float Im2ColPixel(const float* im, i32 h, i32 w, i32 c, i32 row, i32 col, i32 channel, i32 pad);
// Columns of (c x ksize x ksize) rows and out_h x out_w entries.
void Im2Col(const float* im, i32 c, i32 h, i32 w, i32 ksize, i32 stride, i32 pad, float* col);

#endif
