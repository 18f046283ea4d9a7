/*
 * Serialises boosted stage models into little-endian byte tables, and turns those tables into
 * hexadecimal word text and back. A table is a 16-byte header followed by its stages, whose
 * records are sorted by type or arity so that the counts in front give each record's length. A
 * mirrored model is written as a twin, which leaves out values it shares with its partner, so both
 * must keep stages and records in the same order. InertPair walks the layout that WritePair
 * produces, so a change to one has to be carried into the other.
 */
#include "face/face_table_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace facetab {

namespace {

// Shifting the unsigned copy stores negatives in two's complement whatever the host's byte order:
// -2 becomes FE FF FF FF.
void Put32(std::vector<uint8_t>* out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void Put16(std::vector<uint8_t>* out, int32_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  out->push_back(static_cast<uint8_t>(u));
  out->push_back(static_cast<uint8_t>(u >> 8));
}

void PutLut(std::vector<uint8_t>* out, const int16_t* lut) {
  for (int b = 0; b < kBins; ++b) Put16(out, lut[b]);
}

void Header(std::vector<uint8_t>* out, size_t stages) {
  Put32(out, 0);  // declared size, patched at the end
  Put32(out, static_cast<int32_t>(stages));
  Put32(out, kWindow);
  Put32(out, kWindow);
}

// Has to run after the last stage, since it takes the final length; a 1000-byte table declares
// 1064.
void PatchDeclared(std::vector<uint8_t>* out) {
  const uint32_t n = static_cast<uint32_t>(out->size()) + 64;  // larger than the table
  for (int i = 0; i < 4; ++i) (*out)[i] = static_cast<uint8_t>(n >> (8 * i));
}

Rect MirrorBox(const Rect& r) { return {kWindow - r.x - r.w, r.y, r.w, r.h}; }

}  // namespace

// x goes to the lowest byte and h to the highest, so {2, 3, 4, 5} packs to 0x05040302. Each value
// must be 0 to 255 or it spills into its neighbours.
uint32_t PackRect(const Rect& r) {
  return static_cast<uint32_t>(r.x) | (static_cast<uint32_t>(r.y) << 8) | (static_cast<uint32_t>(r.w) << 16) |
         (static_cast<uint32_t>(r.h) << 24);
}

// The sort must be stable: features of equal type keep their order, so the second sort in
// WriteRect leaves a mirrored model aligned with its partner.
void SortRectStage(RectStage* s) {
  std::stable_sort(s->features.begin(), s->features.end(),
                   [](const RectFeature& a, const RectFeature& b) { return a.type < b.type; });
}

void SortPairStage(PairStage* s) {
  std::stable_sort(s->weak.begin(), s->weak.end(),
                   [](const PairWeak& a, const PairWeak& b) { return a.codes.size() < b.codes.size(); });
}

std::vector<uint8_t> WriteRect(const RectModel& model, bool twin) {
  std::vector<uint8_t> out;
  Header(&out, model.stages.size());
  for (RectStage st : model.stages) {
    SortRectStage(&st);
    int counts[11] = {};
    // The type is the index here, so it must be 0 to 10.
    for (const RectFeature& f : st.features) ++counts[f.type];
    Put32(&out, static_cast<int32_t>(st.features.size()));
    for (int t = 0; t < 11; ++t) Put32(&out, counts[t]);
    Put32(&out, st.threshold);
    for (const RectFeature& f : st.features) {
      Put32(&out, static_cast<int32_t>(PackRect(f.r1)));
      Put32(&out, static_cast<int32_t>(PackRect(f.r2)));
      if (f.type == 4) Put32(&out, static_cast<int32_t>(PackRect(f.r3)));
      Put32(&out, f.c);
      Put32(&out, f.d);
    }
    // Types 0 and 4 go first because MirrorRect reverses their lookups and a twin needs its own;
    // the remaining types keep theirs, so a twin omits them.
    for (const RectFeature& f : st.features)
      if (f.type == 0) PutLut(&out, f.lut);
    for (const RectFeature& f : st.features)
      if (f.type == 4) PutLut(&out, f.lut);
    if (!twin)
      for (const RectFeature& f : st.features)
        if (f.type != 0 && f.type != 4) PutLut(&out, f.lut);
  }
  PatchDeclared(&out);
  return out;
}

std::vector<uint8_t> WritePair(const PairModel& model, bool twin) {
  std::vector<uint8_t> out;
  Header(&out, model.stages.size());
  for (PairStage st : model.stages) {
    SortPairStage(&st);
    int k[4] = {};
    // 2, 4, 6 or 8 codes count into k[0] to k[3]; other sizes have no slot.
    for (const PairWeak& w : st.weak) ++k[w.codes.size() / 2 - 1];
    Put32(&out, static_cast<int32_t>(st.weak.size()));
    Put32(&out, st.threshold);
    for (int a = 0; a < 4; ++a) Put32(&out, k[a]);
    for (const PairWeak& w : st.weak)
      for (uint16_t c : w.codes) Put16(&out, c);
    if (!twin) {
      for (const PairWeak& w : st.weak) {
        Put32(&out, w.bias);
        Put32(&out, w.scale);
      }
      for (const PairWeak& w : st.weak) PutLut(&out, w.lut);
    }
  }
  PatchDeclared(&out);
  return out;
}

RectModel MirrorRect(const RectModel& m) {
  RectModel t = m;
  for (RectStage& st : t.stages) {
    SortRectStage(&st);
    for (RectFeature& f : st.features) {
      const Rect a = MirrorBox(f.r1);
      if (f.type == 0 || f.type == 4) {
        // The relations stay (R2 the left half or the top-left quadrant of
        // the mirrored whole), so the value changes sign: bins reverse and
        // the offset moves the split to the mirrored place.
        const Rect r2{a.x, a.y, f.r2.w, f.r2.h};
        f.r1 = a;
        f.r2 = r2;
        if (f.type == 4) f.r3 = {a.x + f.r2.w, a.y + f.r2.h, f.r2.w, f.r2.h};
        int16_t rev[kBins];
        for (int b = 0; b < kBins; ++b) rev[b] = f.lut[kBins - 1 - b];
        std::memcpy(f.lut, rev, sizeof(rev));
        // A bin b has to become 47 - b once the value is negated. With the offset applied as 8192
        // - c, this gives 16384 - shift - c: for d = 16384 and c = 0, shift is 98566144 and the
        // new c is -98549760.
        const double shift = 47.0 * 34359738368.0 / (f.d != 0 ? f.d : 1);  // 47 bins of 2^35 / d
        f.c = static_cast<int32_t>(std::llround(16384.0 - shift - f.c));
      } else {
        f.r1 = a;
        f.r2 = MirrorBox(f.r2);
      }
    }
  }
  return t;
}

PairModel MirrorPair(const PairModel& m) {
  PairModel t = m;
  for (PairStage& st : t.stages) {
    SortPairStage(&st);
    for (PairWeak& w : st.weak)
      for (uint16_t& c : w.codes) {
        const int x = c & 31, y = (c >> 5) & 31, L = c >> 10;
        // The code holds the block's left edge, so its width 2^L is subtracted too: in a window of
        // 20, x = 3 at L = 2 moves to 13.
        c = PointCode(kWindow - x - (1 << L), y, L);
      }
  }
  return t;
}

// The last word is padded with zero bytes, so 5 bytes become two words and read back as 8.
std::string ToArrayText(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[32];
  const size_t words = (bytes.size() + 3) / 4;
  for (size_t i = 0; i < words; ++i) {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b) {
      const size_t at = 4 * i + b;
      if (at < bytes.size()) w |= static_cast<uint32_t>(bytes[at]) << (8 * b);
    }
    std::snprintf(buf, sizeof(buf), "0x%08xu,", w);
    s += buf;
    s += (i % 8 == 7 || i + 1 == words) ? "\n" : " ";
  }
  return s;
}

// Accepts just the twelve-character words ToArrayText emits, with lower-case digits and optional
// whitespace between them. Anything else, a comment included, yields an empty vector, as does
// empty text.
std::vector<uint8_t> FromArrayText(const std::string& text) {
  std::vector<uint8_t> out;
  size_t i = 0;
  auto space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) ++i;
  };
  for (space(); i < text.size(); space()) {
    if (text.compare(i, 2, "0x") != 0 || i + 12 > text.size() || text.compare(i + 10, 2, "u,") != 0) return {};
    uint32_t w = 0;
    for (size_t k = i + 2; k < i + 10; ++k) {
      const char c = text[k];
      const int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
      if (d < 0) return {};
      w = (w << 4) | static_cast<uint32_t>(d);
    }
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
    i += 12;
  }
  return out;
}

// Raises each stage threshold to the highest sum its lookups can reach. A stage needs a margin of
// at least 1, so lookups peaking at 300 and 500 get threshold 800 and leave at best 0. A malformed
// table gives an empty result.
std::vector<uint8_t> InertPair(const std::vector<uint8_t>& table, const std::vector<uint8_t>* partner) {
  auto get32 = [](const std::vector<uint8_t>& b, size_t at, int32_t* v) {
    if (at + 4 > b.size()) return false;
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    *v = static_cast<int32_t>(u);
    return true;
  };
  const std::vector<uint8_t>& luts = partner ? *partner : table;
  std::vector<uint8_t> out = table;
  int32_t stages = 0;
  if (!get32(table, 4, &stages) || stages < 1 || (partner && !get32(luts, 4, &stages))) return {};
  size_t at = 16, lutAt = 16;
  for (int32_t j = 0; j < stages; ++j) {
    int32_t n = 0, k[4] = {};
    if (!get32(table, at, &n) || n < 0) return {};
    for (int a = 0; a < 4; ++a)
      if (!get32(table, at + 8 + 4 * a, &k[a]) || k[a] < 0) return {};
    if (k[0] + k[1] + k[2] + k[3] != n) return {};
    // A classifier of arity a + 1 has 2(a + 1) two-byte codes, hence the factor 4: k = {2, 1, 0,
    // 0} takes 16 bytes, and 40 with the six leading words.
    const size_t codes = 4u * static_cast<size_t>(k[0] + 2 * k[1] + 3 * k[2] + 4 * k[3]);
    const size_t own = 6 * 4 + codes, tail = static_cast<size_t>(n) * (8 + 2 * kBins);
    // The lookups of this stage: behind its codes, in this table or the partner's.
    size_t lut = 0;
    if (partner) {
      int32_t pn = 0;
      if (!get32(luts, lutAt, &pn) || pn != n) return {};
      lut = lutAt + own + 8u * static_cast<size_t>(n);
      lutAt += own + tail;
    } else {
      lut = at + own + 8u * static_cast<size_t>(n);
    }
    if (lut + 2u * kBins * static_cast<size_t>(n) > luts.size()) return {};
    int64_t top = 0;
    for (int32_t w = 0; w < n; ++w) {
      int32_t best = INT16_MIN;
      for (int b = 0; b < kBins; ++b) {
        const size_t p = lut + 2u * (static_cast<size_t>(w) * kBins + b);
        best = std::max<int32_t>(best, static_cast<int16_t>(luts[p] | (luts[p + 1] << 8)));
      }
      top += best;
    }
    const uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(top));
    for (int i = 0; i < 4; ++i) out[at + 4 + i] = static_cast<uint8_t>(t >> (8 * i));
    // A twin's stage ends behind its codes, while a full one also holds offsets, scales and
    // lookups.
    at += own + (partner ? 0 : tail);
    if (at > table.size()) return {};
  }
  return out;
}

}  // namespace facetab
