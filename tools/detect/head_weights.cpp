#include "head_weights.h"

#include <cmath>
#include <cstdint>

namespace headweights {

namespace {

// splitmix64: a fixed sequence on every platform.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-a, a), from 24 random bits (exact in float).
  float Uniform(float a) {
    const float u = static_cast<float>(Next() >> 40) / 16777216.0f;
    return (2.0f * u - 1.0f) * a;
  }
};

struct Conv {
  int c, n, k;
};

// The head network's convolutions (input channels, filters, kernel size).
const Conv kHead[] = {{3, 8, 3},   {8, 16, 3},  {16, 24, 3}, {24, 32, 3}, {32, 64, 3}, {64, 32, 1},
                      {32, 64, 3}, {64, 96, 3}, {96, 48, 1}, {48, 96, 3}, {96, 54, 1}};

// Per anchor of the output layer: tx, ty, tw, th, objectness, class.
constexpr int kAnchorValues = 6;
constexpr int kObjectness = 4;

}  // namespace

std::vector<float> Make(Variant variant) {
  const bool inert = variant == Variant::kInert;
  Rng rng{0x51D0C0DEull};
  std::vector<float> out;
  const int layers = sizeof(kHead) / sizeof(kHead[0]);
  for (int li = 0; li < layers; ++li) {
    const Conv& l = kHead[li];
    const bool last = li == layers - 1;
    const int fanIn = l.c * l.k * l.k;
    // Leaky layers: the uniform bound sqrt(6 / fan-in) keeps the variance;
    // the linear output layer is kept small so its biases set the level.
    const float a = std::sqrt(6.0f / fanIn) * (last ? 0.25f : 1.0f);
    for (int f = 0; f < l.n; ++f)
      for (int i = 0; i < fanIn; ++i) {
        const float w = rng.Uniform(a);
        out.push_back(last && inert && f % kAnchorValues == kObjectness ? 0.0f : w);
      }
    for (int f = 0; f < l.n; ++f) {
      float b = rng.Uniform(0.05f);
      if (last) {
        const bool obj = f % kAnchorValues == kObjectness;
        b = obj ? (inert ? kInertObjBias : 0.5f) : 0.0f;
      }
      out.push_back(b);
    }
  }
  return out;
}

}  // namespace headweights
