// Tone stage of the night-scene engine: brightens the fused frame in place.
//
// A global tone curve from the frame's own luma histogram, and a local gain
// that lifts regions darker than a target level and holds back brighter ones,
// worked out in log luminance (Q10, the scale of NightToneLogTable) against a
// smooth multi-scale local level built at half resolution. The local gain is
// weakened in the darkest regions (low-light table) and, in the two-plane
// stage, toward the corners; chroma follows the gain of its block's luma and
// a saturation factor.
//
// Status codes: VL_OK, VL_BAD_ARG, VL_UNSUPPORTED (a layout without a stage),
// VL_NO_MEMORY, NIGHT_TONE_CANCELLED (the progress callback asked to stop)
// and NIGHT_TONE_NOTHING (nothing to do; callers count it as success).
#ifndef VORLUNE_NIGHT_TONE_NIGHT_TONE_H
#define VORLUNE_NIGHT_TONE_NIGHT_TONE_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum NightToneStatus {
  NIGHT_TONE_NOTHING = -99,
  NIGHT_TONE_CANCELLED = 6
};

// Layout codes of NightToneView.
enum NightToneLayout {
  NIGHT_TONE_RGB24 = 1,               // packed 24-bit colour
  NIGHT_TONE_PACKED_CHROMA_FIRST = 4, // U, Y0, V, Y1 (0x503)
  NIGHT_TONE_PACKED_LUMA_FIRST = 5,   // Y0, U, Y1, V (0x501)
  NIGHT_TONE_PACKED_SINGLE = 6,       // no stage
  NIGHT_TONE_NV12 = 7,                // luma + U,V pairs at half height
  NIGHT_TONE_NV21 = 8,                // luma + V,U pairs at half height
  NIGHT_TONE_FULL_HEIGHT = 9,         // luma + U,V pairs at full height
  NIGHT_TONE_PLANAR_420 = 10,         // three planes, chroma half width and height
  NIGHT_TONE_PLANAR_422 = 11,         // three planes, chroma half width, full height
  NIGHT_TONE_PACKED = 12              // no stage
};

// Fifteen signed 64-bit words; the core clamps a private copy and never
// writes the caller's record.
typedef struct NightToneParams {
  i64 iStrength;       // 0..200, strength factor s = value / 20
  i64 iBaseLevel;      // 10..90, fine-weight decay of the base-layer pyramid (percent)
  i64 iSaturation;     // 16..48, chroma factor in 1/32 (32 = unchanged)
  i64 iContrastOffset; // -64..64, above 0 a contrast curve is built
  i64 iCornerRatio;    // 0..100, corner attenuation of the local gain (percent)
  i64 iBrightLevel;    // 0..255, mean luma from which the scene gets no local gain
  i64 iMode;           // 0..2, low-light curve
  i64 iReserved;       // not read
  i64 iRegionCount;    // 0..3
  IntRect aRegions[3]; // left, top, right, bottom (three rectangles in six words)
} NightToneParams;

// The image the core works on. For the packed layouts (1, 4, 5, 6, 12)
// aPitch[0] is the row pitch and aPitch[1] holds the data pointer (see
// NightToneView_Data); for the plane layouts (7..11) aPitch[i] is the pitch
// of apPlane[i].
typedef struct NightToneView {
  i64 iWidth;
  i64 iHeight;
  i64 iLayout;
  i64 aPitch[3];
  i64 iZero;
  u8* apPlane[3];
} NightToneView;

// Progress callback: (percent, 0, user); a non-zero answer cancels the run.
typedef u64 (*NightToneProgress)(u64 percent, u64 zero, u64 user);

// Working state of one call, made zeroed by the driver and handed to every
// stage. Every block is allocated through the call's MemHandle.
typedef struct NightToneState {
  i64 iMeanLuma;       // of the scene histogram
  i64 iMeanLog;        // mean log luminance, Q10
  i64 iRegionLevel;    // 0 without regions
  i64 iTargetLevel;    // Q10
  i64 iBaseLevel;
  i64 iSaturation;
  i64 iOffset;         // contrast offset + 128
  i64 iCornerRatio;
  i64 iBrightLevel;
  i64 iMode;
  i64 iRegionCount;
  IntRect aRegions[3];
  i64 iStrengthPercent;
  i64 iCurvePercent;
  u8* pToneBlock;      // NIGHT_TONE_BLOCK_BYTES, see the accessors below
  i64 iStretch;        // 0 or 1 (thumbnail statistics only)
  u8* pLumaBlock;      // NIGHT_TONE_LUMA_BLOCK_BYTES
  i64* pLowLight;      // 256 entries, Q10
  u32* pCornerMap;     // NIGHT_TONE_CORNER_MAP_BYTES
} NightToneState;

#define NIGHT_TONE_BLOCK_BYTES 11008
#define NIGHT_TONE_LUMA_BLOCK_BYTES 1024
#define NIGHT_TONE_CORNER_MAP_BYTES 16392
#define NIGHT_TONE_DETAIL_ENTRIES 65536
#define NIGHT_TONE_DETAIL_CENTRE 32768

// Tone block: clamp table (2,304 bytes; entry 1024 + v is v clamped to
// 0..255 for v in -1024..1279), log table (256 i16), edge weights (3,072
// i16), global tone gain (256 i64, Q14).
static inline const u8* NightTone_ClampTable(const NightToneState* s) { return s->pToneBlock + 1024; }
static inline i16* NightTone_StateLog(const NightToneState* s) { return (i16*)(s->pToneBlock + 2304); }
static inline i16* NightTone_StateEdge(const NightToneState* s) { return (i16*)(s->pToneBlock + 2304 + 512); }
static inline i64* NightTone_ToneGain(const NightToneState* s) { return (i64*)(s->pToneBlock + 2304 + 512 + 6144); }
// Luma table block: luma table T1 (256 u8), chroma table T2 (256 u8), log
// entries T3 (256 i16, T3[i] = log[T1[i]]).
static inline u8* NightTone_LumaTable(const NightToneState* s) { return s->pLumaBlock; }
static inline u8* NightTone_ChromaTable(const NightToneState* s) { return s->pLumaBlock + 256; }
static inline i16* NightTone_LumaLog(const NightToneState* s) { return (i16*)(s->pLumaBlock + 512); }

// Read-only tables: entry i = trunc(1024 ln(1 + i)); entry i =
// min(32767, round(344064 / i)).
extern const i16 NightToneLogTable[256];
extern const i16 NightToneEdgeWeights[3072];

// Data pointer of a packed view.
static inline u8* NightToneView_Data(const NightToneView* v) { return (u8*)(uintptr_t)v->aPitch[1]; }
// Fills *view for an engine image (0x801, 0x802, 0x803, 0x804, 0x601, 0x605,
// 0x603, 0x501, 0x503): VL_OK, VL_BAD_ARG for null, VL_UNSUPPORTED for
// another format.
i32 NightTone_ViewFromFrame(const ImageFrame* frame, NightToneView* view);

// ---- driver
i32 NightTone_ResetParams(NightToneParams* params);
i32 NightTone_Run(MemHandle mem, WorkerPool* pool, const NightToneView* view, const NightToneParams* params,
                  NightToneView* out, NightToneProgress callback, u64 user);
i32 NightTone_Process(MemHandle mem, WorkerPool* pool, const NightToneView* view, const NightToneParams* params,
                      NightToneView* out, i64 fullStats, NightToneProgress callback, u64 user);

// ---- gain tables
// 65,536 8.8 entries (entries above 32,767 saturate there, so the signed
// reads of the stages never turn a large gain negative); *centre = 32768.
i32 NightTone_BuildDetailGain(MemHandle mem, u16** table, i64* centre, double s);
i32 NightTone_BuildLowLightGain(MemHandle mem, NightToneState* state);

// ---- scene analysis and curves
typedef struct NightToneHistogram {
  i64 iBins;     // 256
  u64* pBins;    // 512 words: bins 0..255, then the remap half
  u64 uCount;
} NightToneHistogram;

i32 NightTone_AnalyseScene(MemHandle mem, const NightToneView* view, NightToneState* state, i64 fullStats);
i32 NightTone_InitToneBlocks(MemHandle mem, NightToneState* state);
void NightTone_LumaHistogram(const u8* plane, i64 width, i64 height, i64 pitch, i64 layout, NightToneHistogram* hist);
void NightTone_ContrastCurve(const u64* histogram, NightToneState* state);

// ---- base layer and pyramid smoothing (planes of i16, rows back to back)
i32 NightTone_BuildBasePlanar(MemHandle mem, WorkerPool* pool, const u8* luma, i64 height, i64 width, i64 pitch,
                              i16* L, i16* E, i16* Q, i64 hh, i64 hw, const i16* logTable, i16* work, u32 capacity,
                              i64 baseLevel, i64 scaleCode);
i32 NightTone_BuildBasePackedChromaFirst(MemHandle mem, WorkerPool* pool, const u8* data, i64 height, i64 width,
                                         i64 pitch, i16* L, i16* E, i16* Q, i64 hh, i64 hw, const i16* logTable,
                                         i16* work, u32 capacity, i64 baseLevel, i64 scaleCode);
i32 NightTone_BuildBasePackedLumaFirst(MemHandle mem, WorkerPool* pool, const u8* data, i64 height, i64 width,
                                       i64 pitch, i16* L, i16* E, i16* Q, i64 hh, i64 hw, const i16* logTable,
                                       i16* work, u32 capacity, i64 baseLevel, i64 scaleCode);
i32 NightTone_SmoothPlane(MemHandle mem, WorkerPool* pool, const i16* src, i64 height, i64 width, i16* dst,
                          i64 dstHeight, i64 dstWidth, i64 firstPercent, i64 startPercent, i16* work, u32 capacity,
                          i64 minPercent, i64 stepPercent);
void NightTone_ReducePlane(WorkerPool* pool, const i16* src, i64 srcHeight, i64 srcWidth, i16* dst, i64 dstHeight,
                           i64 dstWidth);
// VL_OK, or VL_NO_MEMORY when the scratch cannot be allocated (fineDst then
// untouched); the callers pass the failure on.
i32 NightTone_ExpandBlend(MemHandle mem, WorkerPool* pool, const i16* coarse, i64 coarseHeight, i64 coarseWidth,
                          const i16* fineSrc, i16* fineDst, i64 fineHeight, i64 fineWidth, i64 coarseWeight,
                          i64 fineWeight);
i32 NightTone_BlendEdge(MemHandle mem, WorkerPool* pool, const i16* coarse, i64 height, i64 width,
                        const i16* fineSrc, i16* fineDst, i16* edgeOut, i64 rows, i64 columns, i64 coarseWeight,
                        i64 fineWeight);

// ---- corner weight map
i32 NightTone_BuildCornerMap(MemHandle mem, i32 width, i32 height, i32 aspectW, i32 aspectH, u32* map, i32 flag,
                             f32 innerRadius, f32 ratio);
void NightTone_CornerRow(i32* row, const u32* map, i64 y, i64 width, i64 height);

// ---- stages
i32 NightTone_StageTwoPlane(MemHandle mem, WorkerPool* pool, u8* luma, i64 lumaPitch, u8* chroma, i64 chromaPitch,
                            i64 height, i64 width, NightToneState* state, const u16* detailCentre, i64 reserved1,
                            i32 reserved2, i64 scaleCode, i64 fullStats, NightToneProgress callback, u64 user);
// The full formula on image rows 2r, 2r + 1 and chroma row r.
void NightTone_ApplyRowPair(u8* luma0, u8* luma1, u8* chroma, const u32* packedLE, const i16* Q, i64 width,
                            const u16* detailCentre, const NightToneState* state, i64 g, const i32* cornerRow);
i32 NightTone_StageFullHeight(MemHandle mem, WorkerPool* pool, u8* luma, i64 lumaPitch, u8* chroma, i64 chromaPitch,
                              i64 height, i64 width, NightToneState* state, const u16* detailCentre, i64 reserved1,
                              i32 reserved2, i64 scaleCode, NightToneProgress callback, u64 user);
void NightTone_ApplyRowPairSimple(u8* luma, u8* chroma, i64 width, i64 lumaPitch, i64 chromaPitch, const i16* Lrow,
                                  const i16* Erow, const i16* Qrow, i64 g, const u16* detailCentre,
                                  const NightToneState* state, i64 sat, const i64* lowLight);
i32 NightTone_StageRgb24(MemHandle mem, WorkerPool* pool, u8* data, i64 height, i64 width, i64 pitch,
                         NightToneState* state, i64 meanLog, const u16* detailCentre);
i32 NightTone_StagePackedChromaFirst(MemHandle mem, WorkerPool* pool, u8* data, i64 height, i64 width, i64 pitch,
                                     NightToneState* state, const u16* detailCentre, i64 reserved1, i64 reserved2,
                                     i64 scaleCode, NightToneProgress callback, u64 user);
i32 NightTone_StagePackedLumaFirst(MemHandle mem, WorkerPool* pool, u8* data, i64 height, i64 width, i64 pitch,
                                   NightToneState* state, const u16* detailCentre, i64 reserved1, i64 reserved2,
                                   i64 scaleCode, NightToneProgress callback, u64 user);
i32 NightTone_StagePlanar420(MemHandle mem, WorkerPool* pool, u8* plane0, i64 pitch0, u8* plane1, i64 pitch1,
                             u8* plane2, i64 pitch2, i64 height, i64 width, NightToneState* state,
                             const u16* detailCentre, i64 reserved1, i64 reserved2, i64 scaleCode,
                             NightToneProgress callback, u64 user);
i32 NightTone_StagePlanar422(MemHandle mem, WorkerPool* pool, u8* plane0, i64 pitch0, u8* plane1, i64 pitch1,
                             u8* plane2, i64 pitch2, i64 height, i64 width, NightToneState* state,
                             const u16* detailCentre, i64 reserved1, i64 reserved2, i64 scaleCode,
                             NightToneProgress callback, u64 user);

// ---- row packing and widening (shifts arithmetic, results kept to 16 bits)
void NightTone_PackRows(const i16* a, const i16* b, u32* out, i64 n);
void NightTone_MeanRows(const i16* a, const i16* b, i16* out, i64 n);
void NightTone_MeanPackedRows(const u32* p, const u32* q, u32* out, i64 n);
void NightTone_Widen2Row(const i16* in, i16* out, i64 n);
void NightTone_Widen2PackedRow(const i16* a, const i16* b, u32* out, i64 n);
void NightTone_Widen4Row(const i16* in, i16* out, i64 n);
void NightTone_Widen4PackedRow(const i16* a, const i16* b, u32* out, i64 n);

#ifdef __cplusplus
}
#endif

#endif
