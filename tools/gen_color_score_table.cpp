// Generates the YUV colour-score table of the disparity steps
// (src/common/tables/yuv_color_score_table.inc): 16 x 128 x 128 bytes,
// entry ((Y >> 4) << 14) | ((U >> 1) << 7) | (V >> 1), a score 0..255 of how
// much a colour looks like skin or a warm subject tone.
//
//   gen_color_score_table OUTPUT.inc        writes the table source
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
//   red and orange clothing, skin under warm light), so the ellipse slides
//   along a segment from (Cb 110.3, Cr 165.3) near the skin cluster to
//   (20.7, 202.6) towards saturated warm red: a point's radius is the
//   ellipse-normalised distance to the nearest point of that segment, with
//   the ellipse's long axis (along the segment) stretched by kAlong. The
//   long axis already points along the segment (t = 2.53 rad), so the band
//   reaches past both ends: from about (128, 150) next to the neutral axis
//   to about (16, 224).
// - The dark-luma narrowing is kept at the share kDark, without the paper's
//   drift of the cluster centre, and the bright-luma narrowing (above
//   Kh = 188) is left out, so that warm tones in highlights keep their score.
// - The score is 255 inside kCore times the normalised radius and falls off
//   as the power kFall of the remaining distance to 0 at kEdge times the
//   radius: saturated in the middle of the band, small values towards its
//   edges, 0 outside. Each table cell is evaluated at the centre of the
//   values it covers (Y bin centre 16k + 7.5, chroma 2i + 0.5).
// - The same table serves the face-mask engine's skin-likelihood lookups,
//   which depend on twelve of its cells: kAnchors holds those exactly (the
//   model alone comes within 14 of each, except two dark-bin cells where it
//   gives 255 for 75 and 169), and holds black with neutral chroma at 0 (the
//   model gives 2), which the disparity steps rely on. The segment, kAlong,
//   kCore, kEdge, kFall and kDark were fitted to those cells, to the band's
//   spans at Y 128 (score 128 or more from U 74 to 130 at V 160 and from
//   V 140 to 190 at U 100) and to the shares of 0 and 255 entries.
//
// The result: 217,241 entries 0 (83 %) and 17,550 entries 255 (6.7 %); per
// luma bin one band of 1,980 (darkest) to 3,088 non-zero cells with its
// score-weighted centre near U 70..76, V 176..181; grey (128, 128) scores 12
// at mid luma and 0 in the darkest bin.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr double kKl = 125, kYmin = 16;
constexpr double kWcb = 46.97, kWLcb = 23, kWcr = 38.76, kWLcr = 20;
constexpr double kCentreCb = 108, kCentreCr = 154;  // the cluster centre at mid luma
// The paper's ellipse: orientation and half axes (its centre gives way to the
// swept segment below).
constexpr double kTheta = 2.53, kA = 25.39, kB = 14.03;

// The warm-tone extension and the score profile (see the file comment).
constexpr double kStartCb = 110.3, kStartCr = 165.3;  // near the skin cluster
constexpr double kEndCb = 20.7, kEndCr = 202.6;       // towards saturated warm red
constexpr double kAlong = 1.056;  // stretch of the long axis along the segment
constexpr double kDark = 0.481;   // share of the dark-luma narrowing kept
constexpr double kCore = 1.209;   // score 255 inside this normalised radius
constexpr double kEdge = 2.796;   // score 0 from this normalised radius on
constexpr double kFall = 3.645;   // power of the fall-off between them

// Cells held exactly: luma, U, V and the score.
struct Anchor {
  int y, u, v, score;
};
constexpr Anchor kAnchors[] = {{128, 128, 128, 12}, {128, 110, 150, 255}, {128, 100, 160, 255}, {128, 100, 200, 5},
                               {128, 80, 160, 255}, {128, 140, 120, 1},   {128, 60, 230, 0},    {128, 150, 140, 56},
                               {128, 16, 220, 255}, {16, 110, 150, 255},  {16, 100, 160, 75},   {16, 90, 170, 169},
                               {0, 128, 128, 0}};

int Index(int y, int u, int v) { return ((y >> 4) << 14) | ((u >> 1) << 7) | (v >> 1); }

// Spread of the cluster at luma y below Kl (the paper's W_C(Y), narrowing
// towards Ymin), kept at the share kDark.
double Spread(double w, double wl, double y) { return w - kDark * (w - (wl + (y - kYmin) * (w - wl) / (kKl - kYmin))); }

unsigned char Score(double Y, double cb, double cr) {
  if (Y < kKl) {
    cb = (cb - kCentreCb) * kWcb / Spread(kWcb, kWLcb, Y) + kCentreCb;
    cr = (cr - kCentreCr) * kWcr / Spread(kWcr, kWLcr, Y) + kCentreCr;
  }
  const double c = std::cos(kTheta), s = std::sin(kTheta);
  const double db = kEndCb - kStartCb, dr = kEndCr - kStartCr;
  double t = ((cb - kStartCb) * db + (cr - kStartCr) * dr) / (db * db + dr * dr);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double pb = cb - (kStartCb + t * db), pr = cr - (kStartCr + t * dr);
  const double u = c * pb + s * pr, v = -s * pb + c * pr;
  const double a = kA * kAlong;
  const double r = std::sqrt((u / a) * (u / a) + (v / kB) * (v / kB));
  if (r <= kCore) return 255;
  if (r >= kEdge) return 0;
  const double q = (kEdge - r) / (kEdge - kCore);
  return static_cast<unsigned char>(std::lround(255.0 * std::pow(q, kFall)));
}

std::vector<unsigned char> Build() {
  std::vector<unsigned char> t(16 * 128 * 128);
  for (int yb = 0; yb < 16; ++yb)
    for (int u = 0; u < 128; ++u)
      for (int v = 0; v < 128; ++v) t[(yb << 14) | (u << 7) | v] = Score(16.0 * yb + 7.5, 2.0 * u + 0.5, 2.0 * v + 0.5);
  for (const Anchor& a : kAnchors) t[Index(a.y, a.u, a.v)] = static_cast<unsigned char>(a.score);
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
    std::fprintf(stderr, "usage: %s OUTPUT.inc | --stats\n", argv[0]);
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
               "#include \"common/yuv_color_score.h\"\n\n"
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
