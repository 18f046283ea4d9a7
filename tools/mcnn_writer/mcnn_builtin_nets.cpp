// Builders of the three built-in networks: the layer types, inputs, output
// names and blob sizes the engines rely on, with deterministic weights.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mcnn_builtin_nets.h"
#include "mcnn_model_writer.h"

namespace mcnnw {

namespace {

ConvSpec C3(int co, uint32_t seed, int stride = 1) {
  ConvSpec s;
  s.co = co;
  s.kh = s.kw = 3;
  s.sh = s.sw = stride;
  s.top = s.bottom = s.left = s.right = 1;
  s.w.seed = seed;
  s.b.seed = seed + 1000;
  return s;
}

ConvSpec C1(int co, uint32_t seed, int bias = 1) {
  ConvSpec s;
  s.co = co;
  s.kh = s.kw = 1;
  s.bias = bias;
  s.w.seed = seed;
  s.b.seed = seed + 1000;
  return s;
}

DeconvSpec D2(int co, uint32_t seed) {
  DeconvSpec s;
  s.co = co;
  s.w.seed = seed;
  s.b.seed = seed + 1000;
  return s;
}

std::vector<float> Values(size_t n, uint32_t seed, float base, float spread) {
  std::vector<float> v = Model::Make(n, Fill{seed, spread, nullptr}, 1);
  for (float& x : v) x += base;
  return v;
}

}  // namespace

// Depth network: 160 x 160, framework 170, platform 3; inputs "data" (3
// channels) and "premask" (1 channel), output "3out" (2 channels). A U-shaped
// net of 138 layers: Conv, Pooling, Relu (in place), Deconv, InpImg, Concat.
void BuildDepthNet(Model& m, bool dry) {
  m.SetDryRun(dry);
  const int w[6] = {12, 16, 20, 28, 40, 48}, g[6] = {8, 8, 12, 16, 20, 24};
  uint32_t seed = 1;
  m.SetNextId(12);
  Img data = m.Input("data", 3, 160, 160);
  Img premask = m.Input("premask", 1, 160, 160);
  Img x = m.Concat({data, premask}, 768);
  ConvSpec stem;
  stem.co = 19;
  stem.kh = stem.kw = 7;
  stem.top = stem.bottom = stem.left = stem.right = 3;
  stem.w.seed = seed++;
  x = m.Conv(x, stem);
  m.Relu(x, 1, true, Values(19, seed++, 0.1f, 0.05f));
  auto relu = [&](const Img& y) { m.Relu(y); };
  auto dense = [&](Img c, int gr) {
    Img y = m.Conv(c, C3(gr, seed++));
    relu(y);
    Img z = m.Concat({c, y}, 768);
    return m.Conv(z, C1(c.c, seed++));
  };
  Img skip[5];
  for (int L = 0; L < 5; ++L) {
    x = m.Conv(x, C3(w[L], seed++));
    relu(x);
    x = dense(x, g[L]);
    x = m.Conv(x, C3(w[L], seed++));
    relu(x);
    skip[L] = x;
    x = m.Conv(x, C1(w[L + 1], seed++));
    x = m.Pool(x, PoolSpec{});
  }
  for (int k = 0; k < 3; ++k) x = dense(x, g[5]);
  for (int k = 0; k < 4; ++k) {
    x = m.Conv(x, C3(w[5], seed++));
    relu(x);
  }
  x = m.Conv(x, C1(w[5], seed++));
  x = m.Conv(x, C1(w[5] - 1, seed++));
  for (int L = 4; L >= 0; --L) {
    x = m.Deconv(x, D2(w[L], seed++));
    relu(x);
    x = m.Concat({x, skip[L]}, 768);
    x = m.Conv(x, C1(w[L], seed++));
    x = m.Conv(x, C3(w[L], seed++));
    relu(x);
    x = dense(x, g[L]);
    x = m.Conv(x, C3(w[L], seed++));
    relu(x);
  }
  x = m.Conv(x, C1(2, seed++));
  m.Output(x, "3out");
}

// Segmentation network: 320 x 320, framework 187, platform 0 (device); input
// "input_1" (3 float channels), output "conv2d_1/BiasAdd" (2 channels). 123
// layers: BN, Conv, Eltwise, Relu, Deconv, InpImg, Concat, ResizeBilinear.
// `widths` sizes the levels; coefficient and bias choices settle the weights'
// length. A CPU twin (platform 3) of the same layers serves the benchmarks.
void BuildSegNet(Model& m, bool dry, const SegShape& sh, std::vector<int>* reluChannels) {
  m.SetDryRun(dry);
  uint32_t seed = 100;
  int reluIndex = 0;
  auto relu = [&](const Img& y) {
    if (reluChannels) reluChannels->push_back(y.c);
    if ((sh.perChannelRelus >> reluIndex++) & 1)
      m.Relu(y, 1, true, Values(y.c, seed++, 0.05f, 0.01f));
    else
      m.Relu(y);
  };
  const int* W = sh.widths;
  Img in = m.Input("input_1", 3, 320, 320);
  Img s320 = m.Conv(in, C3(sh.full, seed++));
  auto bn = [&](const Img& y) {
    const std::vector<float> B = Values(y.c, seed++, 1.0f, 0.1f);
    const std::vector<float> A = Values(y.c, seed++, 0.0f, 0.1f);
    return m.BatchNorm(y, B, A, true);
  };
  Img x = m.Conv(in, C3(W[0], seed++, 2));
  bn(x);
  relu(x);
  Img s160 = m.Conv(x, C1(W[0], seed++));
  Img skips[4];
  const int blocks[5] = {2, 3, 4, 5, 4};
  int block = 0, coefUsed = 0;
  for (int l = 1; l <= 5; ++l) {
    x = m.Conv(x, C3(W[l], seed++, 2));
    bn(x);
    relu(x);
    for (int b = 0; b < blocks[l - 1]; ++b, ++block) {
      Img t = m.Conv(x, C3(W[l], seed++));
      if (block < 6) relu(t);
      t = m.Conv(t, C3(W[l], seed++));
      if (block < 8) bn(t);
      const std::vector<float> coef = {1.0f, 1.0f};
      const bool withCoef = coefUsed++ < sh.coefficients;
      x = m.Eltwise({x, t}, 1, withCoef ? &coef : nullptr);
    }
    if (l <= 4) skips[l - 1] = l >= 2 && l <= 3 ? m.Conv(x, C1(W[l], seed++)) : x;
  }
  // skips: 80 (plain), 40 (projected), 20 (projected), 10 (plain).
  Img up[6] = {skips[3], skips[2], skips[1], skips[0], s160, s320};
  for (int j = 0; j < 6; ++j) {
    x = m.Deconv(x, D2(sh.dec[j], seed++));
    x = m.Concat({x, up[j]}, 768);
    x = m.Conv(x, C3(sh.dec[j], seed++));
    bn(x);
    relu(x);
  }
  x = m.ResizeBilinear(x, 320, 320, 1);
  x = m.Conv(x, C1(2, seed++, sh.finalBias));
  m.Output(x, "conv2d_1/BiasAdd");
}

// HDR network: 288 x 288, framework 1 (read as 170), platform 0 (device);
// input "data" (3 channels), output "topout" (2 channels). 162 layers: Conv,
// DropOut, Pooling, Relu, Deconv, InpImg, Concat. A context branch pools the
// stem globally (one value per channel, the form every back end runs), and an
// 18 x 18 stride-18 deconvolution spreads it over the 18 x 18 level of the
// decoder, where it joins the features on their way back to full size.
void BuildHdrNet(Model& m, bool dry, const HdrShape& sh, std::vector<int>* reluChannels) {
  m.SetDryRun(dry);
  uint32_t seed = 500;
  const int* W = sh.widths;
  int reluIndex = 0;
  auto relu = [&](const Img& y) {
    if (reluChannels) reluChannels->push_back(y.c);
    if (reluIndex < 64 && ((sh.perChannelRelus >> reluIndex++) & 1))
      m.Relu(y, 1, true, Values(y.c, seed++, 0.05f, 0.01f));
    else
      m.Relu(y);
  };
  Img x = m.Input("data", 3, 288, 288);
  x = m.Conv(x, C3(W[0], seed++));
  relu(x);
  Img stem = x;
  Img skip[5];
  for (int L = 0; L < 5; ++L) {
    for (int k = 0; k < 4; ++k) {
      x = m.Conv(x, C3(W[L], seed++));
      relu(x);
      if (k == 1 || k == 3) x = m.Conv(x, C1(W[L], seed++));
    }
    skip[L] = x;
    x = m.Pool(x, PoolSpec{});
  }
  for (int k = 0; k < 12; ++k) {
    x = m.Conv(x, C3(W[5], seed++));
    relu(x);
    if (k % 2 == 1) x = m.Conv(x, C1(W[5], seed++));
    if (k == 5 || k == 11) x = m.DropOut(x, 1.0f);
  }
  PoolSpec ctxPool;
  ctxPool.global = 1;
  ctxPool.method = 1;
  Img ctx = m.Pool(stem, ctxPool);
  ctx = m.Conv(ctx, C1(sh.context, seed++));
  relu(ctx);
  DeconvSpec big;
  big.co = sh.context;
  big.kh = big.kw = big.sh = big.sw = 18;
  big.w.seed = seed++;
  ctx = m.Deconv(ctx, big);
  relu(ctx);
  for (int L = 4; L >= 0; --L) {
    x = m.Deconv(x, D2(W[L], seed++));
    relu(x);
    x = m.Concat({x, skip[L]}, 768);
    for (int k = 0; k < 4; ++k) {
      x = m.Conv(x, C3(W[L], seed++));
      relu(x);
      if (k == 1 || k == 3) x = m.Conv(x, C1(W[L], seed++));
    }
    if (L == 4) x = m.Concat({x, ctx}, 768);
  }
  x = m.Conv(x, C1(2, seed++, sh.finalBias));
  m.Output(x, "topout");
}

namespace {

// A subset of `items` (bit k: item k) summing to `need`, or false.
bool SubsetSum(const std::vector<int>& items, int need, unsigned long long* mask) {
  if (need < 0) return false;
  std::vector<int> from(static_cast<size_t>(need) + 1, -2);
  from[0] = -1;
  std::vector<std::vector<int>> via(items.size() + 1);
  // Dynamic programme over items, remembering the item that reached a sum.
  std::vector<std::vector<char>> reach(items.size() + 1, std::vector<char>(static_cast<size_t>(need) + 1, 0));
  reach[0][0] = 1;
  for (size_t k = 0; k < items.size(); ++k)
    for (int v = 0; v <= need; ++v)
      reach[k + 1][v] = reach[k][v] || (v >= items[k] && reach[k][v - items[k]]);
  if (!reach[items.size()][need]) return false;
  *mask = 0;
  int v = need;
  for (size_t k = items.size(); k-- > 0;) {
    if (!reach[k][v]) {
      *mask |= 1ull << k;
      v -= items[k];
    }
  }
  return v == 0;
}

}  // namespace

bool SearchSeg(SegShape* out, int platform, size_t protoWords, size_t weightBytes) {
  for (int w1 : {16, 24})
    for (int w2 : {24, 32, 40})
      for (int w3 : {48, 56, 64})
        for (int w4 : {64, 80, 96})
          for (int w5 : {128, 144, 160})
            for (int d0 : {64, 96, 128})
              for (int full = 4; full <= 48; ++full) {
                SegShape s{{16, w1, w2, w3, w4, w5}, {d0, w3, w2, w1, 16, 8}, full, 0, 0, 0};
                std::vector<int> relus;
                Model m(187, platform);
                BuildSegNet(m, true, s, &relus);
                if (m.Proto().size() != protoWords || m.WeightBytes() > weightBytes) continue;
                const int need = static_cast<int>((weightBytes - m.WeightBytes()) / 4);
                if (need > 1500) continue;
                // Items: a slope per channel on a ReLU adds C - 1 words.
                std::vector<int> items;
                for (int c : relus) items.push_back(c - 1);
                for (int fb = 0; fb < 2; ++fb)
                  for (int coef = 0; coef <= 18; ++coef) {
                    unsigned long long mask;
                    if (!SubsetSum(items, need - 3 * fb - 2 * coef, &mask)) continue;
                    s.perChannelRelus = mask;
                    s.coefficients = coef;
                    s.finalBias = fb;
                    Model c(187, platform);
                    BuildSegNet(c, true, s);
                    if (c.Proto().size() == protoWords && c.WeightBytes() == weightBytes) {
                      *out = s;
                      return true;
                    }
                  }
              }
  return false;
}

bool SearchHdr(HdrShape* out, size_t protoWords, size_t weightBytes) {
  for (int w0 : {6, 8, 10, 12})
    for (int w1 = 10; w1 <= 16; w1 += 2)
      for (int w2 = 16; w2 <= 24; w2 += 2)
        for (int w3 = 20; w3 <= 28; w3 += 2)
          for (int w4 = 24; w4 <= 36; w4 += 4)
            for (int w5 = 32; w5 <= 48; w5 += 4)
              for (int ctx : {4, 6, 8}) {
                HdrShape s{{w0, w1, w2, w3, w4, w5}, ctx, 0, 0};
                std::vector<int> relus;
                Model m(1, 0);
                BuildHdrNet(m, true, s, &relus);
                if (m.Proto().size() != protoWords || m.WeightBytes() > weightBytes) continue;
                const int need = static_cast<int>((weightBytes - m.WeightBytes()) / 4);
                if (need > 1500) continue;
                std::vector<int> items;
                for (size_t k = 0; k < relus.size() && k < 64; ++k) items.push_back(relus[k] - 1);
                for (int fb = 0; fb < 2; ++fb) {
                  unsigned long long mask;
                  if (!SubsetSum(items, need - 3 * fb, &mask)) continue;
                  s.perChannelRelus = mask;
                  s.finalBias = fb;
                  Model c(1, 0);
                  BuildHdrNet(c, true, s);
                  if (c.Proto().size() == protoWords && c.WeightBytes() == weightBytes) {
                    *out = s;
                    return true;
                  }
                }
              }
  return false;
}

}  // namespace mcnnw

