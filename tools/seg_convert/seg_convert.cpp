// Operator mapping, TFLite graph -> engine layers:
// - 2-D and depthwise convolutions keep their taps (OHWI and 1HWC re-laid as
//   output, input, row, column); "same" padding becomes explicit margins,
//   the larger one at the bottom and right as the graph computes them.
// - The stem reads the engine's B, G, R planes: its input channels are
//   reversed, and the engine's input scaling (x - mean) / scale is folded
//   into its taps and bias so the graph still sees x / 255.
// - Hard-swish x relu6(x + 3) / 6: the producing convolution is divided by 6
//   (x' = x / 6), then BN 6 x' + 3 into a new image, ReLU6 on it, and the
//   product with x'. Each BN sits right before its own ReLU6, and no
//   activation follows a product, so a back end that fuses an activation
//   into the layer before it sees the same net.
// - Squeeze-excite: global average pooling, the two 1 x 1 convolutions, the
//   sigmoid and a product whose 1 x 1 second input the product layer
//   replicates over the plane.
// - Bilinear x2 with half-pixel centres: a fixed depthwise 4 x 4 stride-2
//   deconvolution with taps [1/4, 3/4, 3/4, 1/4] in each direction, cropped
//   by one on every side. Inside it is exact; the outermost row and column
//   miss the clamped neighbour (3/4 of the edge value instead of all of it).
// - The last 2 x 2 stride-2 transposed convolution and its sigmoid become a
//   two-channel deconvolution (-l, +l) times 6 / clamp, ReLU6, and a BN back
//   to the logit scale: channel 1 - channel 0 is the logit clamped to
//   [-clamp, clamp], and the instance's two-channel softmax of that pair is
//   the graph's sigmoid. A target may put the logit in channel 0 - channel 1
//   (the pair swapped) and take a one-channel second input, added to the
//   output through a convolution whose weights are all zero.
#include "seg_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace segconv {

namespace {

using mcnnw::Img;

void Same(int in, int k, int s, int* lo, int* hi) {
  const int out = (in + s - 1) / s;
  const int total = std::max((out - 1) * s + k - in, 0);
  *lo = total / 2;
  *hi = total - *lo;
}

struct Conv {
  const tfl::Model& g;
  const Target& t;
  mcnnw::Model* m;
  std::map<int, Img> img;
  std::vector<int> uses;
  std::vector<bool> done;
  std::string err;
  Img premask;

  Conv(const tfl::Model& gg, const Target& tt, mcnnw::Model* mm) : g(gg), t(tt), m(mm) {
    uses.assign(g.tensors.size(), 0);
    for (const tfl::Operator& o : g.ops)
      for (int v : o.inputs)
        if (v >= 0) ++uses[v];
    for (int v : g.outputs) ++uses[v];
    done.assign(g.ops.size(), false);
  }

  // The one operator reading tensor `v` when it is its only reader, or -1.
  int SoleReader(int v) const {
    if (uses[v] != 1) return -1;
    for (size_t k = 0; k < g.ops.size(); ++k)
      for (int in : g.ops[k].inputs)
        if (in == v) return static_cast<int>(k);
    return -1;
  }

  bool Fail(const std::string& e) {
    err = e;
    return false;
  }

  // Activation of the producer's output, emitted right after the producer.
  void Activate(int act, const Img& y) {
    if (act == 1) m->Relu(y);
    if (act == 3) m->Relu(y, 3);
  }

  void HardSwish(const Img& xs, int outTensor) {
    const std::vector<float> B(static_cast<size_t>(xs.c), 6.0f), A(static_cast<size_t>(xs.c), 3.0f);
    Img r = m->BatchNorm(xs, B, A, false);
    m->Relu(r, 3);
    img[outTensor] = m->Eltwise({xs, r}, 0, nullptr);
  }

  // Follows a producer: a sole ReLU, sigmoid or hard-swish reader is emitted
  // at once (returns the tensor the producer's result stands for).
  void Follow(size_t k, const Img& y) {
    const int out = g.ops[k].outputs[0];
    img[out] = y;
    const int r = SoleReader(out);
    if (r < 0 || done[r]) return;
    const tfl::Operator& a = g.ops[r];
    if (a.op == tfl::kRelu) {
      m->Relu(y);
    } else if (a.op == tfl::kRelu6) {
      m->Relu(y, 3);
    } else if (a.op == tfl::kLogistic) {
      m->Sigmoid(y);
    } else if (a.op == tfl::kHardSwish) {
      HardSwish(y, a.outputs[0]);
      done[r] = true;
      return;
    } else {
      return;
    }
    img[a.outputs[0]] = y;
    done[r] = true;
  }

  bool Run() {
    if (g.inputs.size() != 1 || g.outputs.size() != 1) return Fail("one input and one output expected");
    img[g.inputs[0]] = m->Input(t.inName, 3, t.size, t.size);
    if (!t.premaskName.empty()) premask = m->Input(t.premaskName, 1, t.size, t.size);
    for (size_t k = 0; k < g.ops.size(); ++k) {
      if (done[k]) continue;
      if (!Op(k)) return false;
      done[k] = true;
    }
    return err.empty() ? true : Fail(err);
  }

  const Img* In(const tfl::Operator& o, size_t i) {
    if (i >= o.inputs.size() || o.inputs[i] < 0) return nullptr;
    auto it = img.find(o.inputs[i]);
    return it == img.end() ? nullptr : &it->second;
  }

  const std::vector<float>* Data(const tfl::Operator& o, size_t i, size_t n) const {
    if (i >= o.inputs.size() || o.inputs[i] < 0) return nullptr;
    const std::vector<float>& d = g.tensors[o.inputs[i]].data;
    return d.size() == n ? &d : nullptr;
  }

  bool Op(size_t k) {
    const tfl::Operator& o = g.ops[k];
    const Img* x = In(o, 0);
    if (!x) return Fail("operator " + std::to_string(k) + ": input not produced yet");
    const int reader = SoleReader(o.outputs[0]);
    const bool swishNext = reader >= 0 && g.ops[reader].op == tfl::kHardSwish;
    switch (o.op) {
      case tfl::kConv:
      case tfl::kDepthwise: {
        const std::vector<int>& ws = g.tensors[o.inputs[1]].shape;
        if (ws.size() != 4) return Fail("filter shape");
        const bool dw = o.op == tfl::kDepthwise;
        const int co = dw ? ws[3] : ws[0], kh = ws[1], kw = ws[2], ci = dw ? 1 : ws[3];
        if (dw && (co != x->c || o.depthMult != 1)) return Fail("depthwise multiplier");
        if (!dw && ci != x->c) return Fail("channel count");
        const std::vector<float>* W = Data(o, 1, static_cast<size_t>(co) * kh * kw * ci);
        const std::vector<float>* Bv = Data(o, 2, static_cast<size_t>(co));
        if (!W || !Bv) return Fail("weights missing");
        const bool stem = o.inputs[0] == g.inputs[0];
        const float post = swishNext ? 1.0f / 6.0f : 1.0f;
        std::vector<float> w(W->size()), b(*Bv);
        const int K = kh * kw;
        for (int oc = 0; oc < co; ++oc)
          for (int ic = 0; ic < ci; ++ic)
            for (int tp = 0; tp < K; ++tp) {
              const int src = stem ? ci - 1 - ic : ic;
              const float v = dw ? (*W)[static_cast<size_t>(tp) * co + oc]
                                 : (*W)[(static_cast<size_t>(oc) * K + tp) * ci + src];
              float scaled = v;
              if (stem) {
                scaled = v * t.inScale / 255.0f;
                b[oc] += v * t.inMean / 255.0f;
              }
              w[(static_cast<size_t>(oc) * ci + ic) * K + tp] = scaled * post;
            }
        for (float& v : b) v *= post;
        mcnnw::ConvSpec s;
        s.co = co;
        s.kh = kh;
        s.kw = kw;
        s.sh = o.strideH;
        s.sw = o.strideW;
        s.dh = o.dilH;
        s.dw = o.dilW;
        s.groups = dw ? co : 1;
        if (o.padding == 0) {
          Same(x->h, (kh - 1) * s.dh + 1, s.sh, &s.top, &s.bottom);
          Same(x->w, (kw - 1) * s.dw + 1, s.sw, &s.left, &s.right);
        }
        // The stem's border holds the value the graph's zero stands for.
        if (stem) s.padVal = static_cast<int>(std::lround(-t.inMean / t.inScale));
        s.w.values = &w;
        s.b.values = &b;
        Img y = m->Conv(*x, s);
        Activate(o.act, y);
        Follow(k, y);
        return true;
      }
      case tfl::kAveragePool: {
        const std::vector<int>& is = g.tensors[o.inputs[0]].shape;
        if (is.size() != 4 || o.filterH != is[1] || o.filterW != is[2])
          return Fail("only whole-plane average pooling maps");
        mcnnw::PoolSpec p;
        p.global = 1;
        p.method = 1;
        p.kh = x->h;
        p.kw = x->w;
        p.sh = p.sw = 1;
        Img y = m->Pool(*x, p);
        Follow(k, y);
        return true;
      }
      case tfl::kMul:
      case tfl::kAdd: {
        const Img* y = In(o, 1);
        if (!y) return Fail("second input missing");
        const Img* a = x;
        const Img* b = y;
        if (b->h * b->w > a->h * a->w) std::swap(a, b);
        if (o.op == tfl::kAdd && (a->h != b->h || a->w != b->w || a->c != b->c)) return Fail("add shapes");
        if (a->c != b->c) return Fail("product channels");
        Img r = m->Eltwise({*a, *b}, o.op == tfl::kMul ? 0 : 1, nullptr);
        if (o.act) return Fail("activation after an element-wise layer");
        Follow(k, r);
        return true;
      }
      case tfl::kRelu:
      case tfl::kRelu6:
      case tfl::kLogistic: {
        // A reader of a shared tensor: a new image.
        Img y = o.op == tfl::kLogistic ? m->Sigmoid(*x, false) : m->Relu(*x, o.op == tfl::kRelu ? 0 : 3, false);
        img[o.outputs[0]] = y;
        return true;
      }
      case tfl::kResizeBilinear: {
        const std::vector<int>& is = g.tensors[o.inputs[0]].shape;
        const std::vector<int>& os = g.tensors[o.outputs[0]].shape;
        if (!o.halfPixel || o.alignCorners || os[1] != 2 * is[1] || os[2] != 2 * is[2])
          return Fail("only x2 half-pixel bilinear maps");
        const float taps[4] = {0.25f, 0.75f, 0.75f, 0.25f};
        std::vector<float> w(static_cast<size_t>(x->c) * 16);
        for (int c = 0; c < x->c; ++c)
          for (int ky = 0; ky < 4; ++ky)
            for (int kx = 0; kx < 4; ++kx) w[static_cast<size_t>(c) * 16 + ky * 4 + kx] = taps[ky] * taps[kx];
        mcnnw::DeconvSpec s;
        s.co = x->c;
        s.kh = s.kw = 4;
        s.sh = s.sw = 2;
        s.groups = x->c;
        s.bias = 0;
        s.top = s.bottom = s.left = s.right = 1;
        s.w.values = &w;
        Img y = m->Deconv(*x, s);
        Follow(k, y);
        return true;
      }
      case tfl::kCustom: {
        if (o.custom != "Convolution2DTransposeBias") return Fail("custom operator " + o.custom);
        const std::vector<int>& ws = g.tensors[o.inputs[1]].shape;
        if (ws.size() != 4 || ws[0] != 1 || ws[3] != x->c) return Fail("transposed convolution shape");
        int32_t opt[3] = {1, 2, 2};
        if (o.customOptions.size() >= 12) std::memcpy(opt, o.customOptions.data(), 12);
        const int kh = ws[1], kw = ws[2], K = kh * kw, ci = x->c;
        if (opt[1] != kw || opt[2] != kh) return Fail("transposed convolution stride");
        const std::vector<float>* W = Data(o, 1, static_cast<size_t>(K) * ci);
        const std::vector<float>* Bv = Data(o, 2, 1);
        if (!W || !Bv) return Fail("weights missing");
        // The graph output: its sigmoid is the instance's softmax of two channels.
        const int sig = SoleReader(o.outputs[0]);
        if (sig < 0 || g.ops[sig].op != tfl::kLogistic || g.ops[sig].outputs[0] != g.outputs[0])
          return Fail("the transposed convolution must end the graph");
        const float s6 = 6.0f / t.clampLogit;
        // Channel `pos` carries +l, the other -l.
        const int pos = t.logitInChannel0 ? 0 : 1;
        std::vector<float> w(static_cast<size_t>(2) * ci * K), b(2);
        for (int j = 0; j < 2; ++j) {
          const float sj = j == pos ? s6 : -s6;
          b[j] = sj * (*Bv)[0];
          for (int i = 0; i < ci; ++i)
            for (int tp = 0; tp < K; ++tp)
              w[(static_cast<size_t>(j) * ci + i) * K + tp] = sj * (*W)[static_cast<size_t>(tp) * ci + i];
        }
        mcnnw::DeconvSpec s;
        s.co = 2;
        s.kh = kh;
        s.kw = kw;
        s.sh = kh;
        s.sw = kw;
        s.w.values = &w;
        s.b.values = &b;
        Img y = m->Deconv(*x, s);
        m->Relu(y, 3);
        const std::vector<float> B(2, 1.0f / s6), A(2, 0.0f);
        m->BatchNorm(y, B, A, true);
        if (!t.premaskName.empty()) {
          const std::vector<float> zeros(2, 0.0f);
          mcnnw::ConvSpec z;
          z.co = 2;
          z.kh = z.kw = 1;
          z.w.values = &zeros;
          z.b.values = &zeros;
          y = m->Eltwise({y, m->Conv(premask, z)}, 1, nullptr);
        }
        m->Output(y, t.outName);
        done[sig] = true;
        return true;
      }
      default:
        return Fail("operator code " + std::to_string(o.op) + " does not map");
    }
  }
};

// Reference tensors: H x W x C floats.
struct T {
  int h = 0, w = 0, c = 0;
  std::vector<float> v;
  float& at(int y, int x, int ch) { return v[(static_cast<size_t>(y) * w + x) * c + ch]; }
  float at(int y, int x, int ch) const { return v[(static_cast<size_t>(y) * w + x) * c + ch]; }
};

T Make(int h, int w, int c) {
  T t;
  t.h = h;
  t.w = w;
  t.c = c;
  t.v.assign(static_cast<size_t>(h) * w * c, 0.0f);
  return t;
}

float Act(int act, float v) {
  if (act == 1) return std::max(v, 0.0f);
  if (act == 3) return std::min(std::max(v, 0.0f), 6.0f);
  return v;
}

}  // namespace

bool Convert(const tfl::Model& g, const Target& t, mcnnw::Model* m, std::string* err) {
  Conv c(g, t, m);
  if (!c.Run()) {
    *err = c.err;
    return false;
  }
  return true;
}

bool Reference(const tfl::Model& g, int size, const std::vector<float>& rgb, std::vector<float>* logits,
               std::string* err) {
  std::map<int, T> ts;
  T in = Make(size, size, 3);
  in.v = rgb;
  ts[g.inputs[0]] = in;
  for (size_t k = 0; k < g.ops.size(); ++k) {
    const tfl::Operator& o = g.ops[k];
    auto it = ts.find(o.inputs[0]);
    if (it == ts.end()) {
      *err = "reference: input missing";
      return false;
    }
    const T& x = it->second;
    T y;
    switch (o.op) {
      case tfl::kConv:
      case tfl::kDepthwise: {
        const std::vector<int>& ws = g.tensors[o.inputs[1]].shape;
        const std::vector<float>& W = g.tensors[o.inputs[1]].data;
        const std::vector<float>& B = g.tensors[o.inputs[2]].data;
        const bool dw = o.op == tfl::kDepthwise;
        const int co = dw ? ws[3] : ws[0], kh = ws[1], kw = ws[2], ci = dw ? 1 : ws[3];
        int top = 0, bottom = 0, left = 0, right = 0;
        if (o.padding == 0) {
          Same(x.h, kh, o.strideH, &top, &bottom);
          Same(x.w, kw, o.strideW, &left, &right);
        }
        const int oh = (x.h + top + bottom - kh) / o.strideH + 1, ow = (x.w + left + right - kw) / o.strideW + 1;
        y = Make(oh, ow, co);
        for (int yy = 0; yy < oh; ++yy)
          for (int xx = 0; xx < ow; ++xx)
            for (int oc = 0; oc < co; ++oc) {
              double s = B[oc];
              for (int ky = 0; ky < kh; ++ky)
                for (int kx = 0; kx < kw; ++kx) {
                  const int iy = yy * o.strideH + ky - top, ix = xx * o.strideW + kx - left;
                  if (iy < 0 || ix < 0 || iy >= x.h || ix >= x.w) continue;
                  if (dw)
                    s += static_cast<double>(W[(static_cast<size_t>(ky) * kw + kx) * co + oc]) * x.at(iy, ix, oc);
                  else
                    for (int ic = 0; ic < ci; ++ic)
                      s += static_cast<double>(W[((static_cast<size_t>(oc) * kh + ky) * kw + kx) * ci + ic]) *
                           x.at(iy, ix, ic);
                }
              y.at(yy, xx, oc) = Act(o.act, static_cast<float>(s));
            }
        break;
      }
      case tfl::kHardSwish:
      case tfl::kRelu:
      case tfl::kRelu6:
      case tfl::kLogistic:
        y = x;
        for (float& v : y.v) {
          if (o.op == tfl::kHardSwish)
            v = v * std::min(std::max(v + 3.0f, 0.0f), 6.0f) / 6.0f;
          else if (o.op == tfl::kRelu)
            v = std::max(v, 0.0f);
          else if (o.op == tfl::kRelu6)
            v = std::min(std::max(v, 0.0f), 6.0f);
          else if (&o != &g.ops.back())
            v = 1.0f / (1.0f + std::exp(-v));
        }
        break;
      case tfl::kAveragePool: {
        y = Make(1, 1, x.c);
        for (int c = 0; c < x.c; ++c) {
          double s = 0;
          for (int yy = 0; yy < x.h; ++yy)
            for (int xx = 0; xx < x.w; ++xx) s += x.at(yy, xx, c);
          y.at(0, 0, c) = static_cast<float>(s / (x.h * x.w));
        }
        break;
      }
      case tfl::kMul:
      case tfl::kAdd: {
        const T& b = ts.at(o.inputs[1]);
        const T& a = b.h * b.w > x.h * x.w ? b : x;
        const T& s = &a == &x ? b : x;
        y = a;
        for (int yy = 0; yy < a.h; ++yy)
          for (int xx = 0; xx < a.w; ++xx)
            for (int c = 0; c < a.c; ++c) {
              const float v = s.h == 1 && s.w == 1 ? s.at(0, 0, c) : s.at(yy, xx, c);
              y.at(yy, xx, c) = Act(o.act, o.op == tfl::kMul ? a.at(yy, xx, c) * v : a.at(yy, xx, c) + v);
            }
        break;
      }
      case tfl::kResizeBilinear: {
        y = Make(2 * x.h, 2 * x.w, x.c);
        for (int yy = 0; yy < y.h; ++yy) {
          const float fy = (yy + 0.5f) * 0.5f - 0.5f;
          const int y0 = std::max(static_cast<int>(std::floor(fy)), 0), y1 = std::min(static_cast<int>(std::ceil(fy)), x.h - 1);
          const float ly = fy - std::floor(fy);
          for (int xx = 0; xx < y.w; ++xx) {
            const float fx = (xx + 0.5f) * 0.5f - 0.5f;
            const int x0 = std::max(static_cast<int>(std::floor(fx)), 0), x1 = std::min(static_cast<int>(std::ceil(fx)), x.w - 1);
            const float lx = fx - std::floor(fx);
            for (int c = 0; c < x.c; ++c) {
              const float top = x.at(y0, x0, c) + (x.at(y0, x1, c) - x.at(y0, x0, c)) * lx;
              const float bot = x.at(y1, x0, c) + (x.at(y1, x1, c) - x.at(y1, x0, c)) * lx;
              y.at(yy, xx, c) = top + (bot - top) * ly;
            }
          }
        }
        break;
      }
      case tfl::kCustom: {
        const std::vector<int>& ws = g.tensors[o.inputs[1]].shape;
        const std::vector<float>& W = g.tensors[o.inputs[1]].data;
        const float bias = g.tensors[o.inputs[2]].data[0];
        const int kh = ws[1], kw = ws[2], ci = ws[3];
        y = Make(x.h * kh, x.w * kw, 1);
        for (int yy = 0; yy < x.h; ++yy)
          for (int xx = 0; xx < x.w; ++xx)
            for (int ky = 0; ky < kh; ++ky)
              for (int kx = 0; kx < kw; ++kx) {
                double s = bias;
                for (int ic = 0; ic < ci; ++ic)
                  s += static_cast<double>(W[(static_cast<size_t>(ky) * kw + kx) * ci + ic]) * x.at(yy, xx, ic);
                y.at(yy * kh + ky, xx * kw + kx, 0) = static_cast<float>(s);
              }
        break;
      }
      default:
        *err = "reference: operator code " + std::to_string(o.op);
        return false;
    }
    ts[o.outputs[0]] = std::move(y);
  }
  const T& out = ts.at(g.outputs[0]);
  *logits = out.v;
  return true;
}

}  // namespace segconv
