// Generates the YUV colour-score table of the disparity steps
// (src/refocus/disparity/yuv_color_score_table.cpp): 16 x 128 x 128 bytes,
// entry ((Y >> 4) << 14) | ((U >> 1) << 7) | (V >> 1), a score 0..255 of how
// much a colour looks like skin or a warm subject tone.
//
//   gen_color_score_table OUTPUT.cpp        writes the table source
//   gen_color_score_table --stats           prints its statistics only
//
// The model is the skin-colour model of R.-L. Hsu, M. Abdel-Mottaleb and
// A. K. Jain, "Face Detection in Color Images", IEEE Transactions on Pattern
// Analysis and Machine Intelligence 24(5), 2002, pp. 696-706:
//
// 1. A luma-dependent transform of the chroma. Skin chroma narrows at dark
//    luma; the paper maps each chroma value back to the mid-luma cluster,
//      C' = (C - centre_C) * W_C / W_C(Y) + centre_C      (Y < Kl = 125),
//    with W_C(Y) = WL_C + (Y - Ymin)(W_C - WL_C) / (Kl - Ymin), Ymin = 16,
//    W_Cb = 46.97, WL_Cb = 23, W_Cr = 38.76, WL_Cr = 20, centre (108, 154).
// 2. An elliptical cluster in the transformed (Cb', Cr') plane:
//      x = cos(t)(Cb' - cx) + sin(t)(Cr' - cy),  y = -sin(t)(Cb' - cx) + cos(t)(Cr' - cy),
//      (x - ecx)^2 / a^2 + (y - ecy)^2 / b^2 <= 1,
//    cx = 109.38, cy = 152.02, t = 2.53 rad, ecx = 1.60, ecy = 2.41,
//    a = 25.39, b = 14.03.
//
// Changes for this table:
// - The disparity steps judge skin and warm subject colours together (lips,
//   red and orange clothing, skin under warm light), so the ellipse is swept
//   along the segment from its centre to saturated warm red (Cb 16, Cr 224):
//   a point's radius is the ellipse-normalised distance to the nearest point
//   of that segment.
// - The cluster is moved up by kAwayFromGrey in Cr, away from the neutral
//   axis, so that grey and bluish colours score low.
// - The dark-luma narrowing is kept at the share kDark, without the paper's
//   drift of the cluster centre, and the bright-luma narrowing (above
//   Kh = 188) is left out, so that warm tones in highlights keep their score.
// - The score is 255 inside kCore times the normalised radius and falls off
//   as the square of the remaining distance to 0 at kEdge times the radius:
//   saturated in the middle of the band, small values towards its edges, 0
//   outside. Each table cell is evaluated at the centre of the values it
//   covers (Y bin centre 16k + 7.5, chroma 2i + 0.5).
//
// The result: 217,187 entries 0 (83 %) and 17,434 entries 255 (6.7 %); per
// luma bin one band of 1,531 (darkest) to 3,223 non-zero cells with its
// score-weighted centre near U 68..79, V 178..188; grey (128, 128) scores 0
// in the darkest bin.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr double kKl = 125, kYmin = 16;
constexpr double kWcb = 46.97, kWLcb = 23, kWcr = 38.76, kWLcr = 20;
constexpr double kCentreCb = 108, kCentreCr = 154;  // the cluster centre at mid luma
constexpr double kCx = 109.38, kCy = 152.02, kTheta = 2.53, kEcx = 1.60, kEcy = 2.41, kA = 25.39, kB = 14.03;

// The warm-tone extension and the score profile (see the file comment).
constexpr double kExtendCb = 16.0, kExtendCr = 224.0;  // saturated warm red
constexpr double kDark = 0.7;    // share of the dark-luma narrowing kept
constexpr double kAwayFromGrey = 12.0;  // the cluster moved up in Cr, off the neutral axis
constexpr double kCore = 1.22;  // score 255 inside this normalised radius
constexpr double kEdge = 2.68;   // score 0 from this normalised radius on

// Spread of the cluster at luma y below Kl (the paper's W_C(Y), narrowing
// towards Ymin), kept at the share kDark.
double Spread(double w, double wl, double y) { return w - kDark * (w - (wl + (y - kYmin) * (w - wl) / (kKl - kYmin))); }

unsigned char Score(double Y, double cb, double cr) {
  if (Y < kKl) {
    cb = (cb - kCentreCb) * kWcb / Spread(kWcb, kWLcb, Y) + kCentreCb;
    cr = (cr - kCentreCr) * kWcr / Spread(kWcr, kWLcr, Y) + kCentreCr;
  }
  const double c = std::cos(kTheta), s = std::sin(kTheta);
  // The ellipse's centre in the (Cb', Cr') plane and the swept segment.
  const double c0b = kCx + c * kEcx - s * kEcy, c0r = kCy + s * kEcx + c * kEcy + kAwayFromGrey;
  const double db = kExtendCb - c0b, dr = kExtendCr - c0r;
  double t = ((cb - c0b) * db + (cr - c0r) * dr) / (db * db + dr * dr);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double pb = cb - (c0b + t * db), pr = cr - (c0r + t * dr);
  const double u = c * pb + s * pr, v = -s * pb + c * pr;
  const double r = std::sqrt((u / kA) * (u / kA) + (v / kB) * (v / kB));
  if (r <= kCore) return 255;
  if (r >= kEdge) return 0;
  const double q = (kEdge - r) / (kEdge - kCore);
  return static_cast<unsigned char>(std::lround(255.0 * q * q));
}

std::vector<unsigned char> Build() {
  std::vector<unsigned char> t(16 * 128 * 128);
  for (int yb = 0; yb < 16; ++yb)
    for (int u = 0; u < 128; ++u)
      for (int v = 0; v < 128; ++v) t[(yb << 14) | (u << 7) | v] = Score(16.0 * yb + 7.5, 2.0 * u + 0.5, 2.0 * v + 0.5);
  return t;
}

void Stats(const std::vector<unsigned char>& t) {
  long zero = 0, full = 0;
  for (unsigned char s : t) {
    zero += s == 0;
    full += s == 255;
  }
  std::printf("zero %ld, 255 %ld, between %ld\n", zero, full, static_cast<long>(t.size()) - zero - full);
  for (int yb = 0; yb < 16; ++yb) {
    long nz = 0;
    double w = 0, su = 0, sv = 0;
    for (int u = 0; u < 128; ++u)
      for (int v = 0; v < 128; ++v) {
        const int s = t[(yb << 14) | (u << 7) | v];
        nz += s != 0;
        w += s;
        su += s * (2.0 * u);
        sv += s * (2.0 * v);
      }
    std::printf("bin %2d: non-zero %5ld, centre U %.1f V %.1f\n", yb, nz, w ? su / w : 0, w ? sv / w : 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<unsigned char> t = Build();
  if (argc == 2 && std::strcmp(argv[1], "--stats") == 0) {
    Stats(t);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp | --stats\n", argv[0]);
    return 2;
  }
  FILE* f = std::fopen(argv[1], "w");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(f,
               "// Generated by tools/gen_color_score_table.cpp (skin-colour model with a\n"
               "// warm-tone extension; see the tool). Do not edit.\n"
               "#include \"refocus/disparity/yuv_color_score.h\"\n\n"
               "const u8 YuvColorScoreTable[262144] = {\n");
  for (size_t i = 0; i < t.size(); i += 32) {
    std::fputs("   ", f);
    for (size_t k = i; k < i + 32; ++k) std::fprintf(f, " %u,", t[k]);
    std::fputs("\n", f);
  }
  std::fputs("};\n", f);
  std::fclose(f);
  return 0;
}
