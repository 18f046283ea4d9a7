// Table writer of the face engine's two cascade formats (see
// src/face/face_cascade.h): in-memory models, their stored bytes, mirror
// twins and the C array text the library compiles. Used by the data tools
// and by the tests for small tables.
#ifndef VORLUNE_TOOLS_FACE_TABLE_WRITER_H
#define VORLUNE_TOOLS_FACE_TABLE_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace facetab {

constexpr int kBins = 48;
constexpr int kWindow = 20;

struct Rect {
  int x, y, w, h;
};
uint32_t PackRect(const Rect& r);

struct RectFeature {
  int type = 0;        // 0..10
  Rect r1{}, r2{}, r3{};  // r3 only for type 4
  int32_t c = 0;       // stored offset (the cascade adds 8192 - c)
  int32_t d = 0;       // bin scale
  int16_t lut[kBins] = {};
};

struct RectStage {
  int32_t threshold = 0;
  std::vector<RectFeature> features;  // any order: written grouped by type
};

struct RectModel {
  std::vector<RectStage> stages;
};

struct PairWeak {
  std::vector<uint16_t> codes;  // 2 x arity point codes, first half added
  int32_t bias = 0;
  int32_t scale = 0;
  int16_t lut[kBins] = {};
};

struct PairStage {
  int32_t threshold = 0;
  std::vector<PairWeak> weak;  // any order: written grouped by arity
};

struct PairModel {
  std::vector<PairStage> stages;
};

inline uint16_t PointCode(int x, int y, int level) {
  return static_cast<uint16_t>(x | (y << 5) | (level << 10));
}

// Stored bytes; a twin omits the data it takes from its partner.
std::vector<uint8_t> WriteRect(const RectModel& m, bool twin);
std::vector<uint8_t> WritePair(const PairModel& m, bool twin);

// The left-right mirror image of a model, as its twin reads it (types 0 and
// 4 keep their relations around the mirrored whole, change sign, and take
// reversed lookups with an offset of their own).
RectModel MirrorRect(const RectModel& m);
PairModel MirrorPair(const PairModel& m);

// Rectangle features in the order the stored table holds them.
void SortRectStage(RectStage* s);
void SortPairStage(PairStage* s);

// "0x........u," words, eight per line (little-endian words of the bytes).
std::string ToArrayText(const std::vector<uint8_t>& bytes);
// The bytes of such text (any spacing; nothing else between the words).
// Empty for text that holds something else.
std::vector<uint8_t> FromArrayText(const std::string& text);

// A stored pixel-pair table made inert: every stage threshold becomes the
// sum of the stage's largest lookup values, which no window's stage sum
// exceeds, so every stage rejects every window of every picture (the scan
// keeps its full layout and cost up to the first stage). A twin reads its
// lookups from `partner` (null for a table with its own). Empty for a
// table that does not parse.
std::vector<uint8_t> InertPair(const std::vector<uint8_t>& table, const std::vector<uint8_t>* partner);

}  // namespace facetab

#endif
