// Generator of the detectors' read-only data (src/detect/data/):
//   head_weights.bin  the head network's float32 weight table: for each
//                     convolution in network order its weights (filter,
//                     input channel, kernel row, kernel column), then its
//                     biases.
//
// No trained values exist for these networks here: the weights are drawn
// deterministically (uniform, scaled to the fan-in so that feature maps keep
// their size through the layers), and the last layer's objectness biases are
// set so that a share of the predictions pass the detection threshold.
//
//   vorlune_gen_detect_data OUT_DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

std::vector<float> HeadWeights() {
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
    for (int i = 0; i < l.n * fanIn; ++i) out.push_back(rng.Uniform(a));
    for (int f = 0; f < l.n; ++f) {
      float b = rng.Uniform(0.05f);
      if (last) {
        // Per anchor: tx, ty, tw, th, objectness, class.
        const int e = f % 6;
        b = e == 4 ? 0.5f : 0.0f;
      }
      out.push_back(b);
    }
  }
  return out;
}

bool Write(const std::string& path, const std::vector<float>& v) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(v.data(), sizeof(float), v.size(), f) == v.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  if (!Write(dir + "/head_weights.bin", HeadWeights())) {
    std::fprintf(stderr, "cannot write %s/head_weights.bin\n", dir.c_str());
    return 1;
  }
  return 0;
}
