// Builds the colour filter's twelve looks and writes them as C++ source.
//
//   vorlune_colorfilter_tablegen OUT.inc (src/colorfilter/tables/colorfilter_styles.inc)
//
// Each look is a function f from an RGB colour (each channel in 0..1) to an
// RGB colour, built from the colour operations below, with f(black) = black
// and f(white) = white. Table entry (b, g, r), each index k in 0..16 standing
// for the level min(16 k, 255), holds f of that colour converted to full-range
// BT.601 (ITU-T T.871):
//   Y  = 0.299 R + 0.587 G + 0.114 B
//   Cb = 128 - 0.168736 R - 0.331264 G + 0.5 B
//   Cr = 128 + 0.5 R - 0.418688 G - 0.081312 B
// on the 0..255 scale, rounded half up and clamped to 0..255. Blue is the
// outermost index, red the innermost.
//
// Operations (l = 0.299 r + 0.587 g + 0.114 b, the luma of the colour):
//   gamma(c, p)         c^p per channel;
//   saturate(s)         c' = l + s (c - l), clipped to 0..1;
//   contrast(k)         c' = (1 - k) c + k (3 c^2 - 2 c^3) per channel: k > 0
//                       steepens the mid-tones, k < 0 flattens them, 0 and 1
//                       stay fixed;
//   splitTone(ts, th)   c' = c + S(l) ts + H(l) th with S(l) = 6.75 l (1-l)^2
//                       (peak 1 at l = 1/3) and H(l) = 6.75 l^2 (1-l) (peak 1
//                       at l = 2/3): shadow and highlight tints that vanish at
//                       black and white;
//   tint(t)             c' = c + 4 l (1 - l) t: a mid-tone tint.
//
// The looks, in table order (filter mode in brackets):
//   base   [0, 1, 13+]  per-channel gammas that lift mid grey (level 128) to
//                       (Y, Cb, Cr) = (142, 123, 129): brighter and a little warm;
//   vivid  [2]          saturate 1.35, contrast 0.25;
//   warm   [3]          gammas 0.88 / 0.97 / 1.15 (R / G / B), saturate 1.05;
//   cool   [4]          gammas 1.12 / 1.00 / 0.88;
//   sepia  [5]          luma with contrast 0.1, then tint (+0.12, +0.03, -0.12);
//   mono   [6]          luma with contrast 0.2;
//   fade   [7]          saturate 0.65, contrast -0.35;
//   film   [8]          contrast 0.3, saturate 0.9, split tone shadows
//                       (-0.03, +0.01, +0.04), highlights (+0.04, +0.02, -0.03);
//   teal-orange [9]     saturate 1.1, split tone shadows (-0.10, +0.03, +0.10),
//                       highlights (+0.10, +0.03, -0.10);
//   soft   [10]         contrast -0.25, saturate 0.85, gamma 0.95;
//   high-key [11]       gamma 0.7, saturate 0.9;
//   low-key [12]        gamma 1.45, contrast 0.2, saturate 1.05.
//
// Anchors checked before anything is written (the tool fails otherwise):
// every look maps black to (0, 128, 128) and white to (255, 128, 128); the
// base look maps pure red (red index 16) to (76, 85, 255) and mid grey (index 8
// on all three) to (142, 123, 129).
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kLevels = 17;
constexpr int kLooks = 12;

struct Rgb {
  double r, g, b;
};

double Luma(const Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
double Clip(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
Rgb Clip(const Rgb& c) { return {Clip(c.r), Clip(c.g), Clip(c.b)}; }

Rgb Gamma(const Rgb& c, double pr, double pg, double pb) {
  return {std::pow(c.r, pr), std::pow(c.g, pg), std::pow(c.b, pb)};
}
Rgb Saturate(const Rgb& c, double s) {
  const double l = Luma(c);
  return Clip(Rgb{l + s * (c.r - l), l + s * (c.g - l), l + s * (c.b - l)});
}
double Contrast(double c, double k) { return (1 - k) * c + k * (3 * c * c - 2 * c * c * c); }
Rgb Contrast(const Rgb& c, double k) { return {Contrast(c.r, k), Contrast(c.g, k), Contrast(c.b, k)}; }
Rgb SplitTone(const Rgb& c, const Rgb& ts, const Rgb& th) {
  const double l = Luma(c);
  const double s = 6.75 * l * (1 - l) * (1 - l), h = 6.75 * l * l * (1 - l);
  return Clip(Rgb{c.r + s * ts.r + h * th.r, c.g + s * ts.g + h * th.g, c.b + s * ts.b + h * th.b});
}
Rgb Tint(const Rgb& c, const Rgb& t) {
  const double l = Luma(c), m = 4 * l * (1 - l);
  return Clip(Rgb{c.r + m * t.r, c.g + m * t.g, c.b + m * t.b});
}
Rgb Grey(double v) { return {v, v, v}; }

// Gammas of the base look: the channel values of (Y, Cb, Cr) = (142, 123, 129)
// reached from level 128.
Rgb BaseLook(const Rgb& c) {
  const double y = 142, cb = 123 - 128.0, cr = 129 - 128.0;
  const double tr = (y + 1.402 * cr) / 255, tg = (y - 0.344136 * cb - 0.714136 * cr) / 255, tb = (y + 1.772 * cb) / 255;
  const double x = std::log(128.0 / 255);
  return Gamma(c, std::log(tr) / x, std::log(tg) / x, std::log(tb) / x);
}

using Look = std::function<Rgb(const Rgb&)>;

struct NamedLook {
  const char* name;
  Look f;
};

std::vector<NamedLook> Looks() {
  return {
      {"base", BaseLook},
      {"vivid", [](const Rgb& c) { return Contrast(Saturate(c, 1.35), 0.25); }},
      {"warm", [](const Rgb& c) { return Saturate(Gamma(c, 0.88, 0.97, 1.15), 1.05); }},
      {"cool", [](const Rgb& c) { return Gamma(c, 1.12, 1.00, 0.88); }},
      {"sepia", [](const Rgb& c) { return Tint(Grey(Contrast(Luma(c), 0.1)), {0.12, 0.03, -0.12}); }},
      {"mono", [](const Rgb& c) { return Grey(Contrast(Luma(c), 0.2)); }},
      {"fade", [](const Rgb& c) { return Contrast(Saturate(c, 0.65), -0.35); }},
      {"film",
       [](const Rgb& c) { return SplitTone(Saturate(Contrast(c, 0.3), 0.9), {-0.03, 0.01, 0.04}, {0.04, 0.02, -0.03}); }},
      {"teal-orange", [](const Rgb& c) { return SplitTone(Saturate(c, 1.1), {-0.10, 0.03, 0.10}, {0.10, 0.03, -0.10}); }},
      {"soft", [](const Rgb& c) { return Gamma(Saturate(Contrast(c, -0.25), 0.85), 0.95, 0.95, 0.95); }},
      {"high-key", [](const Rgb& c) { return Saturate(Gamma(c, 0.7, 0.7, 0.7), 0.9); }},
      {"low-key", [](const Rgb& c) { return Saturate(Contrast(Gamma(c, 1.45, 1.45, 1.45), 0.2), 1.05); }},
  };
}

int Byte(double v) {
  const double r = std::floor(v + 0.5);
  return r < 0 ? 0 : (r > 255 ? 255 : static_cast<int>(r));
}

std::array<int, 3> ToYCbCr(const Rgb& c) {
  const double R = 255 * c.r, G = 255 * c.g, B = 255 * c.b;
  return {Byte(0.299 * R + 0.587 * G + 0.114 * B), Byte(128 - 0.168736 * R - 0.331264 * G + 0.5 * B),
          Byte(128 + 0.5 * R - 0.418688 * G - 0.081312 * B)};
}

double Level(int k) { return (k * 16 > 255 ? 255 : k * 16) / 255.0; }

using Table = std::vector<int>;  // kLevels^3 entries of 3 values

Table Build(const Look& f) {
  Table t(kLevels * kLevels * kLevels * 3);
  for (int b = 0; b < kLevels; ++b)
    for (int g = 0; g < kLevels; ++g)
      for (int r = 0; r < kLevels; ++r) {
        const auto e = ToYCbCr(f(Rgb{Level(r), Level(g), Level(b)}));
        const size_t at = ((static_cast<size_t>(b) * kLevels + g) * kLevels + r) * 3;
        for (int c = 0; c < 3; ++c) t[at + c] = e[c];
      }
  return t;
}

std::array<int, 3> Entry(const Table& t, int r, int g, int b) {
  const size_t at = ((static_cast<size_t>(b) * kLevels + g) * kLevels + r) * 3;
  return {t[at], t[at + 1], t[at + 2]};
}

bool Expect(const char* look, const char* what, std::array<int, 3> got, std::array<int, 3> want) {
  if (got == want) return true;
  std::fprintf(stderr, "%s: %s gives (%d, %d, %d), expected (%d, %d, %d)\n", look, what, got[0], got[1], got[2],
               want[0], want[1], want[2]);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.inc\n", argv[0]);
    return 2;
  }
  const auto looks = Looks();
  std::vector<Table> tables;
  bool ok = static_cast<int>(looks.size()) == kLooks;
  for (const auto& l : looks) {
    tables.push_back(Build(l.f));
    ok &= Expect(l.name, "black", Entry(tables.back(), 0, 0, 0), {0, 128, 128});
    ok &= Expect(l.name, "white", Entry(tables.back(), 16, 16, 16), {255, 128, 128});
  }
  ok &= Expect("base", "red", Entry(tables[0], 16, 0, 0), {76, 85, 255});
  ok &= Expect("base", "mid grey", Entry(tables[0], 8, 8, 8), {142, 123, 129});
  if (!ok) return 1;

  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// The colour filter's twelve looks, written by tools/colorfilter_tablegen.cpp\n"
               "// (which documents the colour maths of each look); regenerate, do not edit.\n"
               "#include \"colorfilter/colorfilter.h\"\n\n"
               "const u8 kColorFilterStyles[COLORFILTER_STYLE_COUNT][COLORFILTER_STYLE_BYTES] = {\n");
  for (int i = 0; i < kLooks; ++i) {
    std::fprintf(out, "    // %s\n    {\n", looks[i].name);
    const Table& t = tables[i];
    for (size_t row = 0; row < t.size(); row += kLevels * 3) {
      std::string line = "        ";
      for (size_t j = row; j < row + kLevels * 3; ++j) line += std::to_string(t[j]) + ",";
      std::fprintf(out, "%s\n", line.c_str());
    }
    std::fprintf(out, "    },\n");
  }
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
