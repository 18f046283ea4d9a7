#include "subject_nets.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace subjectnets {

namespace {

using mcnnw::ConvSpec;
using mcnnw::Img;
using mcnnw::Model;

struct Builder {
  Model& m;
  uint32_t seed;
  bool inert;
  int convs = 0, relus = 0, sums = 0, concats = 0;

  Img Conv(const Img& x, int co, int k, int stride, bool relu) {
    ConvSpec s;
    s.co = co;
    s.kh = s.kw = k;
    s.sh = s.sw = stride;
    s.top = s.bottom = s.left = s.right = k / 2;
    s.w.seed = seed++;
    s.b.seed = seed++;
    // He-style bound: keeps the activations' scale through the ReLUs.
    s.w.scale = std::sqrt(6.0f / static_cast<float>(k * k * x.c));
    Img y = m.Conv(x, s);
    ++convs;
    if (relu) {
      m.Relu(y);
      ++relus;
    }
    return y;
  }
  // x + expand(reduce(x)); a linear block leaves out the expand's ReLU.
  Img Res(const Img& x, bool linear) {
    Img r = Conv(x, x.c / 2, 1, 1, true);
    Img e = Conv(r, x.c, 3, 1, !linear);
    ++sums;
    return m.Eltwise({x, e}, 1, nullptr);
  }
  Img Cat(const Img& a, const Img& b) {
    ++concats;
    return m.Concat({a, b}, 768);
  }
  Img Head(const Img& x, int net, int head, const char* name) {
    ConvSpec s;
    s.co = 18;
    s.kh = s.kw = 1;
    // Per output channel: the objectness rows vary more than the box rows,
    // so cells pass or fail by content while the boxes keep their anchors'
    // sizes.
    // The inert variant zeroes the objectness rows (the seeds still advance,
    // so both variants share every other value).
    const int fan = x.c;
    std::vector<float> w;
    for (int c = 0; c < 18; ++c) {
      mcnnw::Fill f;
      f.seed = seed++;
      f.scale = c % 6 == 4 ? kObjWeightScale : kBoxWeightScale;
      std::vector<float> row = Model::Make(static_cast<size_t>(fan), f, fan);
      if (inert && c % 6 == 4) row.assign(row.size(), 0.0f);
      w.insert(w.end(), row.begin(), row.end());
    }
    s.w.values = &w;
    std::vector<float> b(18);
    for (int k = 0; k < 3; ++k) {
      b[6 * k + 0] = b[6 * k + 1] = b[6 * k + 2] = b[6 * k + 3] = 0.0f;
      b[6 * k + 4] = inert ? kInertObjBias : kObjBias[net][head][k];
      b[6 * k + 5] = kClassBias;
    }
    s.b.values = &b;
    Img y = m.Conv(x, s);
    ++convs;
    m.Output(y, name);
    return y;
  }
};

}  // namespace

void Build(Model& m, int side, Heads heads) {
  if (side != 256 && side != 192) throw std::runtime_error("subject networks are 256 or 192");
  const int net = side == 256 ? 0 : 1;
  Builder b{m, net == 0 ? 0x5B1Eu : 0x5B2Eu, heads == Heads::kInert};
  // Stage widths (the same in both networks).
  const int w1 = 16, w2 = 32, w3 = 48, w4 = 64, w5 = 112;
  Img x = m.Input("data", 3, side, side);
  x = b.Conv(x, w1, 3, 2, true);  // /2
  x = b.Conv(x, w1, 3, 1, true);
  x = b.Conv(x, w2, 3, 2, true);  // /4
  x = b.Conv(x, w2, 1, 1, true);
  for (int k = 0; k < 2; ++k) x = b.Res(x, false);
  x = b.Conv(x, w3, 3, 2, true);  // /8
  x = b.Conv(x, w3, 1, 1, true);
  for (int k = 0; k < 2; ++k) x = b.Res(x, k == 1);
  x = b.Conv(x, w4, 3, 2, true);  // /16
  x = b.Conv(x, w4, 1, 1, true);
  for (int k = 0; k < 3; ++k) x = b.Res(x, k == 2);
  const Img route = x;
  x = b.Conv(x, w5, 3, 2, true);  // /32
  x = b.Conv(x, w5, 1, 1, true);
  // The region network keeps the ReLU of one more block.
  for (int k = 0; k < 3; ++k) x = b.Res(x, k >= 1 && !(net == 1 && k == 1));
  // Coarse head.
  Img n1 = b.Conv(x, w5 / 2, 1, 1, true);
  Img n2 = b.Conv(n1, w5 / 2, 3, 1, true);
  Img n3 = b.Conv(b.Cat(n1, n2), w5, 3, 1, true);
  b.Head(b.Conv(n3, w5 / 2, 1, 1, true), net, 0, "layer50-conv");
  // Fine head: the coarse features doubled and joined with the stride-16 ones.
  Img u = b.Conv(n1, w4 / 2, 1, 1, true);
  u = m.UpSample(u, 2, {1.0f});
  Img n4 = b.Conv(b.Cat(u, route), w4, 3, 1, true);
  Img n5 = b.Conv(n4, w4 / 2, 1, 1, true);
  Img n6 = b.Conv(n5, w4, 3, 1, true);
  Img n7 = b.Conv(b.Cat(n4, n6), w4, 3, 1, true);
  b.Head(b.Conv(n7, w4 / 2, 1, 1, true), net, 1, "layer62-conv");
  const int wantRelu = net == 0 ? 36 : 37;
  if (b.convs != 42 || b.relus != wantRelu || b.sums != 10 || b.concats != 3)
    throw std::runtime_error("subject network layer counts");
}

}  // namespace subjectnets
