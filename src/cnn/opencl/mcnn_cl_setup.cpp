// Layer setup from the proto words and weight loading into device layouts.
#include <cstring>

#include "cnn/opencl/mcnn_cl_layers.h"
#include "platform/android_log.h"
#include "platform/mmem.h"

namespace {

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
  if (r->overrun || m->iImgChnl < 1 || m->iImgHgt < 1 || m->iImgWth < 1 || m->iImgChnl > 65536 ||
      m->iImgHgt > 65536 || m->iImgWth > 65536)
    return false;
  ++*next;
  --*left;
  return true;
}

i32 Round4(i32 v) { return (v + 3) & ~3; }

bool SameShape(const McnnClImg& a, const McnnClImg& b) {
  return a.iImgChnl == b.iImgChnl && a.iImgHgt == b.iImgHgt && a.iImgWth == b.iImgWth;
}

// Input descriptor of the input layer whose output is image `num`.
const SuperNetInpInf* InputFor(const ST_MCNNNETCL* net, u32 num, i32 inputCount, const SuperNetInpInf* inputs) {
  const McnnClNetInfo* ni = net->pstNetInfo;
  for (i32 k = 0; k < inputCount && inputs; ++k) {
    char name[MCNN_NAME_LEN + 1] = {0};
    std::memcpy(name, inputs[k].acImgName, MCNN_NAME_LEN);
    if (mcGetImgIDByName_cl(name, ni->iNetInpImgNum, ni->pstInpMap) == num) return &inputs[k];
  }
  return nullptr;
}

// Fills and uploads a weight matrix image from host values (rows x perRow).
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

bool ReadFloats(McnnWeightReader* w, i32 n, HostFloats* v) {
  if (n < 0 || static_cast<u64>(n) * 4 > w->len) return false;
  if (!v->assign(static_cast<size_t>(n), 0.0f)) return false;
  return w->Floats(n, v->data());
}

// Full-depth convolution: R rows (the output vector's length, else its
// channels); row o holds, for each input channel i of its group and kernel
// row y, the kw values of that row at (i x kh + y) x (kw rounded up to 4).
u32 FullDepthWeights(const ST_CLINFO* cl, McnnClLayer* L, McnnClParam* p, McnnWeightReader* w, i32 K) {
  const McnnClImg& in = L->pstInp[0];
  const McnnClImg& out = L->pstOut[0];
  const i32 g = p->iGrpNum, kh = p->iKnlH, kw = p->iKnlW, Ci = in.iImgChnl;
  const i32 R = out.iKind == 1 ? out.iImgWth : out.iImgChnl;
  if (g < 1 || Ci % g || kh < 1 || kw < 1) {
    MCNN_CL_LOG("Error: iGrpNum is 0\n");
    MCNN_CL_LOG("mcCreateConvCLMat ERR: %x \n", MCNN_CL_ERR_DEVICE);
    return MCNN_CL_ERR_WEIGHTS;
  }
  const i32 cpg = Ci / g;
  if (static_cast<i64>(K) != static_cast<i64>(R) * kh * cpg * kw) {
    MCNN_CL_LOG("iKnlMatHgt: %d iKnlMatWth: %d iKnlSize: %d \n", R, kh * Ci * kw / g, K);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats vals;
  if (!ReadFloats(w, K, &vals)) return MCNN_CL_ERR_WEIGHTS;
  const i32 kw4 = Round4(kw), perRow = kw4 * kh * cpg;
  HostFloats host(static_cast<size_t>(R) * perRow, 0.0f);
  if (!host.ok()) return MCNN_CL_ERR_NO_MEMORY;
  for (i32 o = 0; o < R; ++o)
    for (i32 i = 0; i < cpg; ++i)
      for (i32 y = 0; y < kh; ++y)
        for (i32 x = 0; x < kw; ++x)
          host[static_cast<size_t>(o) * perRow + static_cast<size_t>(i * kh + y) * kw4 + x] =
              vals[((static_cast<size_t>(o) * cpg + i) * kh + y) * kw + x];
  u32 st = UploadMat(cl, &p->stKnl, R, perRow, host);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateConvCLMat ERR: %x \n", st);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats bias;
  if (p->iBiasFlag == 1) {
    i32 nb = 0;
    if (!w->I32(&nb) || nb != R) {
      MCNN_CL_LOG("iOutC: %d iBiasSize: %d \n", R, nb);
      return MCNN_CL_ERR_WEIGHTS;
    }
    if (!ReadFloats(w, nb, &bias)) return MCNN_CL_ERR_WEIGHTS;
  }
  st = mcCreateCLVec(cl, bias.empty() ? nullptr : bias.data(), static_cast<u32>(R), &p->stBias);
  if (st != 0) MCNN_CL_LOG("mcCreateCLVec ERR: %d \n", st);
  return st;
}

// Convolution and fused-sum convolution weights (general, 1 x 1 layouts).
u32 ConvWeights(const ST_CLINFO* cl, McnnClLayer* L, McnnClParam* p, McnnWeightReader* w) {
  u32 flag = 0;
  if (!w->U32(&flag)) return MCNN_CL_ERR_WEIGHTS;
  if (flag != 0) {
    const u8* b = reinterpret_cast<const u8*>(&flag);
    MCNN_CL_LOG("iFlag : %d , %d %d %d %d \n", b[0] + b[1] + b[2] + b[3], b[0], b[1], b[2], b[3]);
    if (flag == MCNN_WEIGHT_FLAG_HALF)
      MCNN_CL_LOG("don't support half-precision yet ! %d \n", b[0] + b[1] + b[2] + b[3]);
    else
      MCNN_CL_LOG("don't support quantized yet ! %d \n", b[0] + b[1] + b[2] + b[3]);
    return MCNN_CL_ERR_WEIGHTS;
  }
  const McnnClImg& in = L->pstInp[0];
  const McnnClImg& out = L->pstOut[0];
  const i32 g = p->iGrpNum, kh = p->iKnlH, kw = p->iKnlW, Ci = in.iImgChnl, Co = out.iImgChnl;
  const bool full = p->iFullFlag == 1;
  if (full && L->iType != MCNN_LAYER_CONV) {
    MCNN_CL_LOG("Don't Support full conv \n");
    return MCNN_CL_ERR_WEIGHTS;
  }
  i32 K = 0;
  if (!w->I32(&K)) return MCNN_CL_ERR_WEIGHTS;
  if (full) return FullDepthWeights(cl, L, p, w, K);
  if (g < 1 || Co % g || Ci % g) {
    // A group count below 1 (or not dividing the channels) is refused.
    MCNN_CL_LOG("Error: iGrpNum is 0\n");
    MCNN_CL_LOG("mcCreateConvCLMat ERR: %x \n", MCNN_CL_ERR_DEVICE);
    return MCNN_CL_ERR_WEIGHTS;
  }
  if (static_cast<i64>(K) != static_cast<i64>(Co / g) * kh * Ci * kw) {
    MCNN_CL_LOG("iKnlMatHgt: %d iKnlMatWth: %d iKnlSize: %d \n", Co / g, kh * Ci * kw, K);
    MCNN_CL_LOG("iInC: %d iOutC: %d iGroup: %d  \n", Ci, Co, g);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats vals;
  if (!ReadFloats(w, K, &vals)) return MCNN_CL_ERR_WEIGHTS;
  const i32 cpg = Ci / g;
  const bool one = kh == 1 && kw == 1;
  const i32 slot = Round4(kh * kw);
  const i32 perRow = one ? Round4(Ci) : slot * Ci;
  HostFloats host(static_cast<size_t>(Co) * perRow, 0.0f);
  if (!host.ok()) return MCNN_CL_ERR_NO_MEMORY;
  for (i32 o = 0; o < Co; ++o)
    for (i32 i = 0; i < cpg; ++i)
      for (i32 t = 0; t < kh * kw; ++t)
        host[static_cast<size_t>(o) * perRow + (one ? i : i * slot + t)] =
            vals[(static_cast<size_t>(o) * cpg + i) * kh * kw + t];
  u32 st = UploadMat(cl, &p->stKnl, Co, perRow, host);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateConvCLMat ERR: %x \n", st);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats bias;
  if (p->iBiasFlag == 1) {
    i32 nb = 0;
    if (!w->I32(&nb) || nb != Co) {
      MCNN_CL_LOG("iOutC: %d iBiasSize: %d \n", Co, nb);
      return MCNN_CL_ERR_WEIGHTS;
    }
    if (!ReadFloats(w, nb, &bias)) return MCNN_CL_ERR_WEIGHTS;
  }
  st = mcCreateCLVec(cl, bias.empty() ? nullptr : bias.data(), static_cast<u32>(Co), &p->stBias);
  if (st != 0) MCNN_CL_LOG("mcCreateCLVec ERR: %d \n", st);
  return st;
}

// Inner product: N rows; row o holds, for each input channel c and row y,
// the Wi weights of that row at (c x Hi + y) x (Wi rounded up to 4).
u32 FcWeights(const ST_CLINFO* cl, McnnClLayer* L, McnnClParam* p, McnnWeightReader* w) {
  u32 flag = 0;
  if (!w->U32(&flag)) return MCNN_CL_ERR_WEIGHTS;
  if (flag != 0) {
    MCNN_CL_LOG("Weight Flag Err!\n");
    return MCNN_CL_ERR_WEIGHTS;
  }
  const McnnClImg& in = L->pstInp[0];
  const McnnClImg& out = L->pstOut[0];
  const i64 N = static_cast<i64>(out.iImgWth) * out.iImgChnl * out.iImgHgt;
  const i32 Ci = in.iKind == 1 ? 1 : in.iImgChnl, Hi = in.iKind == 1 ? 1 : in.iImgHgt, Wi = in.iImgWth;
  i32 K = 0;
  if (!w->I32(&K) || static_cast<i64>(K) != N * Ci * Wi * Hi || N > (1 << 20)) {
    MCNN_CL_LOG("%d %d %d %d %d %d ~ %d \n", Ci, out.iImgChnl, out.iImgHgt, out.iImgWth, Hi, Wi, K);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats vals;
  if (!ReadFloats(w, K, &vals)) return MCNN_CL_ERR_WEIGHTS;
  const i32 W4 = Round4(Wi);
  const i32 perRow = in.iKind == 1 ? Round4(Ci * Hi * Wi) : W4 * Hi * Ci;
  HostFloats host(static_cast<size_t>(N) * perRow, 0.0f);
  if (!host.ok()) return MCNN_CL_ERR_NO_MEMORY;
  const size_t per = static_cast<size_t>(Ci) * Hi * Wi;
  for (i64 o = 0; o < N; ++o)
    for (i32 c = 0; c < Ci; ++c)
      for (i32 y = 0; y < Hi; ++y)
        for (i32 x = 0; x < Wi; ++x) {
          const size_t at = in.iKind == 1 ? static_cast<size_t>((c * Hi + y) * Wi + x)
                                          : static_cast<size_t>((c * Hi + y) * W4 + x);
          host[static_cast<size_t>(o) * perRow + at] = vals[static_cast<size_t>(o) * per + (static_cast<size_t>(c) * Hi + y) * Wi + x];
        }
  u32 st = UploadMat(cl, &p->stKnl, static_cast<i32>(N), perRow, host);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateFCCLMat ERR: %x \n", st);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats bias;
  if (p->iBiasFlag == 1) {
    i32 nb = 0;
    if (!w->I32(&nb) || nb != N) {
      MCNN_CL_LOG("Out_C_H_W: %d %d %d BiasSize: %d \n", out.iImgChnl, out.iImgHgt, out.iImgWth, nb);
      return MCNN_CL_ERR_WEIGHTS;
    }
    if (!ReadFloats(w, nb, &bias)) return MCNN_CL_ERR_WEIGHTS;
  }
  st = mcCreateCLVec(cl, bias.empty() ? nullptr : bias.data(), static_cast<u32>(N), &p->stBias);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateCLVec ERR: %x \n", st);
    return MCNN_CL_ERR_WEIGHTS;
  }
  return 0;
}

u32 DeconvWeights(const ST_CLINFO* cl, i32 version, McnnClLayer* L, McnnClParam* p, McnnWeightReader* w) {
  u32 flag = 0;
  if (!w->U32(&flag)) return MCNN_CL_ERR_WEIGHTS;
  if (flag != 0) {
    MCNN_CL_LOG("Weight Flag ERR \n");
    return MCNN_CL_ERR_WEIGHTS;
  }
  const i32 g = p->iGrpNum, kh = p->iKnlH, kw = p->iKnlW, Ci = L->pstInp[0].iImgChnl, Co = L->pstOut[0].iImgChnl;
  i32 K = 0;
  if (!w->I32(&K)) return MCNN_CL_ERR_WEIGHTS;
  if (g < 1 || Co % g || Ci % g) {
    MCNN_CL_LOG("Error: iGrpNum is 0\n");
    MCNN_CL_LOG("mcCreateDeConvCLMat ERR: %x \n", MCNN_CL_ERR_MODEL);
    return MCNN_CL_ERR_WEIGHTS;
  }
  if (static_cast<i64>(K) != static_cast<i64>(kw) * Ci * kh / g * Co) {
    MCNN_CL_LOG("Net Init Load Model Error: iKnlBufWth*iKnlBufHgt:%d, iKnlTtl:%d\n", kw * Ci * kh / g * Co, K);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats vals;
  if (!ReadFloats(w, K, &vals)) return MCNN_CL_ERR_WEIGHTS;
  const i32 cpg = Ci / g, opg = Co / g, taps = kh * kw, slot = Round4(taps);
  if (version != MCNN_FRAMEWORK_187 && taps == 1) {
    MCNN_CL_LOG("The Deconv Kernel == 1x1 \n");
    MCNN_CL_LOG("mcCreateDeConvCLMat ERR: %x \n", MCNN_CL_ERR_DECONV_1X1);
    return MCNN_CL_ERR_WEIGHTS;
  }
  // Every row o holds, for each input channel i of its group, the taps of
  // (o, i) at i x slot: the kernels read one layout for both stored orders.
  const i32 perRow = slot * cpg;
  HostFloats host(static_cast<size_t>(Co) * perRow, 0.0f);
  if (!host.ok()) return MCNN_CL_ERR_NO_MEMORY;
  for (i32 o = 0; o < Co; ++o) {
    const i32 gi = o / opg, j = o % opg;
    for (i32 i = 0; i < cpg; ++i)
      for (i32 t = 0; t < taps; ++t) {
        size_t src;
        if (version == MCNN_FRAMEWORK_187)
          src = (static_cast<size_t>(o) * cpg + i) * taps + t;  // output channel first
        else
          src = ((static_cast<size_t>(gi) * cpg + i) * opg + j) * taps + t;  // group, input, output
        host[static_cast<size_t>(o) * perRow + i * slot + t] = vals[src];
      }
  }
  u32 st = UploadMat(cl, &p->stKnl, Co, perRow, host);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateDeConvCLMat ERR: %x \n", st);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats bias;
  if (p->iBiasFlag == 1) {
    i32 nb = 0;
    if (!w->I32(&nb) || nb != Co) {
      MCNN_CL_LOG("Bias Size ERR: %d %d \n", nb, Co);
      return MCNN_CL_ERR_WEIGHTS;
    }
    if (!ReadFloats(w, nb, &bias)) return MCNN_CL_ERR_WEIGHTS;
  }
  st = mcCreateCLVec(cl, bias.empty() ? nullptr : bias.data(), static_cast<u32>(Co), &p->stBias);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateCLVec ERR: %d \n", st);
    return MCNN_CL_ERR_WEIGHTS;
  }
  return 0;
}

// ReLU slopes: c values (zeros, one shared slope repeated, or per channel).
u32 ReluWeights(const ST_CLINFO* cl, McnnClLayer* L, McnnClParam* p, McnnWeightReader* w) {
  const McnnClImg& in = L->pstInp[0];
  const i32 c = in.iKind == 1 ? in.iImgWth : (in.iKind == 2 ? 0 : in.iImgChnl);
  const i32 type = p->iReluType, n = p->stVec0.iVectLenth;
  HostFloats s;
  if ((type == 0 || type == 3) && n == 1) {
    if (!ReadFloats(w, 1, &s)) return MCNN_CL_ERR_WEIGHTS;
    if (!s.assign(static_cast<size_t>(c), 0.0f)) return MCNN_CL_ERR_WEIGHTS;
  } else if (type == 1 && n == 1) {
    if (!ReadFloats(w, 1, &s)) return MCNN_CL_ERR_WEIGHTS;
    const float one = s[0];
    if (!s.assign(static_cast<size_t>(c), one)) {
      MCNN_CL_LOG("Malloc Buf Err\n");
      return MCNN_CL_ERR_WEIGHTS;
    }
  } else if ((type == 2 || type == 1) && n == c) {
    // Per-channel slopes (the built-in networks store them under type 1 too).
    if (!ReadFloats(w, n, &s)) return MCNN_CL_ERR_WEIGHTS;
  } else {
    if (type < 0 && n == 1)
      MCNN_CL_LOG("don't support this type relu: [%d]\n", type);
    else
      MCNN_CL_LOG("NET INIT LOADMODEL ERROR! TYPE : %d SlopeLen : %d iInpChnl : %d\n", type, n, c);
    return MCNN_CL_ERR_WEIGHTS;
  }
  const u32 st = mcCreateCLVec(cl, s.empty() ? nullptr : s.data(), static_cast<u32>(c), &p->stVec0);
  if (st != 0) MCNN_CL_LOG("mcCreateCLVec Error: %d\n", st);
  return st;
}

u32 BnWeights(const ST_CLINFO* cl, McnnClLayer* L, McnnClParam* p, McnnWeightReader* w) {
  const McnnClImg& in = L->pstInp[0];
  const i32 expect = in.iKind == 1 ? in.iImgWth : in.iImgChnl;
  HostFloats B, A;
  i32 n = 0;
  if (!w->I32(&n) || n != expect || !ReadFloats(w, n, &B)) {
    MCNN_CL_LOG("BN Param Err: %d %d \n", n, expect);
    return MCNN_CL_ERR_NO_MEMORY;
  }
  if (!w->I32(&n) || n != expect || !ReadFloats(w, n, &A)) {
    MCNN_CL_LOG("BN Param Err: %d %d \n", n, expect);
    return MCNN_CL_ERR_NO_MEMORY;
  }
  // The first vector of the record multiplies, the second is added.
  if (mcCreateCLVec(cl, B.data(), static_cast<u32>(n), &p->stVec1) != 0) {
    MCNN_CL_LOG("BN CreateCLVec Error: stBData!\n");
    return MCNN_CL_ERR_NO_MEMORY;
  }
  if (mcCreateCLVec(cl, A.data(), static_cast<u32>(n), &p->stVec0) != 0) {
    MCNN_CL_LOG("BN CreateCLVec Error: stAData!\n");
    return MCNN_CL_ERR_NO_MEMORY;
  }
  return 0;
}

u32 ScaleWeights(const ST_CLINFO* cl, McnnClLayer* L, McnnClParam* p, McnnWeightReader* w) {
  const i32 Ci = L->pstInp[0].iImgChnl, Co = L->pstOut[0].iImgChnl;
  HostFloats s, b;
  i32 n = 0;
  if (!w->I32(&n) || n != Ci || !ReadFloats(w, n, &s)) {
    MCNN_CL_LOG("Scale Param Err: %d %d \n", n, Ci);
    return MCNN_CL_ERR_WEIGHTS;
  }
  if (p->iBiasFlag == 1) {
    i32 m = 0;
    if (!w->I32(&m) || m != Co || !ReadFloats(w, m, &b)) {
      MCNN_CL_LOG("Scale Param Err: %d %d \n", m, Co);
      return MCNN_CL_ERR_WEIGHTS;
    }
  }
  if (mcCreateCLVec(cl, s.data(), static_cast<u32>(Ci), &p->stVec0) != 0) return MCNN_CL_ERR_NO_MEMORY;
  // Without a bias the layer adds zeros, so it runs like any other scale.
  if (mcCreateCLVec(cl, b.empty() ? nullptr : b.data(), static_cast<u32>(Co), &p->stVec1) != 0) {
    MCNN_CL_LOG("Scale Param Err: %x \n", MCNN_CL_ERR_NO_MEMORY);
    return MCNN_CL_ERR_NO_MEMORY;
  }
  return 0;
}

u32 NormalizeWeights(const ST_CLINFO* cl, McnnClLayer* L, McnnClParam* p, McnnWeightReader* w) {
  const i32 C = L->pstInp[0].iImgChnl;
  i32 n = 0;
  if (!w->I32(&n)) return MCNN_CL_ERR_WEIGHTS;
  if ((p->iChannelShared == 1 && n != 1) || (p->iChannelShared != 1 && n != C) || C < 1) {
    MCNN_CL_LOG("NET INIT LOADMODEL ERROR! ChannelShared : %d ScaleLen : %d iInC : %d\n", p->iChannelShared, n, C);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats s;
  if (!ReadFloats(w, n, &s)) return MCNN_CL_ERR_WEIGHTS;
  if (n == 1 && C > 1) {
    const float one = s[0];
    if (!s.assign(static_cast<size_t>(C), one)) {
      MCNN_CL_LOG("Malloc Buf Err\n");
      return MCNN_CL_ERR_WEIGHTS;
    }
  }
  const u32 st = mcCreateCLVec(cl, s.data(), static_cast<u32>(C), &p->stVec0);
  if (st != 0) MCNN_CL_LOG("mcCreateCLVec Error: %d\n", st);
  return st;
}

// Scale, the bias when the flag is 1 (zeros otherwise, so the layer runs),
// then the mean and variance vectors (their values are replaced by each
// forward's statistics).
u32 InstanceNormWeights(const ST_CLINFO* cl, McnnClLayer* L, McnnClParam* p, McnnWeightReader* w) {
  const i32 C = L->pstInp[0].iImgChnl, Co = L->pstOut[0].iImgChnl;
  McnnClVec* dst[4] = {&p->stVec0, &p->stVec1, &p->stVec2, &p->stVec3};
  static const char* const kCount[4] = {"InstanceNorm Param Err: %d %d \n", "InstanceNorm bias Param Err: %d %d \n",
                                        "InstanceNorm mean Param Err: %d %d \n", "InstanceNorm var Param Err: %d %d \n"};
  static const char* const kUp[4] = {"InstanceNorm Param Err: %x \n", "InstanceNorm bias Param Err: %x \n",
                                     "InstanceNorm mean Param Err: %x \n", "InstanceNorm var Param Err: %x \n"};
  for (int k = 0; k < 4; ++k) {
    const i32 want = k == 1 ? Co : C;
    HostFloats s;
    if (k != 1 || p->iBiasFlag == 1) {
      i32 n = 0;
      if (!w->I32(&n)) return MCNN_CL_ERR_WEIGHTS;
      if (n != want) {
        MCNN_CL_LOG(kCount[k], n, want);
        return MCNN_CL_ERR_WEIGHTS;
      }
      if (!ReadFloats(w, n, &s)) return MCNN_CL_ERR_WEIGHTS;
    }
    if (mcCreateCLVec(cl, s.empty() ? nullptr : s.data(), static_cast<u32>(want), dst[k]) != 0) {
      MCNN_CL_LOG(kUp[k], MCNN_CL_ERR_NO_MEMORY);
      return MCNN_CL_ERR_NO_MEMORY;
    }
  }
  return 0;
}

u32 PriorWeights(const ST_CLINFO* cl, McnnClParam* p, McnnWeightReader* w) {
  static const char* const kMsg[3] = {
      "NET INIT LOADMODEL ERROR! iMinSizeLen: %d, pstPriorBoxParam->stMinSizeVec.iVectLenth: %d\n",
      "NET INIT LOADMODEL ERROR! iMaxSizeLen: %d, pstPriorBoxParam->stMaxSizeVec.iVectLenth: %d\n",
      "NET INIT LOADMODEL ERROR! iAspectRatioLen: %d, pstPriorBoxParam->stAspectRatioVec.iVectLenth: %d\n"};
  McnnClVec* v[3] = {&p->stVec0, &p->stVec1, &p->stVec2};
  for (int k = 0; k < 3; ++k) {
    i32 n = 0;
    if (!w->I32(&n)) return MCNN_CL_ERR_WEIGHTS;
    if (n != v[k]->iVectLenth) {
      MCNN_CL_LOG(kMsg[k], n, v[k]->iVectLenth);
      return MCNN_CL_ERR_WEIGHTS;
    }
    HostFloats s;
    if (n > 0 && !ReadFloats(w, n, &s)) return MCNN_CL_ERR_WEIGHTS;
    const u32 st = mcCreateCLVec(cl, n > 0 ? s.data() : nullptr, static_cast<u32>(n), v[k]);
    if (st != 0) return st;
  }
  return 0;
}

u32 UpSampleWeights(const ST_CLINFO* cl, McnnClParam* p, McnnWeightReader* w) {
  i32 n = 0;
  if (!w->I32(&n)) return MCNN_CL_ERR_WEIGHTS;
  if (n != p->stVec0.iVectLenth || n < 1) {
    MCNN_CL_LOG("NET INIT LOADMODEL ERROR: %d,%d\n", n, p->stVec0.iVectLenth);
    return MCNN_CL_ERR_WEIGHTS;
  }
  HostFloats s;
  if (!ReadFloats(w, n, &s)) return MCNN_CL_ERR_WEIGHTS;
  const u32 st = mcCreateCLVec(cl, s.data(), static_cast<u32>(n), &p->stVec0);
  if (st != 0) MCNN_CL_LOG("mcCreateCLVec Error: %d\n", st);
  return st;
}

u32 EltWeights(McnnClLayer* L, McnnClParam* p, McnnWeightReader* w) {
  if (p->iEltOp != 1) return 0;
  i32 n = 0;
  if (!w->I32(&n)) return MCNN_CL_ERR_WEIGHTS;
  if (n == 0) return 0;
  if (n != L->iInpNum) {
    MCNN_CL_LOG("Net Init Loadmodel Error: iInpImgNum=%d, iCoeffNum=%d\n", L->iInpNum, n);
    return MCNN_CL_ERR_WEIGHTS;
  }
  p->pfCoef = static_cast<float*>(MMemAlloc(0, static_cast<size_t>(n) * 4));
  if (!p->pfCoef) return MCNN_CL_ERR_NO_MEMORY;
  if (!w->Floats(n, p->pfCoef)) return MCNN_CL_ERR_WEIGHTS;
  p->iCoefNum = n;
  return 0;
}

u32 InputWeights(const ST_CLINFO* cl, ST_MCNNNETCL* net, McnnClLayer* L, McnnClParam* p, i32 inputCount,
                 const SuperNetInpInf* inputs) {
  const SuperNetInpInf* d = InputFor(net, McnnClImgNum(L->pstOut[0].iImgID), inputCount, inputs);
  if (!d) {
    MCNN_CL_LOG("No Matched Input Image ID \n");
    return MCNN_CL_ERR_MODEL;
  }
  if (p->iMeanKind != 0) {
    MCNN_CL_LOG("Just Support the Mean Data which is a vector and its lenth is channel!\n");
    return 0;
  }
  const u32 C = static_cast<u32>(L->pstOut[0].iImgChnl);
  if ((p->iHasMean == 1 && !d->pfMean) || (p->iHasNorm == 1 && !d->pfNorm)) return MCNN_CL_ERR_MODEL;
  // The descriptor's arrays hold one value per plane the pixel format gives
  // the net (the channel order in the high half: 4 one grey plane, 1 and 2
  // three; else the layout's own channels): an image of another channel
  // count would read past them. Formats of any channel count check nothing.
  const u32 layout = p->iPixFmt & 0xFFFFu, order = p->iPixFmt >> 16;
  u32 planes = 0;
  if (order == 4)
    planes = 1;
  else if (order == 1 || order == 2)
    planes = 3;
  else if (layout == 4)
    planes = 1;
  else if (layout == 8)
    planes = 4;
  else if (layout == 1 || layout == 2 || layout == 32 || layout == 64)
    planes = 3;
  if ((p->iHasMean == 1 || p->iHasNorm == 1) && planes != 0 && planes != C) {
    MCNN_CL_LOG("Input Image Mean/Norm Data Err \n");
    return MCNN_CL_ERR_MODEL;
  }
  if (p->iHasMean == 1 && mcCreateCLVec(cl, d->pfMean, C, &p->stVec0) != 0) {
    MCNN_CL_LOG("mcCreateCLVec: %x\n", MCNN_CL_ERR_NO_MEMORY);
    return MCNN_CL_ERR_NO_MEMORY;
  }
  if (p->iHasNorm == 1 && mcCreateCLVec(cl, d->pfNorm, C, &p->stVec1) != 0) {
    MCNN_CL_LOG("mcCreateCLVec: %x\n", MCNN_CL_ERR_NO_MEMORY);
    return MCNN_CL_ERR_NO_MEMORY;
  }
  return 0;
}

}  // namespace



namespace {

// What a kind's set-up reads and fills: the net, the proto cursor, the
// layer and its parameter record, and the next free image references.
struct McnnClSetupCtx {
  ST_MCNNNETCL* net;
  McnnProtoReader* r;
  McnnClLayer* L;
  McnnClParam* p;
  McnnClImg** nextIn;
  i32* inLeft;
  McnnClImg** nextOut;
  i32* outLeft;
  i32 inputCount;
  const SuperNetInpInf* inputs;
  // n input (output) references from the proto.
  bool Ins(i32 n) {
    L->iInpNum = n;
    for (i32 k = 0; k < n; ++k)
      if (!Quint(r, nextIn, inLeft)) return false;
    return true;
  }
  bool Outs(i32 n) {
    L->iOutNum = n;
    for (i32 k = 0; k < n; ++k)
      if (!Quint(r, nextOut, outLeft)) return false;
    return true;
  }
  // The window words of the convolution kinds.
  void ConvWords() {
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
    p->stPad.enPadType = static_cast<u32>(r->Int());
    p->stPad.enPadTerm = r->Int();
    p->stPad.fPadVal = static_cast<f32>(r->Int());
    p->iFullFlag = r->Int();
  }
};

// Window words of a layer (kernel, stride, dilation, margins) within
// +-4096: the plan, the pre-execution and the launchers work out sizes from
// them in 32 bits (a stride times a 65536-wide map, a dilation times a
// kernel), which such words keep far from overflow. Real nets use a few.
constexpr i32 kMaxWindowWord = 4096;

bool WindowWordsFit(const McnnClParam* p) {
  for (const i32 v : {p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->iDilH, p->iDilW, p->stPad.iPadTop,
                      p->stPad.iPadBottom, p->stPad.iPadLeft, p->stPad.iPadRight})
    if (v < -kMaxWindowWord || v > kMaxWindowWord) return false;
  return true;
}

u32 SetupBN(McnnClSetupCtx* c) {
  McnnClLayer* L = c->L;
  bool ok = c->Ins(1) && c->Outs(1);
  if (ok && !SameShape(L->pstInp[0], L->pstOut[0])) {
    MCNN_CL_LOG("BN Param Init Error!\n");
    return MCNN_CL_ERR_MODEL;
  }
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupConv(McnnClSetupCtx* c) {
  c->ConvWords();
  if (!WindowWordsFit(c->p)) return MCNN_CL_ERR_MODEL;
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupConvElt(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  c->ConvWords();
  p->iActType = r->Int();
  if (!WindowWordsFit(c->p)) return MCNN_CL_ERR_MODEL;
  return c->Ins(2) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupDropOut(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->fScale = r->Float();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupEltwise(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iEltOp = r->Int();
  const i32 n = r->Int();
  if (n < 1 || n > MCNN_CL_MAX_INPUTS) return MCNN_CL_ERR_MODEL;
  return c->Ins(n) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupPool(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iStdH = r->Int();
  p->iStdW = r->Int();
  p->iKnlH = r->Int();
  p->iKnlW = r->Int();
  p->iGlobal = r->Int();
  p->stPad.iPadTop = r->Int();
  p->stPad.iPadBottom = r->Int();
  p->stPad.iPadLeft = r->Int();
  p->stPad.iPadRight = r->Int();
  p->stPad.enPadType = static_cast<u32>(r->Int());
  p->stPad.enPadTerm = r->Int();
  p->stPad.fPadVal = 0.0f;
  p->iPoolMethod = r->Int();
  if (!WindowWordsFit(c->p)) return MCNN_CL_ERR_MODEL;
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupRelu(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iReluType = r->Int();
  p->stVec0.iVectLenth = r->Int();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupDeconv(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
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
  p->stPad.enPadTerm = r->Int();
  if (!WindowWordsFit(c->p)) return MCNN_CL_ERR_MODEL;
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupInpImg(McnnClSetupCtx* c) {
  McnnClParam* p = c->p;
  McnnClLayer* L = c->L;
  ST_MCNNNETCL* net = c->net;
  bool ok = true;
  L->iInpNum = 0;
  ok = c->Outs(1);
  if (!ok) return MCNN_CL_ERR_MODEL;
  const SuperNetInpInf* d = InputFor(net, McnnClImgNum(L->pstOut[0].iImgID), c->inputCount, c->inputs);
  if (!d) {
    MCNN_CL_LOG("No Matched Input Image ID \n");
    return MCNN_CL_ERR_MODEL;
  }
  p->iPixFmt = d->iPixFmt;
  if (d->iMeanNormShape < 3) p->iMeanKind = d->iMeanNormShape;
  p->iHasMean = d->iMeanFlag;
  p->iHasNorm = d->iNormFlag;
  if (d->iMeanNormShape < 0 || d->iMeanNormShape > 2) {
    MCNN_CL_LOG("Input Image Mean/Norm Data Err \n");
    return MCNN_CL_ERR_MODEL;
  }
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupConcat(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  bool ok = true;
  const i32 n = r->Int();
  if (n < 1 || n > MCNN_CL_MAX_INPUTS) return MCNN_CL_ERR_MODEL;
  ok = c->Ins(n) && c->Outs(1);
  p->iAxisCode = r->Int();
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupScale(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  McnnClLayer* L = c->L;
  bool ok = true;
  p->iBiasFlag = r->Int();
  ok = c->Ins(1) && c->Outs(1);
  if (ok && !SameShape(L->pstInp[0], L->pstOut[0])) {
    MCNN_CL_LOG("Param Err: %d=%d %d=%d %d=%d \n", L->pstInp[0].iImgChnl, L->pstOut[0].iImgChnl,
                L->pstInp[0].iImgHgt, L->pstOut[0].iImgHgt, L->pstInp[0].iImgWth, L->pstOut[0].iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupSigmoid(McnnClSetupCtx* c) {
  bool ok = c->Ins(1) && c->Outs(1);
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupSlice(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  bool ok = c->Ins(1);
  const i32 m = r->Int();
  if (!ok || m < 1 || m > MCNN_CL_MAX_INPUTS) return MCNN_CL_ERR_MODEL;
  ok = c->Outs(m);
  p->iAxisCode = r->Int();
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupFlatten(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iStartAxis = r->Int();
  p->iEndAxis = r->Int();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupReshape(McnnClSetupCtx* c) {
  bool ok = c->Ins(1) && c->Outs(1);
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupPermute(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iPermuteType = r->Int();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupFC(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iBiasFlag = r->Int();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupSoftmax(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  bool ok = c->Ins(1) && c->Outs(1);
  p->iAxisCode = r->Int();
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupShuffle(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iGrpNum = r->Int();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupResizeBilinear(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iAlign = r->Int();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupLrn(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iLocalSize = r->Int();
  p->fLrnAlpha = r->Float();
  p->fLrnBeta = r->Float();
  p->iRegion = r->Int();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupUpSample(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iStdW = p->iStdH = r->Int();
  p->stVec0.iVectLenth = r->Int();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupNormalize(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iNormA = r->Int();
  p->iNormB = r->Int();
  p->iChannelShared = r->Int();
  p->fEps = r->Float();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupInstanceNorm(McnnClSetupCtx* c) {
  // instance norm
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iBiasFlag = r->Int();
  p->fEps = r->Float();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupMVN(McnnClSetupCtx* c) {
  // MVN
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iNormA = r->Int();
  p->iNormB = r->Int();
  p->fEps = r->Float();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupDetOut(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  // The words of the CPU engine's record, so one model runs on both.
  p->stDet.iNumClasses = r->Int();
  p->stDet.iBackgroundLabelId = r->Int();
  p->stDet.fNmsThreshold = r->Float();
  p->stDet.iTopK = r->Int();
  p->stDet.iKeepTopK = r->Int();
  p->stDet.fConfidenceThreshold = r->Float();
  const i32 n = r->Int();
  if (n != 3) return MCNN_CL_ERR_MODEL;
  return c->Ins(n) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupPriorBox(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->stVec0.iVectLenth = r->Int();
  p->stVec1.iVectLenth = r->Int();
  p->stVec2.iVectLenth = r->Int();
  p->iFlip = r->Int();
  p->iClip = r->Int();
  for (f32& v : p->afVar) v = r->Float();
  p->iImgH = r->Int();
  p->iImgW = r->Int();
  p->fStepH = r->Float();
  p->fStepW = r->Float();
  p->fOffset = r->Float();
  const i32 n = r->Int();
  if (n < 1 || n > 2 || p->stVec0.iVectLenth < 0 || p->stVec1.iVectLenth < 0 || p->stVec2.iVectLenth < 0 ||
      (p->stVec1.iVectLenth != 0 && p->stVec1.iVectLenth < p->stVec0.iVectLenth))
    return MCNN_CL_ERR_MODEL;
  return c->Ins(n) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupIntegral(McnnClSetupCtx* c) {
  // integral
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iStdW = p->iStdH = r->Int();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupDFT(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClParam* p = c->p;
  p->iDftType = r->Int();
  return c->Ins(1) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 SetupBlend(McnnClSetupCtx* c) {
  // blend
  McnnProtoReader* r = c->r;
  const i32 n = r->Int();
  if (n < 1 || n > MCNN_CL_MAX_INPUTS) return MCNN_CL_ERR_MODEL;
  return c->Ins(n) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 MvnWeights(const ST_CLINFO* cl, McnnClLayer* L, McnnClParam* p) {
  // Work vectors of the statistics, overwritten on every forward.
  const u32 C = static_cast<u32>(L->pstInp[0].iImgChnl);
  if (mcCreateCLVec(cl, nullptr, C, &p->stVec2) != 0) {
    MCNN_CL_LOG("MVN mean Param Err: %x \n", MCNN_CL_ERR_NO_MEMORY);
    return MCNN_CL_ERR_NO_MEMORY;
  }
  if (mcCreateCLVec(cl, nullptr, C, &p->stVec3) != 0) {
    MCNN_CL_LOG("MVN var Param Err: %x \n", MCNN_CL_ERR_NO_MEMORY);
    return MCNN_CL_ERR_NO_MEMORY;
  }
  return 0;
}

// The weight step of each kind that has one, in the row's shape.
using ClWeightsFn = u32 (*)(ST_MCNNNETCL*, McnnClLayer*, McnnWeightReader*, i32, const SuperNetInpInf*);
const ST_CLINFO* Cl(ST_MCNNNETCL* n) { return &n->pstNetInfo->stCL; }
McnnClParam* Pm(McnnClLayer* L) { return static_cast<McnnClParam*>(L->pvdParam); }
u32 WBn(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return mcBNLayerParamCreate_array_cl(Cl(n), w, L, nullptr);
}
u32 WConv(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return mcConvLayerParamCreate_array_cl(Cl(n), w, L, nullptr);
}
u32 WConvElt(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return mcConvEltLayerParamCreate_array_cl(Cl(n), w, L, nullptr);
}
u32 WFc(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return mcFCLayerParamCreate_array_cl(Cl(n), w, L, nullptr);
}
u32 WDeconv(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return mcDeConvLayerParamCreate_array_cl(Cl(n), w, L, n->pstNetInfo->iVersion, nullptr);
}
u32 WRelu(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return ReluWeights(Cl(n), L, Pm(L), w);
}
u32 WScale(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return ScaleWeights(Cl(n), L, Pm(L), w);
}
u32 WElt(ST_MCNNNETCL*, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return EltWeights(L, Pm(L), w);
}
u32 WInput(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader*, i32 inputCount, const SuperNetInpInf* inputs) {
  return InputWeights(Cl(n), n, L, Pm(L), inputCount, inputs);
}
u32 WUpSample(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return UpSampleWeights(Cl(n), Pm(L), w);
}
u32 WNormalize(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return NormalizeWeights(Cl(n), L, Pm(L), w);
}
u32 WPrior(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return PriorWeights(Cl(n), Pm(L), w);
}
u32 WInstanceNorm(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  return InstanceNormWeights(Cl(n), L, Pm(L), w);
}
u32 WMvn(ST_MCNNNETCL* n, McnnClLayer* L, McnnWeightReader*, i32, const SuperNetInpInf*) {
  return MvnWeights(Cl(n), L, Pm(L));
}

// The device rows by code, 0x5500 onwards: each kind's set-up and weight
// step (null: the kind has none, or no device layer).
struct ClRow {
  u32 (*setup)(McnnClSetupCtx*);
  ClWeightsFn weights;
};
const ClRow kClRows[] = {
    {SetupBN, WBn},  // MCNN_LAYER_BN
    {SetupConv, WConv},  // MCNN_LAYER_CONV
    {SetupDropOut, nullptr},  // MCNN_LAYER_DROPOUT
    {SetupEltwise, WElt},  // MCNN_LAYER_ELTWISE
    {SetupFC, WFc},  // MCNN_LAYER_FC
    {SetupLrn, nullptr},  // MCNN_LAYER_LRN
    {SetupPool, nullptr},  // MCNN_LAYER_POOLING
    {SetupRelu, WRelu},  // MCNN_LAYER_RELU
    {SetupSoftmax, nullptr},  // MCNN_LAYER_SOFTMAX
    {SetupDeconv, WDeconv},  // MCNN_LAYER_DECONV
    {SetupInpImg, WInput},  // MCNN_LAYER_INPIMG
    {SetupConcat, nullptr},  // MCNN_LAYER_CONCAT
    {SetupScale, WScale},  // MCNN_LAYER_SCALE
    {nullptr, nullptr},
    {SetupSigmoid, nullptr},  // MCNN_LAYER_SIGMOID
    {nullptr, nullptr},
    {SetupUpSample, WUpSample},  // MCNN_LAYER_UPSAMPLE
    {SetupSlice, nullptr},  // MCNN_LAYER_SLICE
    {SetupNormalize, WNormalize},  // MCNN_LAYER_NORMALIZE
    {SetupFlatten, nullptr},  // MCNN_LAYER_FLATTEN
    {SetupDetOut, nullptr},  // MCNN_LAYER_DETOUT
    {SetupReshape, nullptr},  // MCNN_LAYER_RESHAPE
    {SetupIntegral, nullptr},  // MCNN_LAYER_GPU_16
    {SetupPriorBox, WPrior},  // MCNN_LAYER_PRIORBOX
    {SetupShuffle, nullptr},  // MCNN_LAYER_SHUFFLE
    {nullptr, nullptr},
    {SetupPermute, nullptr},  // MCNN_LAYER_PERMUTE
    {SetupResizeBilinear, nullptr},  // MCNN_LAYER_RESIZE_BILINEAR
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {SetupInstanceNorm, WInstanceNorm},  // 0x5520
    {nullptr, nullptr},
    {nullptr, nullptr},
    {SetupMVN, WMvn},  // 0x5523
    {nullptr, nullptr},
    {SetupConvElt, WConvElt},  // 0x5525
    {SetupDFT, nullptr},  // 0x5526
    {SetupBlend, nullptr},  // 0x5527
};

const ClRow* RowOf(i32 code) {
  const i64 slot = static_cast<i64>(code) - MCNN_LAYER_FIRST;
  if (slot < 0 || slot >= static_cast<i64>(sizeof kClRows / sizeof kClRows[0])) return nullptr;
  return &kClRows[slot];
}

}  // namespace

u32 mcClLayerSetup(ST_MCNNNETCL* net, i32 code, McnnProtoReader* r, McnnClLayer* L, McnnClParam* p,
                   McnnClImg** nextIn, i32* inLeft, McnnClImg** nextOut, i32* outLeft, i32 inputCount,
                   const SuperNetInpInf* inputs) {
  const ClRow* row = RowOf(code);
  if (!row || !row->setup) {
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
  p->pstLayer = L;
  p->iActType = -1;
  McnnClSetupCtx c{net, r, L, p, nextIn, inLeft, nextOut, outLeft, inputCount, inputs};
  const u32 st = row->setup(&c);
  if (st != 0) return st;
  return r->overrun ? static_cast<u32>(MCNN_CL_ERR_MODEL) : 0u;
}

u32 mcBNLayerSetup_cl(ST_MCNNNETCL* net, McnnProtoReader* r, McnnClLayer* layer, McnnClParam* param,
                      McnnClImg** nextIn, i32* inLeft, McnnClImg** nextOut, i32* outLeft) {
  return mcClLayerSetup(net, MCNN_LAYER_BN, r, layer, param, nextIn, inLeft, nextOut, outLeft, 0, nullptr);
}

u32 mcConvLayerSetup_cl(ST_MCNNNETCL* net, McnnProtoReader* r, McnnClLayer* layer, McnnClParam* param,
                        McnnClImg** nextIn, i32* inLeft, McnnClImg** nextOut, i32* outLeft) {
  return mcClLayerSetup(net, MCNN_LAYER_CONV, r, layer, param, nextIn, inLeft, nextOut, outLeft, 0, nullptr);
}

namespace {

// A parameter-create step with the bytes it took from the blob.
template <typename F>
u32 Consumed(McnnWeightReader* w, u64* bytes, F&& load) {
  const u64 at = w->pos;
  const u32 st = load();
  if (bytes) *bytes = w->pos - at;
  return st;
}

McnnClParam* ParamOf(McnnClLayer* L) { return static_cast<McnnClParam*>(L->pvdParam); }

}  // namespace

u32 mcBNLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, u64* bytes) {
  return Consumed(w, bytes, [&] { return BnWeights(cl, layer, ParamOf(layer), w); });
}

u32 mcConvLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, u64* bytes) {
  return Consumed(w, bytes, [&] { return ConvWeights(cl, layer, ParamOf(layer), w); });
}

u32 mcConvEltLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, u64* bytes) {
  return Consumed(w, bytes, [&] { return ConvWeights(cl, layer, ParamOf(layer), w); });
}

u32 mcDeConvLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, i32 version,
                                      u64* bytes) {
  return Consumed(w, bytes, [&] { return DeconvWeights(cl, version, layer, ParamOf(layer), w); });
}

u32 mcFCLayerParamCreate_array_cl(const ST_CLINFO* cl, McnnWeightReader* w, McnnClLayer* layer, u64* bytes) {
  return Consumed(w, bytes, [&] { return FcWeights(cl, layer, ParamOf(layer), w); });
}



u32 mcClLayerWeights(ST_MCNNNETCL* net, McnnClLayer* L, McnnWeightReader* w, i32 inputCount,
                     const SuperNetInpInf* inputs) {
  const ClRow* row = RowOf(static_cast<i32>(L->iType));
  return row && row->weights ? row->weights(net, L, w, inputCount, inputs) : 0u;
}

void mcClLayerRelease(McnnClLayer* L) {
  McnnClParam* p = static_cast<McnnClParam*>(L->pvdParam);
  if (!p) return;
  mcClReleaseMem(p->stKnl.img);
  mcClReleaseMem(p->stBias.buf);
  mcClReleaseMem(p->stVec0.buf);
  mcClReleaseMem(p->stVec1.buf);
  mcClReleaseMem(p->stVec2.buf);
  mcClReleaseMem(p->stVec3.buf);
  p->stKnl.img = p->stBias.buf = p->stVec0.buf = p->stVec1.buf = p->stVec2.buf = p->stVec3.buf = nullptr;
  if (p->pfCoef) MMemFree(0, p->pfCoef);
  p->pfCoef = nullptr;
  for (float*& h : p->apfDetIn) {
    if (h) MMemFree(0, h);
    h = nullptr;
  }
  if (p->pstDetOut) {
    if (p->pstDetOut->pvdHost) MMemFree(0, p->pstDetOut->pvdHost);
    MMemFree(0, p->pstDetOut);
    p->pstDetOut = nullptr;
  }
}
