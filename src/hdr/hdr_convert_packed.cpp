// Packed 4:2:2 source converters (0x501: groups Y0, U, Y1, V) into the
// working layout.
//
// The family samples whole groups, so its columns follow the group grid: a
// group read as a 32-bit word holds Y0, U, Y1, V in byte lanes 0..3, and the
// averages of 2, 4 or 8 words are taken lane by lane as exact floors of their
// means (the same bytes as averaging the four lanes of the words at once with
// the carries kept inside each lane). From k = 5 to 10 eight words are
// averaged and a ninth is added with weight 1: ((8 avg8 + ninth) * 116508) >>
// 20, a mean of nine that falls just short (a uniform v gives v - 1).
#include "hdr/hdr_convert.h"
#include "hdr/hdr_convert_util.h"

namespace {

using hdrcvt::Row;

// One group: its four lanes.
struct Group {
  u32 lane[4];
};

inline Group At(const u8* row, i32 g) {
  const u8* p = row + 4 * g;
  return Group{{p[0], p[1], p[2], p[3]}};
}

// Lane-wise floor of the mean of n words (n = 2, 4, 8).
template <int N>
inline Group Avg(const Group* w) {
  Group r{};
  for (int l = 0; l < 4; ++l) {
    u32 s = 0;
    for (int k = 0; k < N; ++k) s += w[k].lane[l];
    r.lane[l] = s / N;
  }
  return r;
}

inline void Put(ImageFrame* dst, i32 i, i32 j, u32 y, u32 u, u32 v) {
  Row(dst, 0, i)[j] = static_cast<u8>(y);
  Row(dst, 1, i)[j] = static_cast<u8>(u);
  Row(dst, 2, i)[j] = static_cast<u8>(v);
}

// Eight words (three groups on the first two rows, the first two on the
// third) and a ninth (the third group on the third row), Y from lane yA of
// the average and lane yN of the ninth word.
inline void Nine(ImageFrame* dst, i32 i, i32 j, const u8* const rows[3], i32 g0, i32 g1, i32 g2, int yA, int yN) {
  const Group w[8] = {At(rows[0], g0), At(rows[0], g1), At(rows[0], g2), At(rows[1], g0),
                      At(rows[1], g1), At(rows[1], g2), At(rows[2], g0), At(rows[2], g1)};
  const Group a = Avg<8>(w);
  const Group n = At(rows[2], g2);
  Put(dst, i, j, hdrcvt::Norm9(8 * a.lane[yA] + n.lane[yN]), hdrcvt::Norm9(8 * a.lane[1] + n.lane[1]),
      hdrcvt::Norm9(8 * a.lane[3] + n.lane[3]));
}

// Twelve bytes per component: Y of four pixels (given as pixel numbers from
// `px0`) and U, V of four groups, on three rows.
inline void Twelve(ImageFrame* dst, i32 i, i32 j, const u8* const rows[3], i32 px0, const int pix[4], i32 g0,
                   const int grp[4]) {
  u32 sy = 0, su = 0, sv = 0;
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 4; ++k) {
      const i32 p = px0 + pix[k];
      sy += rows[r][4 * (p >> 1) + 2 * (p & 1)];
      const Group g = At(rows[r], g0 + grp[k]);
      su += g.lane[1];
      sv += g.lane[3];
    }
  }
  Put(dst, i, j, hdrcvt::Norm12(sy), hdrcvt::Norm12(su), hdrcvt::Norm12(sv));
}

// Rows r0 + {0, s, 2s} of output row i.
inline void ThreeRows(const ImageFrame* src, i32 r0, i32 s, const u8* rows[3]) {
  for (int r = 0; r < 3; ++r) rows[r] = Row(src, 0, r0 + r * s);
}

// Factor 1: two outputs per group; the even output's V and the odd output's U
// are means with the previous and the next group, which at the row's ends
// are the group itself.
void Down1(const ImageFrame* src, ImageFrame* dst, const IntRect* rc) {
  const i32 groups = hdrcvt::BlocksAcross(rc, 2), outH = hdrcvt::BlocksDown(rc, 1);
  const i32 g0 = rc->left / 2, lastGroup = src->iWidth / 2 - 1;
  for (i32 i = 0; i < outH; ++i) {
    const u8* row = Row(src, 0, rc->top + i);
    for (i32 q = 0; q < groups; ++q) {
      const i32 g = g0 + q;
      const Group c = At(row, g);
      const Group p = At(row, g > 0 ? g - 1 : g);
      const Group n = At(row, g < lastGroup ? g + 1 : g);
      Put(dst, i, 2 * q, c.lane[0], c.lane[1], (p.lane[3] + c.lane[3]) >> 1);
      Put(dst, i, 2 * q + 1, c.lane[2], (c.lane[1] + n.lane[1]) >> 1, c.lane[3]);
    }
  }
}

void Down2(const ImageFrame* src, ImageFrame* dst, const IntRect* rc) {
  const i32 outW = hdrcvt::BlocksAcross(rc, 2), outH = hdrcvt::BlocksDown(rc, 2);
  for (i32 i = 0; i < outH; ++i) {
    const u8* a = Row(src, 0, rc->top + 2 * i);
    const u8* b = Row(src, 0, rc->top + 2 * i + 1);
    for (i32 j = 0; j < outW; ++j) {
      const Group x = At(a, rc->left / 2 + j), y = At(b, rc->left / 2 + j);
      Put(dst, i, j, (x.lane[0] + x.lane[2] + y.lane[0] + y.lane[2]) >> 2, (x.lane[1] + y.lane[1]) >> 1,
          (x.lane[3] + y.lane[3]) >> 1);
    }
  }
}

// Factor 3: per output ((2 avg4(two groups on rows 0, 1) + avg2(the same groups
// on row 2)) * 349526) >> 20; the even output of a pair reads groups 0, 1 with
// Y from lane 0, the odd one groups 1, 2 with Y from lane 2.
void Down3(const ImageFrame* src, ImageFrame* dst, const IntRect* rc) {
  const i32 pairs = hdrcvt::BlocksAcross(rc, 6), outH = hdrcvt::BlocksDown(rc, 3);
  for (i32 i = 0; i < outH; ++i) {
    const u8* rows[3];
    ThreeRows(src, rc->top + 3 * i, 1, rows);
    for (i32 q = 0; q < pairs; ++q) {
      const i32 G = rc->left / 2 + 3 * q;
      for (int odd = 0; odd < 2; ++odd) {
        const i32 g = G + odd;
        const Group w4[4] = {At(rows[0], g), At(rows[0], g + 1), At(rows[1], g), At(rows[1], g + 1)};
        const Group w2[2] = {At(rows[2], g), At(rows[2], g + 1)};
        const Group a = Avg<4>(w4), b = Avg<2>(w2);
        const int yl = odd ? 2 : 0;
        Put(dst, i, 2 * q + odd, hdrcvt::Norm3Terms(2 * a.lane[yl] + b.lane[yl]),
            hdrcvt::Norm3Terms(2 * a.lane[1] + b.lane[1]), hdrcvt::Norm3Terms(2 * a.lane[3] + b.lane[3]));
      }
    }
  }
}

void Down4(const ImageFrame* src, ImageFrame* dst, const IntRect* rc) {
  const i32 outW = hdrcvt::BlocksAcross(rc, 4), outH = hdrcvt::BlocksDown(rc, 4);
  for (i32 i = 0; i < outH; ++i) {
    const u8* a = Row(src, 0, rc->top + 4 * i);
    const u8* b = Row(src, 0, rc->top + 4 * i + 2);
    for (i32 j = 0; j < outW; ++j) {
      const i32 g = rc->left / 2 + 2 * j;
      const Group w[4] = {At(a, g), At(a, g + 1), At(b, g), At(b, g + 1)};
      const Group m = Avg<4>(w);
      Put(dst, i, j, m.lane[0], m.lane[1], m.lane[3]);
    }
  }
}

// Factors 5..10 through Nine(). Groups of the even (or only) output and of the
// odd output of a pair, the row step, the group step of a block, and the Y
// lanes of the odd output.
struct NineLayout {
  int k, rowStep, pair;  // pair: two outputs per 2k columns
  int even[3], odd[3];
  int oddYA, oddYN;
};

void DownNine(const ImageFrame* src, ImageFrame* dst, const IntRect* rc, const NineLayout& s) {
  const i32 outH = hdrcvt::BlocksDown(rc, s.k);
  const i32 steps = s.pair ? hdrcvt::BlocksAcross(rc, 2 * s.k) : hdrcvt::BlocksAcross(rc, s.k);
  // Groups per step: k for a pair (2k columns), k / 2 for one output.
  const i32 groupStep = s.pair ? s.k : s.k / 2;
  for (i32 i = 0; i < outH; ++i) {
    const u8* rows[3];
    ThreeRows(src, rc->top + s.k * i, s.rowStep, rows);
    for (i32 q = 0; q < steps; ++q) {
      const i32 G = rc->left / 2 + groupStep * q;
      Nine(dst, i, s.pair ? 2 * q : q, rows, G + s.even[0], G + s.even[1], G + s.even[2], 0, 0);
      if (s.pair) Nine(dst, i, 2 * q + 1, rows, G + s.odd[0], G + s.odd[1], G + s.odd[2], s.oddYA, s.oddYN);
    }
  }
}

constexpr NineLayout kNine5 = {5, 2, 1, {0, 1, 2}, {2, 3, 4}, 2, 2};
constexpr NineLayout kNine6 = {6, 2, 0, {0, 1, 2}, {0, 0, 0}, 0, 0};
// The odd output of a pair takes Y from lane 0 of its average (pixels 6, 10,
// 12 of the pair) and from lane 2 of its ninth word (pixel 13).
constexpr NineLayout kNine7 = {7, 3, 1, {0, 1, 3}, {3, 5, 6}, 0, 2};
constexpr NineLayout kNine8 = {8, 3, 0, {0, 1, 3}, {0, 0, 0}, 0, 0};
constexpr NineLayout kNine9 = {9, 3, 1, {0, 1, 3}, {4, 6, 7}, 2, 2};
constexpr NineLayout kNine10 = {10, 4, 0, {0, 2, 4}, {0, 0, 0}, 0, 0};

// Factors 11..14 through Twelve(): rows r0, r0 + 4, r0 + 8.
void DownTwelve(const ImageFrame* src, ImageFrame* dst, const IntRect* rc, int k, bool pair, const int oddPix[4],
                const int oddGrp[4]) {
  static constexpr int kPix[4] = {1, 4, 7, 10};
  static constexpr int kGrp[4] = {0, 2, 3, 5};
  const i32 outH = hdrcvt::BlocksDown(rc, k);
  const i32 steps = pair ? hdrcvt::BlocksAcross(rc, 2 * k) : hdrcvt::BlocksAcross(rc, k);
  const i32 colStep = pair ? 2 * k : k;  // pixels per step
  for (i32 i = 0; i < outH; ++i) {
    const u8* rows[3];
    ThreeRows(src, rc->top + k * i, 4, rows);
    for (i32 q = 0; q < steps; ++q) {
      const i32 px0 = rc->left + colStep * q;  // left is even
      const i32 G = px0 / 2;
      Twelve(dst, i, pair ? 2 * q : q, rows, px0, kPix, G, kGrp);
      if (pair) Twelve(dst, i, 2 * q + 1, rows, px0, oddPix, G, oddGrp);
    }
  }
}

}  // namespace

void HdrConvert_501Down1(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Down1(s, d, r); }
void HdrConvert_501Down2(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Down2(s, d, r); }
void HdrConvert_501Down3(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Down3(s, d, r); }
void HdrConvert_501Down4(const ImageFrame* s, ImageFrame* d, const IntRect* r) { Down4(s, d, r); }
void HdrConvert_501Down5(const ImageFrame* s, ImageFrame* d, const IntRect* r) { DownNine(s, d, r, kNine5); }
void HdrConvert_501Down6(const ImageFrame* s, ImageFrame* d, const IntRect* r) { DownNine(s, d, r, kNine6); }
void HdrConvert_501Down7(const ImageFrame* s, ImageFrame* d, const IntRect* r) { DownNine(s, d, r, kNine7); }
void HdrConvert_501Down8(const ImageFrame* s, ImageFrame* d, const IntRect* r) { DownNine(s, d, r, kNine8); }
void HdrConvert_501Down9(const ImageFrame* s, ImageFrame* d, const IntRect* r) { DownNine(s, d, r, kNine9); }
void HdrConvert_501Down10(const ImageFrame* s, ImageFrame* d, const IntRect* r) { DownNine(s, d, r, kNine10); }
void HdrConvert_501Down11(const ImageFrame* s, ImageFrame* d, const IntRect* r) {
  static constexpr int pix[4] = {12, 15, 18, 21}, grp[4] = {6, 7, 9, 10};
  DownTwelve(s, d, r, 11, true, pix, grp);
}
void HdrConvert_501Down12(const ImageFrame* s, ImageFrame* d, const IntRect* r) {
  DownTwelve(s, d, r, 12, false, nullptr, nullptr);
}
void HdrConvert_501Down13(const ImageFrame* s, ImageFrame* d, const IntRect* r) {
  static constexpr int pix[4] = {14, 17, 20, 23}, grp[4] = {7, 8, 10, 11};
  DownTwelve(s, d, r, 13, true, pix, grp);
}
void HdrConvert_501Down14(const ImageFrame* s, ImageFrame* d, const IntRect* r) {
  DownTwelve(s, d, r, 14, false, nullptr, nullptr);
}
