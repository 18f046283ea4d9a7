// One row of operations per device layer kind, defined beside the kind's
// layer entry (`kMcnnClLayerOps<Kind>` in opencl/mcnn_cl_<kind>.cpp): the
// size of its record, its set-up from the proto words, its weights and their
// release, the plan of its outputs and scratch images, the rule of its
// actual output size before each run, its layer entry and, for the kinds
// that have one, the entry fused with a following ReLU and when that fusion
// applies. Net creation, the pond planner, the pre-execution and the forward
// look the row up by code instead of switching over every kind.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_LAYER_OPS_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_LAYER_OPS_H

#include <initializer_list>

#include "cnn/opencl/mcnn_cl_layers.h"
#include "cnn/opencl/mcnn_cl_param_head.h"
#include "platform/mmem.h"

// Codes of the layer kinds only the device back end runs.
enum McnnClLayerCode {
  MCNN_CL_LAYER_INTEGRAL = 0x5516,
  MCNN_CL_LAYER_INSTANCE_NORM = 0x5520,
  MCNN_CL_LAYER_MVN = 0x5523,
  MCNN_CL_LAYER_CONV_ELT = 0x5525,
  MCNN_CL_LAYER_DFT = 0x5526,
  MCNN_CL_LAYER_BLEND = 0x5527,
  MCNN_CL_LAYER_LAST = MCNN_CL_LAYER_BLEND
};

// What a kind's set-up reads and fills: the net, the proto cursor, the
// layer and its record, the next free image references, and the caller's
// input descriptors (read by the input layer).
struct McnnClSetupCtx {
  ST_MCNNNETCL* net;
  McnnProtoReader* r;
  McnnClLayer* L;
  void* record;
  McnnClImg** nextIn;
  i32* inLeft;
  McnnClImg** nextOut;
  i32* outLeft;
  i32 inputCount;
  const SuperNetInpInf* inputs;
  template <typename P>
  P* Rec() const {
    return static_cast<P*>(record);
  }
  // n input (output) references from the proto: false when the proto or the
  // reference areas run out or a reference is not a shape the back end plans.
  bool Ins(i32 n);
  bool Outs(i32 n);
  // One input and one output: 0 or MCNN_CL_ERR_MODEL.
  u32 OneInOneOut() { return Ins(1) && Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL); }
};

// What a kind's plan step reads and fills: its shapes (the first output,
// the first input or null), and the planner's node list for its scratch
// images.
struct McnnClPlanCtx {
  McnnClNetInfo* ni;
  McnnClLayer* L;
  void* record;
  McnnClImg* out;
  const McnnClImg* in;
  void* nodes;
  template <typename P>
  P* Rec() const {
    return static_cast<P*>(record);
  }
};

// A plan step's answers besides a code: the outputs take nodes (and the
// kind's scratch images follow), or the kind placed its output itself.
constexpr u32 kMcnnClPlanNodes = 0, kMcnnClPlanDone = 1;

// Scratch images of a layer, planned after its outputs so that they never
// share a node with an input or an output: one image of `shape` (id word
// into *id), or two different ones (both taken before either is freed).
// Each node is freed again at once, for later layers. 0 or a code.
u32 mcClPlanScratch(McnnClPlanCtx* c, const McnnClImg& shape, u32* id);
u32 mcClPlanTwoScratch(McnnClPlanCtx* c, const McnnClImg& shape, u32 ids[2]);

using McnnClWeightsFn = u32 (*)(ST_MCNNNETCL* net, McnnClLayer* L, McnnWeightReader* w, i32 inputCount,
                                const SuperNetInpInf* inputs);
// A pre-execution size rule: the layer's outputs are bound already (unless
// the row binds its own); `text` is the row's message.
using McnnClPreExeFn = u32 (*)(McnnClNetInfo* ni, McnnClLayer* L, const char* text, i32 inputCount,
                               const SuperNetImg* inputs);

struct McnnClLayerOps {
  u32 recordSize;
  // Reads the words after the code: 0 or a code. The layer record's common
  // fields are set first.
  u32 (*setup)(McnnClSetupCtx* c);
  // Loads the kind's weights from the blob (null: none); frees every device
  // object and host copy its record holds (null: nothing to free).
  McnnClWeightsFn weights;
  void (*release)(McnnClLayer* L);
  // Checks the kind's shapes against its words and counts its launches:
  // kMcnnClPlanNodes, kMcnnClPlanDone or a code; then (null: none) plans
  // its scratch images once its outputs hold nodes.
  u32 (*plan)(McnnClPlanCtx* c);
  u32 (*scratch)(McnnClPlanCtx* c);
  // The pre-execution step's message (null: none), logged when binding the
  // outputs fails and by the shared rules; the actual output size rule; true
  // when the rule binds the outputs itself (to buffers of the net's own
  // rather than pond images).
  const char* preexeText;
  McnnClPreExeFn preexe;
  bool ownBinding;
  McnnClLayerEntry entry;
  // With a ReLU right after it: whether the pair runs as one launch (the
  // images already checked to chain), and that launch.
  bool (*fusesRelu)(const McnnClLayer& L, const McnnClLayer& relu);
  u32 (*fusedEntry)(void* record, void* reluRecord);
};

// The row of a device layer code, or null for a code the back end does not
// build.
const McnnClLayerOps* mcClLayerOps(i32 code);
// The largest record of any kind, rounded up to kMcnnClRecordAlign: every
// layer's room in the net's parameter area is at most this.
constexpr u32 kMcnnClRecordAlign = 16;
u32 mcClMaxRecordSize(void);
inline u32 McnnClRecordRoom(u32 size) {
  return (size + kMcnnClRecordAlign - 1) / kMcnnClRecordAlign * kMcnnClRecordAlign;
}

extern const McnnClLayerOps kMcnnClLayerOpsBN, kMcnnClLayerOpsConv, kMcnnClLayerOpsDropOut, kMcnnClLayerOpsEltwise,
    kMcnnClLayerOpsFC, kMcnnClLayerOpsLrn, kMcnnClLayerOpsPool, kMcnnClLayerOpsRelu, kMcnnClLayerOpsSoftmax,
    kMcnnClLayerOpsDeconv, kMcnnClLayerOpsInpImg, kMcnnClLayerOpsConcat, kMcnnClLayerOpsScale, kMcnnClLayerOpsSigmoid,
    kMcnnClLayerOpsUpSample, kMcnnClLayerOpsSlice, kMcnnClLayerOpsNormalize, kMcnnClLayerOpsFlatten,
    kMcnnClLayerOpsDetOut, kMcnnClLayerOpsReshape, kMcnnClLayerOpsIntegral, kMcnnClLayerOpsPriorBox,
    kMcnnClLayerOpsShuffle, kMcnnClLayerOpsPermute, kMcnnClLayerOpsResize, kMcnnClLayerOpsInstanceNorm,
    kMcnnClLayerOpsMVN, kMcnnClLayerOpsConvElt, kMcnnClLayerOpsDFT, kMcnnClLayerOpsBlend;

// What the kinds' steps share.
namespace mcnnclkit {

inline i32 Round4(i32 v) { return (v + 3) & ~3; }

inline bool SameShape(const McnnClImg& a, const McnnClImg& b) {
  return a.iImgChnl == b.iImgChnl && a.iImgHgt == b.iImgHgt && a.iImgWth == b.iImgWth;
}

// --- set-up and weights

// Window words of a layer (kernel, stride, dilation, margins) within
// +-4096: the plan, the pre-execution and the launchers work out sizes from
// them in 32 bits (a stride times a 65536-wide map, a dilation times a
// kernel), which such words keep far from overflow. Real nets use a few.
bool WindowWordsFit(std::initializer_list<i32> words);
// The words convolution and deconvolution records begin with, in this
// order: kernel, stride and dilation (height then width each), bias flag,
// groups, and the top, bottom, left and right margins; and whether the
// window words among them fit the bound above.
template <typename P>
void ReadWindowWords(McnnProtoReader* r, P* p) {
  p->iKnlH = r->Int();
  p->iKnlW = r->Int();
  p->iStdH = r->Int();
  p->iStdW = r->Int();
  p->iDilH = r->Int();
  p->iDilW = r->Int();
  p->iBiasFlag = r->Int();
  p->iGrpNum = r->Int();
  p->stPad.iPadTop = r->Int();
  p->stPad.iPadBottom = r->Int();
  p->stPad.iPadLeft = r->Int();
  p->stPad.iPadRight = r->Int();
}
template <typename P>
bool WindowFits(const P* p) {
  return WindowWordsFit({p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->iDilH, p->iDilW, p->stPad.iPadTop,
                         p->stPad.iPadBottom, p->stPad.iPadLeft, p->stPad.iPadRight});
}

// Input descriptor of the input layer whose output is image `num`.
const SuperNetInpInf* InputFor(const ST_MCNNNETCL* net, u32 num, i32 inputCount, const SuperNetInpInf* inputs);

// Host floats of a loader step, taken from the platform heap (so the
// allocation-failure hook reaches every loader); ok() is false when the
// last allocation failed.
class HostFloats {
 public:
  HostFloats() = default;
  HostFloats(size_t n, float v) { assign(n, v); }
  ~HostFloats() { Drop(); }
  HostFloats(const HostFloats&) = delete;
  HostFloats& operator=(const HostFloats&) = delete;
  bool assign(size_t n, float v) {
    float* q = n ? static_cast<float*>(MMemAlloc(0, n * sizeof(float))) : nullptr;
    if (n && !q) {
      ok_ = false;
      return false;
    }
    for (size_t k = 0; k < n; ++k) q[k] = v;
    Drop();
    p_ = q;
    n_ = n;
    ok_ = true;
    return true;
  }
  bool ok() const { return ok_; }
  bool empty() const { return n_ == 0; }
  size_t size() const { return n_; }
  float* data() { return p_; }
  const float* data() const { return p_; }
  float& operator[](size_t i) { return p_[i]; }
  const float& operator[](size_t i) const { return p_[i]; }

 private:
  void Drop() {
    if (p_) MMemFree(0, p_);
    p_ = nullptr;
    n_ = 0;
  }
  float* p_ = nullptr;
  size_t n_ = 0;
  bool ok_ = true;
};

// n floats of the blob into v (false for a count beyond the blob or a
// failed allocation).
bool ReadFloats(McnnWeightReader* w, i32 n, HostFloats* v);
// A layer's bias of `want` values: nothing to read without the flag (v
// stays empty: the layer adds zeros), else a count word that must be `want`
// and that many floats. kBiasRead, kBiasBadCount (no count word, or another
// count, left in *count for the caller's log) or kBiasShort.
enum McnnClBiasRead { kBiasRead = 0, kBiasBadCount, kBiasShort };
McnnClBiasRead ReadBias(McnnWeightReader* w, bool flag, i32 want, HostFloats* v, i32* count);
// Makes and fills a weight matrix image from host values (rows x perRow).
u32 UploadMat(const ST_CLINFO* cl, McnnClMat* m, i32 rows, i32 perRow, const HostFloats& host);
inline const ST_CLINFO* ClOf(ST_MCNNNETCL* net) { return &net->pstNetInfo->stCL; }
// A parameter-create step with the bytes it took from the blob.
template <typename F>
u32 Consumed(McnnWeightReader* w, u64* bytes, F&& load) {
  const u64 at = w->pos;
  const u32 st = load();
  if (bytes) *bytes = w->pos - at;
  return st;
}
// Releases a vector's or a matrix's device object and clears it.
inline void Drop(McnnClVec* v) {
  mcClReleaseMem(v->buf);
  v->buf = nullptr;
}
inline void Drop(McnnClMat* m) {
  mcClReleaseMem(m->img);
  m->img = nullptr;
}

// --- plan

u32 ShapeErr(const char* msg, const McnnClImg& in, const McnnClImg& out);
// The common plan of kinds whose output has the input's shape: one launch.
u32 PlanSame(McnnClPlanCtx* c);

// --- pre-execution

// The output's actual size within the planned one, written into its record
// (0, or MCNN_CL_ERR_SIZE logged with `text`).
u32 SetActual(McnnClImg* o, i32 h, i32 w, const char* text);
// MCNN_CL_ERR_SIZE logged with `text`.
u32 Refuse(const char* text);
// Every output at its planned size.
u32 AtPlanned(McnnClLayer* L, const char* text);
// The first output at the first input's actual size.
u32 SameAsInput(McnnClLayer* L, const char* text);
// The inputs' planned sizes become their actual ones (concat, blend).
void InputsAtPlanned(McnnClLayer* L);
// The rules of the kinds whose output keeps its input's size, and of those
// that produce their planned size whatever their inputs.
u32 PreExeSame(McnnClNetInfo* ni, McnnClLayer* L, const char* text, i32 inputCount, const SuperNetImg* inputs);
u32 PreExePlanned(McnnClNetInfo* ni, McnnClLayer* L, const char* text, i32 inputCount, const SuperNetImg* inputs);

// --- launch

extern const size_t kLocal3[3];
// Logs and answers MCNN_CL_ERR_DEVICE when either map has no image.
u32 Missing(const McnnClImg& a, const McnnClImg& b);
inline bool Bound(const McnnClImg* m) { return m && m->pmcImgBuf && m->pmcImgBuf->img; }
// Three-dimensional texel grid of a map: (W + 3) / 4, H, C.
void Grid(const McnnClImg& m, size_t g[3]);
// A kernel shape and its slot.
struct Shape {
  i32 kh, kw, sh, sw, dh, dw, group, slot;
};
bool Find(const Shape* t, size_t n, i32 kh, i32 kw, i32 sh, i32 sw, i32 dh, i32 dw, i32* g, i32* s);
template <size_t N>
bool Find(const Shape (&t)[N], i32 kh, i32 kw, i32 sh, i32 sw, i32 dh, i32 dw, i32* g, i32* s) {
  return Find(t, N, kh, kw, sh, sw, dh, dw, g, s);
}
// A map kernel of one input and one output of equal shape: input, output,
// then the texel width, height and channels (and one more value, before
// the sizes for kernels of group 0). `text` names the launch in the log.
u32 SameShapeLaunch(const McnnClParamHead* p, McnnClKernel kernel, const char* text, const McnnClArg* extra,
                    bool grid2d);
// The bound image of a scratch record planned for a launcher.
u32 ScratchImg(McnnClNetInfo* ni, u32 id, const McnnClImg& shape, McnnClImg* s);

}  // namespace mcnnclkit

#endif
