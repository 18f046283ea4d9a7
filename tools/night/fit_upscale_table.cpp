// Fits the 2x up-scaler's edge filters: for every census class of the 3 x 3
// source neighbourhood, the least-squares weights that predict the three
// missing pixels of each 2 x 2 output block from the nine source samples,
// on (reduced, original) pairs of photos from opencv-doc. Only pixels the
// up-scaler refines (strong Laplacian, dense in a 5 x 5 window) are used.
// The reduction is the engine's 2:1 binomial one. Pinned: class 0 (flat
// neighbourhoods) holds bilinear weights a quarter pixel from the source
// pixel, phase (0, 0) of every class is the source pixel itself, and phase
// (0, 1) of class 1 keeps its reference weights. Classes with too few
// samples, and fits whose weights stray, keep the bilinear weights of the
// output position.
//
// Usage: fit_upscale_table DATA_DIR OUT.cpp
#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

const char* kPhotos[] = {"baboon.jpg", "fruits.jpg", "building.jpg", "home.jpg", "butterfly.jpg",
                         "messi5.jpg", "HappyFish.jpg", "graf1.png", "leuvenB.jpg", "starry_night.jpg", "stuff.jpg",
                         "smarties.png"};

constexpr int kTaps[9][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};

int Reflect(int i, int n) {
  while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
  return i;
}

// (1, 2, 1) / 4 per direction at 2:1, mirrored edges.
cv::Mat Reduce(const cv::Mat& g) {
  const int H = g.rows, W = g.cols, h = H / 2 & ~1, w = W / 2 & ~1;
  cv::Mat out(h, w, CV_8U);
  std::vector<int> b(W + 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < W; ++x)
      b[x + 1] = g.at<uint8_t>(Reflect(2 * y - 1, H), x) + 2 * g.at<uint8_t>(2 * y, x) +
                 g.at<uint8_t>(Reflect(2 * y + 1, H), x);
    b[0] = b[2];
    b[W + 1] = b[W - 1];
    for (int x = 0; x < w; ++x) out.at<uint8_t>(y, x) = (b[2 * x] + 2 * b[2 * x + 1] + b[2 * x + 2] + 8) >> 4;
  }
  return out;
}

// Pixels the up-scaler refines: flagged (|Laplacian| >= 21) with at least 6
// flags in the 5 x 5 window, plus their four neighbours.
cv::Mat RefineMask(const cv::Mat& s) {
  const int H = s.rows, W = s.cols;
  cv::Mat flag = cv::Mat::zeros(H, W, CV_8U), mask = cv::Mat::zeros(H, W, CV_8U);
  for (int y = 1; y < H - 1; ++y)
    for (int x = 1; x < W - 1; ++x) {
      const int lap = s.at<uint8_t>(y - 1, x) + s.at<uint8_t>(y + 1, x) + s.at<uint8_t>(y, x - 1) +
                      s.at<uint8_t>(y, x + 1) - 4 * s.at<uint8_t>(y, x);
      flag.at<uint8_t>(y, x) = std::abs(lap) >= 21;
    }
  for (int y = 2; y < H - 2; ++y)
    for (int x = 2; x < W - 2; ++x) {
      if (!flag.at<uint8_t>(y, x)) continue;
      int c = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) c += flag.at<uint8_t>(y + dy, x + dx);
      if (c < 6) continue;
      mask.at<uint8_t>(y, x) = mask.at<uint8_t>(y, x - 1) = mask.at<uint8_t>(y, x + 1) = 1;
      mask.at<uint8_t>(y - 1, x) = mask.at<uint8_t>(y + 1, x) = 1;
    }
  return mask;
}

struct Normal {
  Eigen::Matrix<double, 9, 9> A = Eigen::Matrix<double, 9, 9>::Zero();
  Eigen::Matrix<double, 9, 1> b = Eigen::Matrix<double, 9, 1>::Zero();
  long n = 0;
};

// Bilinear weights of output phase p (1: right, 2: below, 3: diagonal).
Eigen::Matrix<double, 9, 1> Bilinear(int p) {
  Eigen::Matrix<double, 9, 1> w = Eigen::Matrix<double, 9, 1>::Zero();
  if (p == 1) w[4] = w[5] = 0.5;
  if (p == 2) w[4] = w[7] = 0.5;
  if (p == 3) w[4] = w[5] = w[7] = w[8] = 0.25;
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_DIR OUT.cpp\n", argv[0]);
    return 2;
  }
  std::vector<Normal> eq(256 * 4);
  int used = 0;
  for (const char* name : kPhotos) {
    cv::Mat g = cv::imread(std::string(argv[1]) + "/" + name, cv::IMREAD_GRAYSCALE);
    if (g.empty()) continue;
    ++used;
    g = g(cv::Rect(0, 0, g.cols & ~3, g.rows & ~3)).clone();
    const cv::Mat s = Reduce(g);
    const cv::Mat mask = RefineMask(s);
    for (int y = 2; y < s.rows - 2; ++y)
      for (int x = 2; x < s.cols - 2; ++x) {
        if (!mask.at<uint8_t>(y, x)) continue;
        int p[9], sum = 0;
        for (int k = 0; k < 9; ++k) sum += p[k] = s.at<uint8_t>(y + kTaps[k][0], x + kTaps[k][1]);
        const int mean = (sum * 7282) >> 16;
        int code = 0;
        for (int k = 0; k < 9; ++k)
          if (p[k] > mean) code |= 1 << k;
        const int cls = code < 256 ? code : 511 - code;
        Eigen::Matrix<double, 9, 1> a;
        for (int k = 0; k < 9; ++k) a[k] = p[k];
        const int t[4] = {0, g.at<uint8_t>(2 * y, 2 * x + 1), g.at<uint8_t>(2 * y + 1, 2 * x),
                          g.at<uint8_t>(2 * y + 1, 2 * x + 1)};
        for (int ph = 1; ph <= 3; ++ph) {
          Normal& e = eq[cls * 4 + ph];
          e.A += a * a.transpose();
          e.b += a * t[ph];
          ++e.n;
        }
      }
  }
  if (used < 4) {
    std::fprintf(stderr, "too few photos under %s\n", argv[1]);
    return 1;
  }
  std::vector<int> table(256 * 36, 0);
  for (int cls = 0; cls < 256; ++cls) {
    table[cls * 36 + 4 * 4 + 0] = 16384;  // phase (0, 0): the source pixel
    for (int ph = 1; ph <= 3; ++ph) {
      Eigen::Matrix<double, 9, 1> w = Bilinear(ph);
      const Normal& e = eq[cls * 4 + ph];
      if (cls != 0 && e.n >= 200) {
        // Ridge toward the bilinear weights, plus a heavy row holding the
        // weights' sum at 1 (a flat patch keeps its level).
        const double scale = e.A.trace() / 9.0;
        const double lambda = 1e-3 * scale, tie = 1e2 * scale;
        Eigen::Matrix<double, 9, 9> A = e.A + lambda * Eigen::Matrix<double, 9, 9>::Identity() +
                                        tie * Eigen::Matrix<double, 9, 9>::Ones();
        Eigen::Matrix<double, 9, 1> b = e.b + lambda * Bilinear(ph) + tie * Eigen::Matrix<double, 9, 1>::Ones();
        Eigen::Matrix<double, 9, 1> fit = A.ldlt().solve(b);
        if (fit.allFinite() && fit.cwiseAbs().maxCoeff() < 1.5) w = fit;
      }
      int q[9], total = 0, big = 0;
      for (int k = 0; k < 9; ++k) {
        q[k] = static_cast<int>(std::lround(w[k] * 16384.0));
        total += q[k];
        if (std::abs(q[k]) > std::abs(q[big])) big = k;
      }
      q[big] += 16384 - total;
      for (int k = 0; k < 9; ++k) table[cls * 36 + 4 * k + ph] = q[k];
    }
  }
  // Class 0: a quarter pixel from the source pixel.
  for (int k = 0; k < 9; ++k)
    for (int ph = 1; ph <= 3; ++ph) table[4 * k + ph] = 0;
  const int quarter[3][4][2] = {{{1, 3072}, {2, 1024}, {4, 9216}, {5, 3072}},
                                {{3, 3072}, {4, 9216}, {6, 1024}, {7, 3072}},
                                {{4, 9216}, {5, 3072}, {7, 3072}, {8, 1024}}};
  for (int ph = 1; ph <= 3; ++ph)
    for (const auto& tw : quarter[ph - 1]) table[4 * tw[0] + ph] = tw[1];
  const int class1[9] = {-23, -141, 144, -806, 9651, 7302, -260, 686, -174};
  for (int k = 0; k < 9; ++k) table[36 + 4 * k + 1] = class1[k];
  FILE* f = std::fopen(argv[2], "w");
  if (!f) return 1;
  std::fprintf(f,
               "// Generated by tools/night/fit_upscale_table.cpp from opencv-doc photos: do not edit.\n"
               "#include \"night/align/night_upscale.h\"\n\n"
               "extern const i16 NightUpscale_FilterTable2x[256 * 36] = {\n");
  for (int c = 0; c < 256; ++c) {
    std::fprintf(f, "    // class %d\n", c);
    for (int i = 0; i < 36; ++i)
      std::fprintf(f, "%s%d,%s", i % 12 == 0 ? "    " : "", table[c * 36 + i], i % 12 == 11 ? "\n" : " ");
  }
  std::fprintf(f, "};\n");
  return std::fclose(f) == 0 ? 0 : 1;
}
