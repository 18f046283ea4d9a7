// Reference converters written from the sample tables: for each output pixel
// the listed luma positions, chroma rows and chroma columns of its block are
// read from cv::Mat planes and summed, then divided by the table's
// normaliser. Frames are built with exact-size planes so that AddressSanitizer
// sees any read outside them.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/vl_types.h"
#include "support/fixtures.h"

namespace cvtref {

// A source frame: planes as cv::Mat (luma, chroma pairs or U, V) and an
// ImageFrame over exact-size copies of them.
struct Source {
  u32 fmt = 0;
  int w = 0, h = 0;
  // The reference functions read these matrices directly, while frame exposes byte copies of them,
  // so a change to a plane reaches the frame only through another Wrap.
  std::vector<cv::Mat> planes;
  std::vector<std::vector<uint8_t>> bytes;
  // Holds raw pointers into bytes. Moving a Source keeps them valid, since the vectors hand over
  // their heap blocks; a copied Source still points into the original's bytes until Wrap runs on
  // the copy.
  ImageFrame frame{};

  void Wrap(int pad) {
    frame = ImageFrame{};
    frame.uPixFmt = fmt;
    frame.iWidth = w;
    frame.iHeight = h;
    bytes.clear();
    bytes.resize(planes.size());
    for (size_t p = 0; p < planes.size(); ++p) {
      const cv::Mat& m = planes[p];
      const int rowBytes = static_cast<int>(m.cols * m.elemSize()), pitch = rowBytes + pad;
      // The last row gets no padding, so its final sample ends the allocation. Three rows of 10
      // bytes with pad 5 take 15 * 2 + 10 = 40 bytes, and reading byte 40 already leaves the
      // block.
      bytes[p].assign(static_cast<size_t>(pitch) * (m.rows - 1) + rowBytes, 0);
      for (int y = 0; y < m.rows; ++y) std::memcpy(bytes[p].data() + static_cast<size_t>(y) * pitch, m.ptr(y), rowBytes);
      frame.pu8Plane[p] = bytes[p].data();
      frame.iPitch[p] = pitch;
    }
  }
};

// Random frames of each layout; chroma planes at their stored sizes.
inline Source MakeSource(u32 fmt, int w, int h, uint32_t seed, int pad = 5) {
  Source s;
  s.fmt = fmt;
  s.w = w;
  s.h = h;
  // Chroma sizes round up so that an odd last column or row still has a sample: w = 5 gives hw =
  // 3, which is 6 bytes per interleaved row.
  const int hw = (w + 1) / 2, hh = (h + 1) / 2;
  switch (fmt) {
    case 0x801:
    case 0x802:
      s.planes = {vltest::RandomPlane(w, h, seed), vltest::RandomPlane(2 * hw, hh, seed + 1)};
      break;
    case 0x803:
      s.planes = {vltest::RandomPlane(w, h, seed), vltest::RandomPlane(2 * hw, h, seed + 1)};
      break;
    case 0x601:
      s.planes = {vltest::RandomPlane(w, h, seed), vltest::RandomPlane(hw, hh, seed + 1),
                  vltest::RandomPlane(hw, hh, seed + 2)};
      break;
    case 0x603:
      s.planes = {vltest::RandomPlane(w, h, seed), vltest::RandomPlane(hw, h, seed + 1),
                  vltest::RandomPlane(hw, h, seed + 2)};
      break;
    case 0x501:
      // Four bytes carry two pixels and the width rounds down: w = 7 stores 12 bytes per row, and
      // the seventh column has no sample.
      s.planes = {vltest::RandomPlane(4 * (w / 2), h, seed)};
      break;
    default:  // Bayer: 16-bit samples of 12 bits
      s.planes = {vltest::RandomMat(h, w, CV_16UC1, seed, 0, 4096)};
      break;
  }
  // Has to follow the switch, because Wrap sizes the copies and the pitches from the finished
  // planes.
  s.Wrap(pad);
  return s;
}

// The output planes of a reference conversion.
struct Out {
  cv::Mat y, u, v;
  Out(int w, int h) : y(h, w, CV_8UC1, cv::Scalar(0)), u(h, w, CV_8UC1, cv::Scalar(0)), v(h, w, CV_8UC1, cv::Scalar(0)) {}
  void Put(int i, int j, int Y, int U, int V) {
    // The casts keep the low 8 bits without clamping, so callers pass values already within
    // 0..255.
    y.at<uint8_t>(i, j) = static_cast<uint8_t>(Y);
    u.at<uint8_t>(i, j) = static_cast<uint8_t>(U);
    v.at<uint8_t>(i, j) = static_cast<uint8_t>(V);
  }
};

// Normaliser of a sum of n samples, as the tables name it for the two-plane
// and packed families (16: rounded) or for the three-plane family (16:
// truncated).
inline int Normalise(long sum, int n, bool round16) {
  // n is the number of samples summed, not the scale factor. Only the counts listed here have a
  // divisor, so a sampling pattern must produce one of them.
  switch (n) {
    case 1: return static_cast<int>(sum);
    case 4: return static_cast<int>(sum >> 2);
    // 116508 is 2^20 / 9 rounded down, so exact multiples of 9 fall just short: nine samples of
    // 100 sum to 900 and give 99, not 100. The 87381 used for 12 samples behaves the same way.
    case 9: return static_cast<int>((sum * 116508) >> 20);
    case 12: return static_cast<int>((sum * 87381) >> 20);
    // The only count where the flag matters: a sum of 24 gives 2 when rounded and 1 when
    // truncated.
    case 16: return static_cast<int>(round16 ? (sum + 8) >> 4 : sum >> 4);
    default: return -1;
  }
}

// Luma offsets of the two-plane and three-plane tables.
inline std::vector<int> LumaOffsets(u32 fmt, int k) {
  // The same offsets serve rows and columns, so a list of 3 means 9 luma samples. Each offset is
  // below k, which keeps the reads inside the k x k block.
  switch (k) {
    case 2: return {0, 1};
    case 3: case 4: return {0, 2};
    case 5: case 6: return {0, 2, 4};
    case 7: case 9: return {0, 3, 6};
    // Factor 8 depends on the layout: 0x801 and 0x802 take 4 offsets (16 samples), the other
    // formats take 3 (9 samples).
    case 8: return (fmt == 0x801 || fmt == 0x802) ? std::vector<int>{0, 2, 4, 6} : std::vector<int>{0, 3, 6};
    case 10: return {0, 4, 8};
    case 11: case 12: return {0, 3, 6, 9};
    case 13: case 14: return {0, 4, 8, 12};
    default: return {0};
  }
}

// Two-plane family (18.202's table). `pairsOut` outputs per row when the
// member computes pairs (factors 9, 10), else whole blocks.
inline Out TwoPlane(const Source& s, int k, const IntRect& r, int outW, int outH) {
  const cv::Mat& Y = s.planes[0];
  const cv::Mat& C = s.planes[1];
  // 0x802 stores V before U in each pair; the other layouts store U first.
  const int uo = s.fmt == 0x802 ? 1 : 0, vo = 1 - uo;
  const bool full = s.fmt == 0x803;
  // Rectangle bounds are inclusive, hence the + 1 in H. An odd left edge falls back to the pair
  // containing it: left 5 gives base 2.
  const int base = (r.left & ~1) / 2, top = r.top, H = r.bottom - r.top + 1;
  Out o(outW, outH);
  // Chroma rows for factor 9, carried from one output row to the next and advanced at the end of
  // the loop body.
  std::vector<int> run = {top / 2, (top + 3) / 2, (top + 6) / 2};
  for (int i = 0; i < outH; ++i) {
    const int r0 = top + k * i;
    std::vector<int> rows;
    if (full) {
      switch (k) {
        case 1: rows = std::vector<int>{top + i}; break;
        // With full-height chroma, factor 2 reads a single chroma row although the luma sum covers
        // two.
        case 2: rows = std::vector<int>{r0}; break;
        case 3: case 4: rows = std::vector<int>{r0, r0 + 2}; break;
        case 5: case 6: rows = std::vector<int>{r0, r0 + 2, r0 + 4}; break;
        default: rows = std::vector<int>{r0, r0 + 3, r0 + 6}; break;
      }
    } else {
      switch (k) {
        // The phase counts from the top of the rectangle, not of the frame: with top 3, output
        // rows 0 and 1 both read chroma row 1.
        case 1: rows = std::vector<int>{top / 2 + i / 2}; break;
        case 2: rows = std::vector<int>{top / 2 + i}; break;
        case 3: case 4: rows = std::vector<int>{r0 / 2, r0 / 2 + 1}; break;
        case 5: case 6: rows = std::vector<int>{r0 / 2, r0 / 2 + 1, r0 / 2 + 2}; break;
        case 7: rows = std::vector<int>{r0 / 2, (r0 + 3) / 2, (r0 + 6) / 2}; break;
        case 8: rows = std::vector<int>{top / 2 + 4 * i, top / 2 + 4 * i + 1, top / 2 + 4 * i + 2, top / 2 + 4 * i + 3}; break;
        case 9: rows = run; break;
        default: rows = std::vector<int>{top / 2 + 5 * i, top / 2 + 5 * i + 2, top / 2 + 5 * i + 4}; break;
      }
    }
    for (int j = 0; j < outW; ++j) {
      const int c0 = r.left + k * j;
      if (k == 1) {
        // Output columns in pairs over source pair P; P - 1 at the row's
        // start is the pair itself.
        const int q = j / 2, P = base + q, Pm = P > 0 ? P - 1 : P;
        const uint8_t* cr = C.ptr<uint8_t>(rows[0]);
        // The fallback to the pair itself applies only at the frame's edge. A rectangle starting
        // at left 8 has P = 4 and also reads pair 3, outside the rectangle.
        const int U = cr[2 * P + uo], V = cr[2 * P + vo], Um = cr[2 * Pm + uo], Vm = cr[2 * Pm + vo];
        const int yv = Y.at<uint8_t>(top + i, r.left + j);
        // Even columns keep their own U and average V with the pair to the left; odd columns do
        // the reverse. The mean truncates: V 10 and 13 give 11.
        if (j % 2 == 0) o.Put(i, j, yv, U, (V + Vm) >> 1);
        else o.Put(i, j, yv, (U + Um) >> 1, V);
        continue;
      }
      const std::vector<int> d = LumaOffsets(s.fmt, k);
      long sy = 0;
      for (int dr : d)
        for (int dc : d) sy += Y.at<uint8_t>(r0 + dr, c0 + dc);
      std::vector<int> pairs;
      // Both luma columns of a factor 2 block share one pair. Going through d would list that pair
      // twice and make a count of 2, which Normalise does not handle. For other factors the column
      // is halved relative to the left edge: left 5, k 3, j 1 starts at pair 2 + 3 / 2 = 3, not 8
      // / 2 = 4.
      if (k == 2) pairs = std::vector<int>{base + j};
      else for (int dc : d) pairs.push_back(base + (c0 - r.left + dc) / 2);
      long su = 0, sv = 0;
      for (int cr : rows)
        for (int p : pairs) {
          su += C.at<uint8_t>(cr, 2 * p + uo);
          sv += C.at<uint8_t>(cr, 2 * p + vo);
        }
      const int nc = static_cast<int>(rows.size() * pairs.size());
      o.Put(i, j, Normalise(sy, static_cast<int>(d.size() * d.size()), true), Normalise(su, nc, true),
            Normalise(sv, nc, true));
    }
    if (k == 9) {
      // Steps of 4 and 5 alternate, so two output rows advance 9 chroma rows, and the parity of
      // the rows left picks which comes first. With top 0 and H 18 the rows go 0, 1, 3 then 4, 5,
      // 7; halving the luma rows 9, 12, 15 would give 4, 6, 7 instead.
      const int step = (H - 9 * i) % 2 ? 5 : 4;
      for (int& x : run) x += step;
    }
  }
  return o;
}

// Three-plane family (18.205's table).
inline Out ThreePlane(const Source& s, int k, const IntRect& r, int outW, int outH) {
  const cv::Mat& Y = s.planes[0];
  const cv::Mat& Uc = s.planes[1];
  const cv::Mat& Vc = s.planes[2];
  const bool full = s.fmt == 0x603;
  const int top = r.top, H = r.bottom - r.top + 1;
  Out o(outW, outH);
  const std::vector<int> d = LumaOffsets(s.fmt, k);
  std::vector<int> run;
  for (int dd : d) run.push_back((top + dd) / 2);
  for (int i = 0; i < outH; ++i) {
    const int r0 = top + k * i;
    std::vector<int> rows;
    if (k == 1) {
      rows = std::vector<int>{full ? top + i : top / 2 + i / 2};
    } else if (k == 2) {
      // Unlike the two-plane family, full-height chroma at factor 2 averages both rows of the
      // block.
      rows = full ? std::vector<int>{r0, r0 + 1} : std::vector<int>{top / 2 + i};
    } else if (full) {
      for (int dd : d) rows.push_back(r0 + dd);
    } else {
      switch (k) {
        // For the even factors 8, 10, 12 and 14 these rows equal (r0 + dd) / 2, because k * i / 2
        // is exact. The odd factors 9, 11 and 13 follow run, which can differ from that formula.
        case 8: rows = std::vector<int>{top / 2 + 4 * i, (top + 3) / 2 + 4 * i, (top + 6) / 2 + 4 * i}; break;
        case 9: case 11: case 13: rows = run; break;
        case 10: rows = std::vector<int>{top / 2 + 5 * i, top / 2 + 5 * i + 2, top / 2 + 5 * i + 4}; break;
        case 12: rows = std::vector<int>{top / 2 + 6 * i, (top + 3) / 2 + 6 * i, (top + 6) / 2 + 6 * i, (top + 9) / 2 + 6 * i}; break;
        case 14: rows = std::vector<int>{top / 2 + 7 * i, top / 2 + 7 * i + 2, top / 2 + 7 * i + 4, top / 2 + 7 * i + 6}; break;
        default: for (int dd : d) rows.push_back((r0 + dd) / 2); break;
      }
    }
    for (int j = 0; j < outW; ++j) {
      const int c0 = r.left + k * j;
      if (k == 1) {
        const int m = r.left / 2 + j / 2, mm = m > 0 ? m - 1 : m;
        const int U = Uc.at<uint8_t>(rows[0], m), V = Vc.at<uint8_t>(rows[0], m);
        const int Um = Uc.at<uint8_t>(rows[0], mm), Vm = Vc.at<uint8_t>(rows[0], mm);
        const int yv = Y.at<uint8_t>(top + i, r.left + j);
        if (j % 2 == 0) o.Put(i, j, yv, U, (V + Vm) >> 1);
        else o.Put(i, j, yv, (U + Um) >> 1, V);
        continue;
      }
      long sy = 0;
      for (int dr : d)
        for (int dc : d) sy += Y.at<uint8_t>(r0 + dr, c0 + dc);
      const int ny = static_cast<int>(d.size() * d.size());
      if (k == 2) {
        const int c = r.left / 2 + j;
        int U = 0, V = 0;
        for (int cr : rows) {
          U += Uc.at<uint8_t>(cr, c);
          V += Vc.at<uint8_t>(cr, c);
        }
        // The row count is cast to int so the division stays signed; it is 1 or 2, and the mean
        // truncates.
        o.Put(i, j, Normalise(sy, 4, false), U / static_cast<int>(rows.size()), V / static_cast<int>(rows.size()));
        continue;
      }
      std::vector<int> cols;
      for (int dc : d) cols.push_back(r.left / 2 + (c0 - r.left + dc) / 2);
      // Odd blocks at factor 12 use their own columns, counted from the start of the block pair:
      // 6, 7, 8, 10, where the general rule would give 6, 7, 9, 10. There are still four, so the
      // count of 16 holds.
      if (k == 12 && j % 2 == 1) {
        const int p0 = c0 - 12;
        cols.clear();
        for (int e : {6, 7, 8, 10}) cols.push_back((p0 - r.left) / 2 + r.left / 2 + e);
      }
      long su = 0, sv = 0;
      for (int cr : rows)
        for (int c : cols) {
          su += Uc.at<uint8_t>(cr, c);
          sv += Vc.at<uint8_t>(cr, c);
        }
      // Past factor 2, rows and cols each have as many entries as d, so the luma count ny also
      // fits the chroma sums.
      o.Put(i, j, Normalise(sy, ny, false), Normalise(su, ny, false), Normalise(sv, ny, false));
    }
    if (k == 9 || k == 11 || k == 13) {
      // Two consecutive steps add up to k. For k 11, top 0 and H 22 the first step is 5, taking
      // rows 0, 1, 3, 4 to 5, 6, 8, 9.
      const int step = (H - k * i) % 2 ? (k + 1) / 2 : k / 2;
      for (int& x : run) x += step;
    }
  }
  return o;
}

// Packed 4:2:2 family (18.204's table): bytes of group g on a row at 4g..4g+3.
inline Out Packed(const Source& s, int k, const IntRect& r, int outW, int outH) {
  const cv::Mat& P = s.planes[0];
  Out o(outW, outH);
  // Lanes 0 and 2 are the two Y samples of a group, lane 1 is U and lane 3 is V.
  auto lane = [&](int row, int g, int l) { return static_cast<long>(P.at<uint8_t>(row, 4 * g + l)); };
  const int gl = r.left / 2;
  const int lastGroup = s.w / 2 - 1;
  for (int i = 0; i < outH; ++i) {
    const int r0 = (k == 1) ? r.top + i : r.top + k * i;
    for (int j = 0; j < outW; ++j) {
      if (k == 1) {
        // The neighbours are limited by the frame's first and last group, not by the rectangle, so
        // groups just outside the rectangle can contribute.
        const int g = gl + j / 2, gp = g > 0 ? g - 1 : g, gn = g < lastGroup ? g + 1 : g;
        // Even columns average V with the previous group; odd columns average U with the next one,
        // where the planar families look back.
        if (j % 2 == 0) o.Put(i, j, lane(r0, g, 0), lane(r0, g, 1), (lane(r0, gp, 3) + lane(r0, g, 3)) >> 1);
        else o.Put(i, j, lane(r0, g, 2), (lane(r0, g, 1) + lane(r0, gn, 1)) >> 1, lane(r0, g, 3));
        continue;
      }
      if (k == 2) {
        const int g = gl + j;
        o.Put(i, j, (lane(r0, g, 0) + lane(r0, g, 2) + lane(r0 + 1, g, 0) + lane(r0 + 1, g, 2)) >> 2,
              (lane(r0, g, 1) + lane(r0 + 1, g, 1)) >> 1, (lane(r0, g, 3) + lane(r0 + 1, g, 3)) >> 1);
        continue;
      }
      if (k == 3) {
        // Two outputs share 3 groups (6 pixels). The even one takes Y from pixels 0 and 2, the odd
        // one from pixels 3 and 5, and both use the middle group's chroma.
        const int G = gl + 3 * (j / 2), odd = j % 2, g = G + odd, yl = odd ? 2 : 0;
        auto term = [&](int l) {
          const long a4 = (lane(r0, g, l) + lane(r0, g + 1, l) + lane(r0 + 1, g, l) + lane(r0 + 1, g + 1, l)) / 4;
          const long a2 = (lane(r0 + 2, g, l) + lane(r0 + 2, g + 1, l)) / 2;
          // Weights the two-row mean twice against the third row. 349526 is 2^20 / 3 rounded up,
          // so equal samples survive: 300 gives exactly 100. The means a4 and a2 are truncated
          // beforehand, and that order affects the result.
          return static_cast<int>(((2 * a4 + a2) * 349526) >> 20);
        };
        o.Put(i, j, term(yl), term(1), term(3));
        continue;
      }
      if (k == 4) {
        const int g = gl + 2 * j;
        auto m = [&](int l) {
          return (lane(r0, g, l) + lane(r0, g + 1, l) + lane(r0 + 2, g, l) + lane(r0 + 2, g + 1, l)) / 4;
        };
        o.Put(i, j, m(0), m(1), m(3));
        continue;
      }
      if (k <= 10) {
        // Groups (from the block's or the pair's first group), row step, Y lanes.
        struct Row9 { int step, pair, even[3], odd[3], oddYA, oddYN; };
        // Indexed directly by k, so the first five entries are only fillers.
        static const Row9 t[11] = {{}, {}, {}, {}, {},
                                   {2, 1, {0, 1, 2}, {2, 3, 4}, 2, 2}, {2, 0, {0, 1, 2}, {}, 0, 0},
                                   {3, 1, {0, 1, 3}, {3, 5, 6}, 0, 2}, {3, 0, {0, 1, 3}, {}, 0, 0},
                                   {3, 1, {0, 1, 3}, {4, 6, 7}, 2, 2}, {4, 0, {0, 2, 4}, {}, 0, 0}};
        const Row9& e = t[k];
        // Odd factors span a whole number of groups only over two blocks, so a pair of outputs
        // advances k groups; even factors advance k / 2 per output.
        const int G = e.pair ? gl + k * (j / 2) : gl + (k / 2) * j;
        const bool odd = e.pair && (j % 2);
        const int* gr = odd ? e.odd : e.even;
        const int yA = odd ? e.oddYA : 0, yN = odd ? e.oddYN : 0;
        // la is the lane of the first eight samples and ln that of the ninth; they differ for the
        // odd outputs of factor 7, which take Y from lane 0 and then lane 2.
        auto comp = [&](int la, int ln) {
          long s8 = 0;
          for (int rr = 0; rr < 2; ++rr)
            for (int q = 0; q < 3; ++q) s8 += lane(r0 + rr * e.step, G + gr[q], la);
          s8 += lane(r0 + 2 * e.step, G + gr[0], la) + lane(r0 + 2 * e.step, G + gr[1], la);
          const long ninth = lane(r0 + 2 * e.step, G + gr[2], ln);
          // The sum of eight is cut to a multiple of 8 before the ninth is added. With s8 = 805
          // and ninth = 100 this gives 900 and then 99, while the plain sum 905 would give 100.
          return static_cast<int>(((8 * (s8 / 8) + ninth) * 116508) >> 20);
        };
        o.Put(i, j, comp(yA, yN), comp(1, 1), comp(3, 3));
        continue;
      }
      // 11..14: Y of four pixels and U, V of four groups on rows r0, +4, +8.
      const bool pair = (k % 2) == 1, odd = pair && (j % 2);
      const int px0 = pair ? r.left + 2 * k * (j / 2) : r.left + k * j;
      static const int pixE[4] = {1, 4, 7, 10}, grpE[4] = {0, 2, 3, 5};
      // The odd block's pixels are the even ones shifted by k, here 11 + {1, 4, 7, 10}. Each group
      // entry is its pixel offset halved, so 15 goes with group 7.
      static const int pix11[4] = {12, 15, 18, 21}, grp11[4] = {6, 7, 9, 10};
      static const int pix13[4] = {14, 17, 20, 23}, grp13[4] = {7, 8, 10, 11};
      const int* pix = !odd ? pixE : (k == 11 ? pix11 : pix13);
      const int* grp = !odd ? grpE : (k == 11 ? grp11 : grp13);
      long sy = 0, su = 0, sv = 0;
      for (int rr = 0; rr < 3; ++rr)
        for (int q = 0; q < 4; ++q) {
          // Y of pixel p sits at byte 2p, which covers lanes 0 and 2 without splitting p into
          // group and lane.
          const int p = px0 + pix[q];
          sy += P.at<uint8_t>(r0 + 4 * rr, 2 * p);
          su += lane(r0 + 4 * rr, px0 / 2 + grp[q], 1);
          sv += lane(r0 + 4 * rr, px0 / 2 + grp[q], 3);
        }
      o.Put(i, j, Normalise(sy, 12, true), Normalise(su, 12, true), Normalise(sv, 12, true));
    }
  }
  return o;
}

}  // namespace cvtref
