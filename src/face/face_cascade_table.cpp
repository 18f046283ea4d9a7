// Readers of the two stored cascade formats. Every count, offset and
// rectangle is checked against the table's length and the window before the
// cascade is built, so a damaged table gives null and is never read past its
// end.
#include <cstring>

#include "face/face_cascade.h"
#include "platform/mmem.h"

namespace {

// A header that declares more than 64 stages is refused, so this also bounds the stage loops and
// the size of the stage array.
constexpr i32 kMaxStages = 64;
// Each weak feature has one lookup table of 16-bit entries, and this is its size in the stored
// table.
constexpr u32 kLutBytes = FACE_CAS_LUT_BINS * 2;

// Bounded little-endian reader over the table.
class TableCursor {
 public:
  TableCursor(const void* t, u32 n) : base_(static_cast<const u8*>(t)), n_(n) {}
  // A failed read leaves both the position and the output as they were. The copy goes through
  // memcpy, so the table needs no particular alignment here.
  bool Word(i32* out) {
    if (pos_ + 4 > n_) return false;
    std::memcpy(out, base_ + pos_, 4);
    pos_ += 4;
    return true;
  }
  // Compares with what is left instead of adding to the position, and takes 64 bits, so a huge
  // product of counts cannot wrap around and pass. The position never goes beyond the length,
  // which keeps the subtraction from underflowing.
  bool Skip(u64 bytes) {
    if (bytes > n_ - pos_) return false;
    pos_ += static_cast<u32>(bytes);
    return true;
  }
  const u8* Here() const { return base_ + pos_; }
  u32 Pos() const { return pos_; }
  bool AtEnd() const { return pos_ == n_; }

 private:
  const u8* base_;
  u32 n_;
  u32 pos_ = 0;
};

// Consumes four words, the 16 bytes that both second passes skip. Only a square window of
// FACE_CAS_WINDOW passes, so width and height are equal in all later code.
bool ReadHeader(TableCursor& in, i32* stages, i32* w, i32* h) {
  i32 declared;
  if (!in.Word(&declared) || !in.Word(stages) || !in.Word(w) || !in.Word(h)) return false;
  return *stages >= 1 && *stages <= kMaxStages && *w == FACE_CAS_WINDOW && *h == FACE_CAS_WINDOW;
}

// The right and bottom edges are exclusive: in a window of 20, x 12 with width 8 ends at 20 and
// fits, x 13 does not.
bool InWindow(FaceRectBox b, i32 win) {
  return b.w >= 1 && b.h >= 1 && b.x + b.w <= win && b.y + b.h <= win;
}

// The relation a record of each type must keep between its rectangles.
bool RelationHolds(i32 type, FaceRectBox a, FaceRectBox b, FaceRectBox c) {
  // For types 0 to 4 and 7 to 10, a is the whole rectangle and b a part of it: a half, a middle
  // third, a quarter or an end strip. The equations also force divisibility. For type 2, a at x 3
  // with width 9 needs b at x 6 with width 3, and a width of 10 can never match.
  switch (type) {
    case 0: return b.x == a.x && b.y == a.y && b.h == a.h && 2 * b.w == a.w;
    case 1: return b.x == a.x && b.y == a.y && b.w == a.w && 2 * b.h == a.h;
    case 2: return b.y == a.y && b.h == a.h && 3 * b.w == a.w && b.x == a.x + b.w;
    case 3: return b.x == a.x && b.w == a.w && 3 * b.h == a.h && b.y == a.y + b.h;
    // Type 4 is the one that uses c: b is the top left quarter of a, and c the bottom right
    // quarter.
    case 4:
      return b.x == a.x && b.y == a.y && 2 * b.w == a.w && 2 * b.h == a.h && c.x == a.x + b.w &&
             c.y == a.y + b.h && c.w == b.w && c.h == b.h;
    // Types 5 and 6 compare two separate rectangles, so their positions are free and only the
    // sizes are tied.
    case 5: return a.w == b.w && a.h == b.h;
    // The sides are swapped between a and b. Squares are excluded because they would satisfy type
    // 5 as well.
    case 6: return a.w == b.h && a.h == b.w && a.w != a.h;
    // From here on the part lies at either end of the whole: an outer third for types 7 and 8, an
    // outer quarter for 9 and 10.
    case 7: return b.y == a.y && b.h == a.h && 3 * b.w == a.w && (b.x == a.x || b.x == a.x + 2 * b.w);
    case 8: return b.x == a.x && b.w == a.w && 3 * b.h == a.h && (b.y == a.y || b.y == a.y + 2 * b.h);
    case 9: return b.y == a.y && b.h == a.h && 4 * b.w == a.w && (b.x == a.x || b.x == a.x + 3 * b.w);
    case 10: return b.x == a.x && b.w == a.w && 4 * b.h == a.h && (b.y == a.y || b.y == a.y + 3 * b.h);
    default: return false;
  }
}

// Every placement of the record stays within one entry of the scaled window
// at every scale the cascade is bound for: the scaled parts keep the feature
// symmetric about its split line, which may reach one pixel past an edge (the
// verifier's integral image keeps a zero margin for it). Turning keeps the
// bound, so the upright placements decide.
bool PlacementsFit(i32 type, FaceRectBox a, FaceRectBox b, FaceRectBox c, i32 scaleCount, i32 win) {
  // This fixed array is why the loaders refuse a scaleCount above FACE_CAS_MAX_SCALES before
  // anything else.
  double scales[FACE_CAS_MAX_SCALES];
  FaceCas_RectScaleList(scaleCount, scales);
  for (i32 i = 0; i < scaleCount; ++i) {
    FaceRectPlacement p;
    if (!FaceCas_RectPlace(type, a, b, c, scales[i], win, &p)) return false;
    // Type 9 gets one extra round, which tests p.full after the boxes in p.box.
    for (i32 k = 0; k < p.count + (type == 9 ? 1 : 0); ++k) {
      const FaceRectBox q = k < p.count ? p.box[k] : p.full;
      if (q.w < 1 || q.h < 1) return false;
      // With a scaled window of 20, a box from x -1 with width 22 ends at 21 and is just accepted;
      // x -2 is refused.
      if (q.x < -1 || q.y < -1 || q.x + q.w > p.ws + 1 || q.y + q.h > p.ws + 1) return false;
    }
  }
  return true;
}

// Descriptor length of one record: 3 words for types 0 to 4, 6 for type 6 and 4 for the rest. The
// first pass sums it to size the descriptor block and the second to place each stage in it, so
// both must use this one function.
i32 DescWords(i32 type) { return type <= 4 ? 3 : (type == 6 ? 6 : 4); }

// Zero bytes are raised to 4 and requests above 2 GiB give null. The memory is not cleared here,
// so callers clear what must start at zero.
void* Alloc(MemHandle mem, u64 bytes) {
  if (bytes == 0) bytes = 4;
  if (bytes > (1ull << 31)) return nullptr;
  return MMemAlloc(mem, static_cast<size_t>(bytes));
}

}  // namespace

void FaceCas_FillAreas(u32* area, i32 scaleCount, i32 w, i32 h) {
  double f = 1.0;
  // Runs backwards, so the last entry belongs to factor 1.0 and entry 0 to the largest scale. For
  // a 20 x 20 window the last entry is 18 x 18 = 324; the one before it uses 18 x 1.2 = 21.6,
  // rounded to 22, giving 484.
  for (i32 k = scaleCount - 1; k >= 0; --k) {
    const i32 qw = static_cast<i32>((w - 2) * f + 0.5);
    const i32 qh = static_cast<i32>((h - 2) * f + 0.5);
    area[k] = static_cast<u32>(qw * qh);
    f *= 1.2;
  }
}

// ---------------------------------------------------------------------------
// Rectangle tables.

FaceRectCascade* FaceCas_LoadRectTable(MemHandle mem, const FaceRectCascade* twin, const void* table, u32 tableBytes,
                                       i32 scaleCount) {
  if (!table || scaleCount < 1 || scaleCount > FACE_CAS_MAX_SCALES) return nullptr;
  TableCursor in(table, tableBytes);
  i32 stages, w, h;
  if (!ReadHeader(in, &stages, &w, &h)) return nullptr;
  // A twin lends its lookup tables stage by stage, so it must have the same stage count and
  // window.
  if (twin && (twin->stageCountStored != stages || twin->winW != w || twin->winH != h)) return nullptr;

  // First pass: check every stage and count what the cascade needs.
  i64 N = 0, P = 0;
  // Nothing is allocated in this pass, so each refusal can simply return.
  for (i32 j = 0; j < stages; ++j) {
    // Stage head: word 0 is the number of features, then comes one count per type, and word 12 is
    // the threshold.
    i32 head[13];
    for (i32& v : head)
      if (!in.Word(&v)) return nullptr;
    const i32 n = head[0];
    i64 sum = 0;
    for (i32 t = 0; t < FACE_RECT_TYPES; ++t) {
      // Negative counts are refused one by one, since the sum alone could hide them: 5 and -2 also
      // add up to 3.
      if (head[1 + t] < 0) return nullptr;
      sum += head[1 + t];
    }
    if (n < 1 || sum != n) return nullptr;
    if (twin) {
      // The borrowed tables are addressed by feature index, so the counts must agree type by type
      // and not just in total.
      const FaceRectStage& ps = twin->stages[j];
      if (ps.n != n || std::memcmp(ps.counts, head + 1, sizeof(ps.counts)) != 0) return nullptr;
    }
    i64 words = 0;
    for (i32 t = 0; t < FACE_RECT_TYPES; ++t) {
      for (i32 r = 0; r < head[1 + t]; ++r) {
        // The third rectangle is stored for type 4 only; for the other types it stays zero and its
        // window test is skipped.
        i32 rect[3] = {0, 0, 0};
        i32 cd[2] = {0, 0};
        for (i32 q = 0; q < (t == 4 ? 3 : 2); ++q)
          if (!in.Word(&rect[q])) return nullptr;
        if (!in.Word(&cd[0]) || !in.Word(&cd[1])) return nullptr;
        const FaceRectBox a = FaceRect_Unpack(static_cast<u32>(rect[0]));
        const FaceRectBox b = FaceRect_Unpack(static_cast<u32>(rect[1]));
        const FaceRectBox c = FaceRect_Unpack(static_cast<u32>(rect[2]));
        if (!InWindow(a, w) || !InWindow(b, w) || (t == 4 && !InWindow(c, w))) return nullptr;
        if (!RelationHolds(t, a, b, c) || !PlacementsFit(t, a, b, c, scaleCount, w)) return nullptr;
        words += DescWords(t);
      }
    }
    // Features of types 0 and 4 bring their lookup tables in every table. Those of the other types
    // are stored only when there is no twin to take them from.
    const i64 own = static_cast<i64>(head[1]) + head[5];
    if (!in.Skip(static_cast<u64>(own) * kLutBytes)) return nullptr;
    if (!twin && !in.Skip(static_cast<u64>(n - own) * kLutBytes)) return nullptr;
    N += n;
    P += words;
  }
  // Leftover bytes are refused too: the table must be consumed exactly.
  if (!in.AtEnd()) return nullptr;

  FaceRectCascade* c = static_cast<FaceRectCascade*>(Alloc(mem, sizeof(FaceRectCascade)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof(*c));
  c->mem = mem;
  c->stageCount = c->stageCountStored = stages;
  c->scaleCount = scaleCount;
  c->winW = w;
  c->winH = h;
  // Both casts fit: a record takes at least 16 bytes of a table whose length is 32-bit, so N stays
  // below 2^28, and P is at most 6 x N.
  c->totalWeak = static_cast<i32>(N);
  c->totalDescWords = static_cast<i32>(P);
  c->area = static_cast<u32*>(Alloc(mem, sizeof(u32) * scaleCount));
  c->stages = static_cast<FaceRectStage*>(Alloc(mem, sizeof(FaceRectStage) * stages));
  // Per feature: three 64-bit rectangles, two bias words, and one packed word for each of four
  // turns. Descriptors need P words for every turn and scale.
  c->ownFeatures = Alloc(mem, 24 * static_cast<u64>(N));
  c->ownBias = Alloc(mem, 8 * static_cast<u64>(N));
  c->ownPacked = Alloc(mem, 4 * 4 * static_cast<u64>(N));
  c->ownDesc = Alloc(mem, 4 * 4 * static_cast<u64>(scaleCount) * static_cast<u64>(P));
  // Eight pointer rows per stage, four for descriptors and four for packed words, each with one
  // entry per scale: 2 stages at 5 scales take 80 pointers.
  c->ownPointers = Alloc(mem, sizeof(void*) * 8 * static_cast<u64>(scaleCount) * stages);
  // One check after all allocations, so the release finds every pointer set either to memory or to
  // null.
  if (!c->area || !c->stages || !c->ownFeatures || !c->ownBias || !c->ownPacked || !c->ownDesc || !c->ownPointers) {
    FaceCas_ReleaseRect(c, mem);
    return nullptr;
  }
  std::memset(c->stages, 0, sizeof(FaceRectStage) * stages);
  FaceCas_FillAreas(c->area, scaleCount, w, w);

  // Second pass: the checks above hold, so the reads stay in the table.
  TableCursor rd(table, tableBytes);
  rd.Skip(16);
  u64* feat = static_cast<u64*>(c->ownFeatures);
  i32* bias = static_cast<i32*>(c->ownBias);
  u32* packed = static_cast<u32*>(c->ownPacked);
  u32* desc = static_cast<u32*>(c->ownDesc);
  void** ptrs = static_cast<void**>(c->ownPointers);
  i64 featAt = 0, descAt = 0;
  for (i32 j = 0; j < stages; ++j) {
    FaceRectStage& st = c->stages[j];
    i32 head[13] = {};
    for (i32& v : head) rd.Word(&v);
    st.n = head[0];
    std::memcpy(st.counts, head + 1, sizeof(st.counts));
    st.threshold = head[12];
    st.features = feat + 3 * featAt;
    st.bias = bias + 2 * featAt;
    i32 words = 0;
    i32 k = 0;
    for (i32 t = 0; t < FACE_RECT_TYPES; ++t) {
      for (i32 r = 0; r < st.counts[t]; ++r, ++k) {
        i32 rect[3] = {0, 0, 0};
        i32 cd[2] = {0, 0};
        for (i32 q = 0; q < (t == 4 ? 3 : 2); ++q) rd.Word(&rect[q]);
        rd.Word(&cd[0]);
        rd.Word(&cd[1]);
        for (i32 q = 0; q < 3; ++q) st.features[3 * k + q] = static_cast<u32>(rect[q]);
        // A stored 10000 becomes -1808. The subtraction is unsigned because signed overflow would
        // be undefined.
        st.bias[2 * k] = static_cast<i32>(8192u - static_cast<u32>(cd[0]));  // wraps as the evaluation does
        st.bias[2 * k + 1] = cd[1];
        words += DescWords(t);
      }
    }
    st.descWords = words;
    const i32 own = st.counts[0] + st.counts[4];
    // The lookup tables are not copied: the pointers lead into the caller's table, which must
    // outlive the cascade.
    st.lut1 = reinterpret_cast<const i16*>(rd.Here());
    rd.Skip(static_cast<u64>(own) * kLutBytes);
    if (twin) {
      // Copies a pointer that leads into the twin's stored table, so that table must stay in
      // memory as well.
      st.lut2 = twin->stages[j].lut2;
    } else {
      st.lut2 = reinterpret_cast<const i16*>(rd.Here());
      rd.Skip(static_cast<u64>(st.n - own) * kLutBytes);
    }
    for (i32 r = 0; r < 4; ++r) {
      // With 5 scales, turn 2 of stage 1 has its descriptor row at entry (8 + 2) x 5 = 50 and its
      // packed row at (8 + 4 + 2) x 5 = 70.
      i32** dt = reinterpret_cast<i32**>(ptrs + (static_cast<size_t>(j) * 8 + r) * scaleCount);
      u32** pt = reinterpret_cast<u32**>(ptrs + (static_cast<size_t>(j) * 8 + 4 + r) * scaleCount);
      for (i32 s = 0; s < scaleCount; ++s) {
        // The descriptor block is ordered by turn, then scale, then stage, with P words for each
        // turn and scale. Packed words do not depend on the scale, so all entries of a packed row
        // are equal. Only the addresses are set here, not the words behind them.
        dt[s] = reinterpret_cast<i32*>(desc + (static_cast<u64>(r) * scaleCount + s) * P + descAt);
        pt[s] = packed + static_cast<u64>(r) * N + featAt;
      }
      st.desc[r] = dt;
      st.packed[r] = pt;
    }
    featAt += st.n;
    descAt += words;
  }
  return c;
}

// Frees only what the loader allocated. Stored tables and borrowed lookup tables are left alone,
// so twins can be released in either order. The struct goes last because its pointers are read
// from it.
void FaceCas_ReleaseRect(FaceRectCascade* c, MemHandle mem) {
  if (!c) return;
  MMemFree(mem, c->area);
  MMemFree(mem, c->stages);
  MMemFree(mem, c->ownFeatures);
  MMemFree(mem, c->ownBias);
  MMemFree(mem, c->ownPacked);
  MMemFree(mem, c->ownDesc);
  MMemFree(mem, c->ownPointers);
  MMemFree(mem, c);
}

// ---------------------------------------------------------------------------
// Pixel-pair tables.

FacePairCascade* FaceCas_LoadPairTable(MemHandle mem, const FacePairCascade* twin, const void* table, u32 tableBytes,
                                       i32 scaleCount) {
  if (!table || scaleCount < 1 || scaleCount > FACE_CAS_MAX_SCALES) return nullptr;
  TableCursor in(table, tableBytes);
  i32 stages, w, h;
  if (!ReadHeader(in, &stages, &w, &h)) return nullptr;
  if (twin && (twin->stageCountStored != stages || twin->winW != w || twin->winH != h)) return nullptr;
  i64 total = 0;
  for (i32 j = 0; j < stages; ++j) {
    // Stage head: feature count, threshold, then the numbers of features with one, two, three and
    // four pixel pairs.
    i32 head[6];
    for (i32& v : head)
      if (!in.Word(&v)) return nullptr;
    const i32 n = head[0];
    if (n < 1 || head[2] < 0 || head[3] < 0 || head[4] < 0 || head[5] < 0) return nullptr;
    if (static_cast<i64>(head[2]) + head[3] + head[4] + head[5] != n) return nullptr;
    if (twin) {
      const FacePairStage& ps = twin->stages[j];
      if (ps.n != n || ps.k[0] != head[2] || ps.k[1] != head[3] || ps.k[2] != head[4] || ps.k[3] != head[5])
        return nullptr;
    }
    // Counts of 2, 1, 0 and 1 make 4 features and 2 + 2 + 0 + 4 = 8 pairs, hence 16 codes in 32
    // bytes.
    const i64 q = static_cast<i64>(head[2]) + 2ll * head[3] + 3ll * head[4] + 4ll * head[5];
    for (i64 p = 0; p < 2 * q; ++p) {
      if (in.Pos() + 2 > tableBytes) return nullptr;
      u16 code;
      std::memcpy(&code, in.Here(), 2);
      in.Skip(2);
      // Five bits of x, five of y, then the level. Code 1122 gives x 2, y 3 and level 1, a block
      // of 2 x 2 that ends at 4 and 5.
      const i32 x = code & 31, y = (code >> 5) & 31, L = code >> 10;
      // The level is tested first, so the shift is never done with a large count.
      if (L > 3 || x + (1 << L) > w || y + (1 << L) > h) return nullptr;
    }
    // Without a twin, each feature adds 8 bytes of bias and one lookup table.
    if (!twin && !in.Skip(static_cast<u64>(n) * (8 + kLutBytes))) return nullptr;
    total += q;
  }
  if (!in.AtEnd()) return nullptr;

  FacePairCascade* c = static_cast<FacePairCascade*>(Alloc(mem, sizeof(FacePairCascade)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof(*c));
  c->mem = mem;
  c->stageCount = c->stageCountStored = stages;
  c->scaleCount = scaleCount;
  c->winW = w;
  c->winH = h;
  // A pair takes 4 table bytes, so the total stays below 2^30 and fits.
  c->totalPairs = static_cast<i32>(total);
  c->area = static_cast<u32*>(Alloc(mem, sizeof(u32) * scaleCount));
  c->stages = static_cast<FacePairStage*>(Alloc(mem, sizeof(FacePairStage) * stages));
  // Two offsets per pair for each of four turns, in two separate arrays.
  c->ownOffsets[0] = Alloc(mem, 4 * 4 * 2 * static_cast<u64>(total));
  c->ownOffsets[1] = Alloc(mem, 4 * 4 * 2 * static_cast<u64>(total));
  if (!c->area || !c->stages || !c->ownOffsets[0] || !c->ownOffsets[1]) {
    FaceCas_ReleasePair(c, mem);
    return nullptr;
  }
  std::memset(c->stages, 0, sizeof(FacePairStage) * stages);
  FaceCas_FillAreas(c->area, scaleCount, w, h);
  TableCursor rd(table, tableBytes);
  rd.Skip(16);
  i64 at = 0;
  for (i32 j = 0; j < stages; ++j) {
    FacePairStage& st = c->stages[j];
    i32 head[6] = {0, 0, 0, 0, 0, 0};
    for (i32& v : head) rd.Word(&v);
    st.n = head[0];
    st.threshold = head[1];
    for (i32 a = 0; a < 4; ++a) st.k[a] = head[2 + a];
    st.pairs = st.k[0] + 2 * st.k[1] + 3 * st.k[2] + 4 * st.k[3];
    // Codes come from this table even with a twin; only bias and lookup tables are shared. At 4
    // bytes a pair, the bias words after them keep their 4-byte step from the table's start.
    st.codes = reinterpret_cast<const u16*>(rd.Here());
    rd.Skip(4ull * st.pairs);
    if (twin) {
      st.bias = twin->stages[j].bias;
      st.lut = twin->stages[j].lut;
    } else {
      st.bias = reinterpret_cast<const i32*>(rd.Here());
      rd.Skip(8ull * st.n);
      st.lut = reinterpret_cast<const i16*>(rd.Here());
      rd.Skip(static_cast<u64>(st.n) * kLutBytes);
    }
    // Each array holds one run of all pairs per turn. With 100 pairs in total and 30 in earlier
    // stages, turn 2 starts at entry 2 x (200 + 30) = 460.
    for (i32 s = 0; s < 2; ++s)
      for (i32 r = 0; r < 4; ++r)
        st.offsets[4 * s + r] = static_cast<u32*>(c->ownOffsets[s]) + 2 * (static_cast<u64>(r) * total + at);
    at += st.pairs;
  }
  return c;
}

// Bias, codes and lookup tables lie in stored tables and are not freed here.
void FaceCas_ReleasePair(FacePairCascade* c, MemHandle mem) {
  if (!c) return;
  MMemFree(mem, c->area);
  MMemFree(mem, c->stages);
  MMemFree(mem, c->ownOffsets[0]);
  MMemFree(mem, c->ownOffsets[1]);
  MMemFree(mem, c);
}
