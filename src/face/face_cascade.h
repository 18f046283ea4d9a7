// Boosted cascades of the face engine: the two stored table formats, their
// readers, the in-memory cascades, binding to the working images and window
// evaluation.
//
// Stored tables (little-endian, 4-byte aligned, all integers i32 unless
// said otherwise) start with a 16-byte header: declared size (ignored),
// stage count, window width, window height (20 x 20 in this engine).
//
// Rectangle-feature table, per stage: 13 words (weak count n, the eleven
// per-type counts c0..c10, threshold); the records grouped by type (16 bytes:
// R1, R2, offset c, bin scale d; type 4 20 bytes: R1, R2, R3, c, d; packed
// rectangles x | y << 8 | w << 16 | h << 24); lookup block 1 (c0 + c4 tables
// of 48 i16: type 0 then type 4); lookup block 2 (the other n - c0 - c4
// tables, types 1, 2, 3, 5..10), absent in a mirror twin.
//
// Pixel-pair table, per stage: 6 words (n, threshold, k1..k4 = classifiers
// with 1..4 point pairs); (k1 + 2 k2 + 3 k3 + 4 k4) pairs of u16 point codes
// (x | y << 5 | level << 10); then, absent in a mirror twin, n bias/scale
// pairs and n lookup tables.
//
// The readers check every count, offset and rectangle against the table's
// length and the window, so a damaged table is refused (null), never read
// past its end. The cascade keeps pointers into the table: the table must
// outlive it.
#ifndef VORLUNE_FACE_FACE_CASCADE_H
#define VORLUNE_FACE_FACE_CASCADE_H

#include "face/face_image.h"
#include "platform/vl_types.h"

#define FACE_CAS_WINDOW 20
#define FACE_CAS_MAX_SCALES 5
#define FACE_CAS_LUT_BINS 48
#define FACE_RECT_TYPES 11

// One weak classifier's stored rectangle: unpacked x, y, width, height.
typedef struct FaceRectBox {
  i32 x, y, w, h;
} FaceRectBox;

inline FaceRectBox FaceRect_Unpack(u32 r) {
  FaceRectBox b;
  b.x = static_cast<i32>(r & 0xFF);
  b.y = static_cast<i32>((r >> 8) & 0xFF);
  b.w = static_cast<i32>((r >> 16) & 0xFF);
  b.h = static_cast<i32>(r >> 24);
  return b;
}
inline u32 FaceRect_Pack(i32 x, i32 y, i32 w, i32 h) {
  return static_cast<u32>(x) | (static_cast<u32>(y) << 8) | (static_cast<u32>(w) << 16) | (static_cast<u32>(h) << 24);
}

typedef struct FaceRectStage {
  i32 threshold;
  i32 n;
  i32 counts[FACE_RECT_TYPES];
  u64* features;      // n slots of three words: R1, R2, R3 (type 4) in record order
  i32** desc[4];      // per orientation: S pointers, entry k at the stage's descriptors for scale k
  u32** packed[4];    // per orientation: S pointers to the stage's packed words (scale 1.0)
  i32* bias;          // n pairs (8192 - c, d)
  const i16* lut1;    // c0 + c4 tables
  const i16* lut2;    // n - c0 - c4 tables (the partner's in a twin)
  i32 descWords;      // descriptor words of the stage at one scale and orientation
} FaceRectStage;

typedef struct FaceRectCascade {
  i32 stageCount;
  i32 scaleCount;
  i32 winW;
  i32 winH;
  u32* area;               // scaleCount entries
  FaceRectStage* stages;
  FaceMat hdr[3];          // 32-bit integral, squared integral, 16-bit integral
  i32 cornerSq[4];         // inner-window corners (TL, TR, BL, BR) as element offsets
  i32 corner32[4];
  i32 corner16[4];
  // Blocks owned by the cascade.
  void* ownFeatures;
  void* ownBias;
  void* ownPacked;
  void* ownDesc;
  void* ownPointers;
  i32 totalWeak;
  i32 totalDescWords;
  i32 stageCountStored;    // stage count as read (the caller may lower stageCount)
  MemHandle mem;
} FaceRectCascade;

typedef struct FacePairStage {
  i32 threshold;
  i32 n;
  const u16* codes;
  i32 k[4];
  u32* offsets[8];    // orientation o of set s: offsets[4 s + o - 1]
  const i32* bias;    // n pairs (bias, bin scale)
  const i16* lut;     // n tables
  i32 pairs;          // k1 + 2 k2 + 3 k3 + 4 k4
} FacePairStage;

typedef struct FacePairCascade {
  i32 stageCount;
  i32 scaleCount;
  i32 winW;
  i32 winH;
  u32* area;
  FacePairStage* stages;
  FaceMat hdr[3];          // first (patch integral), squared integral, 16-bit integral of the scan
  FaceImage* set[8];       // levels 0..3 of set 1, then of set 2
  i32 cornerSq[4];         // inner-window corners as element offsets: squared image,
  i32 corner1[4];          // first image,
  i32 corner3[4];          // third image
  i32 half1;               // rows from the top corners to the middle ones, in elements,
  i32 half3;               // for the first and third images
  void* ownOffsets[2];
  i32 totalPairs;
  i32 stageCountStored;
  MemHandle mem;
} FacePairCascade;

// Candidate entry of the scan lists: packed position and normalisation factor.
typedef struct FaceCandidate {
  u32 position;
  u32 norm;
} FaceCandidate;

// ---------------------------------------------------------------------------
// Readers (twin: the partner already read, or null). scaleCount 1..5.
FaceRectCascade* FaceCas_LoadRectTable(MemHandle mem, const FaceRectCascade* twin, const void* table, u32 tableBytes,
                                       i32 scaleCount);
FacePairCascade* FaceCas_LoadPairTable(MemHandle mem, const FacePairCascade* twin, const void* table, u32 tableBytes,
                                       i32 scaleCount);
// Free what the cascade owns (a twin frees nothing of its partner's).
void FaceCas_ReleaseRect(FaceRectCascade* c, MemHandle mem);
void FaceCas_ReleasePair(FacePairCascade* c, MemHandle mem);

// Area of the inner window at scale k (window less a one-pixel border) with
// factor 1.2^(S - 1 - k).
void FaceCas_FillAreas(u32* area, i32 scaleCount, i32 w, i32 h);

// ---------------------------------------------------------------------------
// Pixel-pair cascades.

// Binds the three headers and level set 1 (four images of one size and
// pitch, one block) and fills the 64-bit offset arrays of the still detector.
void FaceCas_BindPairCascade(FacePairCascade* c, const void* first, const void* second, const void* third,
                             FaceImage* const set1[4]);
// The tracker's form: 16-bit offsets packed in pairs, for both sets.
void FaceCas_BindPairCascade16(FacePairCascade* c, const void* first, const void* second, const void* third,
                               FaceImage* const set1[4], FaceImage* const set2[4]);
void FaceCas_PairSetScale(FacePairCascade* c, double f);
// Normalisation factors for positions y * 512 + x (x | y << 9).
void FaceCas_PairNormList512(FacePairCascade* c, i32 scaleIndex, FaceCandidate* list, i32 count);
// The same for positions x | y << 8 (16-bit integral 256 entries wide).
void FaceCas_PairNormList256(FacePairCascade* c, i32 scaleIndex, FaceCandidate* list, i32 count);
i32 FaceCas_PairStageSum16(const FacePairStage* st, const u32* offsets, i32 norm, const u8* origin);
i32 FaceCas_PairStageSum64(const FacePairStage* st, const u64* offsets, i32 norm, const u8* origin);
// 1 when every stage from startStage passes, else -j for the rejecting stage
// j; *score = (sum of margin >> 10) / (stageCount - startStage) either way.
i32 FaceCas_PairEvalWindow(FacePairCascade* c, const FaceCandidate* cand, i32 o, i32* score, i32 startStage);
// Tracker: positions x | y << 8 on set 1; score divided by the stage count.
i32 FaceCas_PairEvalFrame(FacePairCascade* c, const FaceCandidate* cand, i32 o, i32* score, i32 startStage);
// Tracker: set 2 at x | y << 32 with its own normalisation; 0 with score 0
// for a window without contrast.
i32 FaceCas_PairEvalPatch(FacePairCascade* c, u64 position, i32 o, i32* score);
i32 FaceCas_PairEvalPatchWide(FacePairCascade* c, u64 position, i32 o, i32* score);

// ---------------------------------------------------------------------------
// Rectangle-feature cascades.

void FaceCas_BindRectCascade(FaceRectCascade* c, FaceImage* integral32, FaceImage* squared, FaceImage* integral16);
void FaceCas_RectSetScale(FaceRectCascade* c, double f);
// Window at integral entry (x, y), orientation o, scale index k: 1 (score
// written) when every stage passes, 0 with score 0 for no contrast, -j when
// stage j rejects (score untouched).
i32 FaceCas_RectEvalWindow(FaceRectCascade* c, u64 position, i32 o, i32 k, i32* score);
i32 FaceCas_RectStageSum_O1(const FaceRectStage* st, const i32* descriptors, i32 norm, const u32* origin);
i32 FaceCas_RectStageSum_O2(const FaceRectStage* st, const i32* descriptors, i32 norm, const u32* origin);
i32 FaceCas_RectStageSum_O3(const FaceRectStage* st, const i32* descriptors, i32 norm, const u32* origin);
i32 FaceCas_RectStageSum_O4(const FaceRectStage* st, const i32* descriptors, i32 norm, const u32* origin);

// 16-bit path over the packed scale-1 words (not used by detection).
void FaceCas_RectNormList256(FaceRectCascade* c, i32 ignored, FaceCandidate* list, i32 count);
void FaceCas_RectNormList512(FaceRectCascade* c, i32 ignored, FaceCandidate* list, i32 count);
i32 FaceCas_RectEvalWindow256(FaceRectCascade* c, const FaceCandidate* cand, i32 k, i32 o, i32* score,
                              i32 startStage);
i32 FaceCas_RectEvalWindow512(FaceRectCascade* c, const FaceCandidate* cand, i32 k, i32 o, i32* score,
                              i32 startStage);
i32 FaceCas_RectStageSum256_O1(const FaceRectStage* st, const u32* packed, i32 norm, const u16* origin);
i32 FaceCas_RectStageSum256_O2(const FaceRectStage* st, const u32* packed, i32 norm, const u16* origin);
i32 FaceCas_RectStageSum256_O3(const FaceRectStage* st, const u32* packed, i32 norm, const u16* origin);
i32 FaceCas_RectStageSum256_O4(const FaceRectStage* st, const u32* packed, i32 norm, const u16* origin);
i32 FaceCas_RectStageSum512_O1(const FaceRectStage* st, const u32* packed, i32 norm, const u16* origin);
i32 FaceCas_RectStageSum512_O2(const FaceRectStage* st, const u32* packed, i32 norm, const u16* origin);
i32 FaceCas_RectStageSum512_O3(const FaceRectStage* st, const u32* packed, i32 norm, const u16* origin);
i32 FaceCas_RectStageSum512_O4(const FaceRectStage* st, const u32* packed, i32 norm, const u16* origin);

// The S scale factors of a rectangle cascade, largest first: 1.2^(S - 1)
// formed by repeated multiplication, then times 0.8333333333333334 per step.
void FaceCas_RectScaleList(i32 scaleCount, double* out);

// Upright scaled placements of one rectangle record (exposed for the table
// checks and the tests): up to two boxes (outer or first, inner or second)
// at scale s, with the unit extents the descriptor carries. Returns false for
// a record without a descriptor (unequal type-5 widths, square type-6).
typedef struct FaceRectPlacement {
  i32 count;         // 1 (types 0..4) or 2
  FaceRectBox box[2];
  i32 unitH, unitV;  // first placement's unit
  i32 unit2H, unit2V;  // second placement's unit (type 6)
  i32 ws;            // scaled window size
  FaceRectBox full;  // type 9: the four-quarter rectangle
} FaceRectPlacement;
bool FaceCas_RectPlace(i32 type, FaceRectBox r1, FaceRectBox r2, FaceRectBox r3, double s, i32 winW,
                       FaceRectPlacement* out);

#endif
