// Neutral tables of the curve routines and tone maps.
#include "hdrfront/tone/hdr_curve_prep.h"
#include "hdrpipe/fuse/hdr_tone_curve.h"
#include "platform/mmem.h"

namespace {

// Builds one memory block of default lookup tables and lends its parts to the table slots of the
// context that are still null. Slots filled by someone else are kept, both when attaching and when
// detaching. The sub-table order is written out twice in the attach function and the block size
// once in each function, so a change to one must be repeated in the others.
constexpr size_t kGain = 65536, kChroma = 16384, kL10 = 65536, kLD = 4096, kCode8 = 256, kCode16 = 65536,
                 kRaw = 768;

}  // namespace

i32 HdrTone_AttachTables(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx || !ctx->pu16Linear) return VL_BAD_ARG;
  HdrToneFields& t = ctx->stTone;
  if (!t.pToneTables) {
    const size_t bytes = (kGain + kL10 + kLD + kCode8 + kCode16 + kRaw) * sizeof(u16) + kChroma;
    u8* block = (u8*)MMemAlloc(mem, bytes);
    if (!block) return VL_NO_MEMORY;
    u16* gain = (u16*)block;
    u16* l10 = gain + kGain;
    u16* ld = l10 + kL10;
    u16* code8 = ld + kLD;
    u16* code16 = code8 + kCode8;
    u16* raw = code16 + kCode16;
    // The byte table comes last so that the u16 tables before it stay aligned.
    u8* chroma = (u8*)(raw + kRaw);
    const u16* lin = ctx->pu16Linear;
    HdrCurve_GainTable(gain, 0, 1024);
    for (size_t v = 0; v < kL10; ++v) {
      if (v < 1024) {
        // Interpolates between neighbouring 8-bit entries: v = 5 takes lin[1] plus a quarter of
        // the step to lin[2]. Capping j at 255 keeps v = 1020 to 1023 from reading past the table.
        const size_t i = v >> 2, j = i < 255 ? i + 1 : 255;
        l10[v] = (u16)(lin[i] + ((i32)(lin[j] - lin[i]) * (i32)(v & 3)) / 4);
      } else {
        l10[v] = 4095;
      }
      code16[v] = (u16)(4 * l10[v]);
    }
    for (size_t v = 0; v < kLD; ++v) ld[v] = (u16)v;
    for (size_t v = 0; v < kCode8; ++v) code8[v] = (u16)(4 * lin[v]);
    // Readers add 512 to their index, so the first 512 entries answer negative values with 0.
    for (size_t v = 0; v < kRaw; ++v) raw[v] = (u16)(v < 512 ? 0 : 16 * lin[v - 512]);
    for (size_t i = 0; i < kChroma; ++i) chroma[i] = (u8)(i >> 6);
    // Stored only once the tables are filled; later calls skip the build and just fill null slots.
    t.pToneTables = block;
  }
  u16* gain = (u16*)t.pToneTables;
  u16* l10 = gain + kGain;
  u16* ld = l10 + kL10;
  u16* code8 = ld + kLD;
  u16* code16 = code8 + kCode8;
  u16* raw = code16 + kCode16;
  const u8* chroma = (const u8*)(raw + kRaw);
  if (!t.pu16GainTable) t.pu16GainTable = gain;
  if (!t.pu8ChromaLutA) t.pu8ChromaLutA = chroma;
  if (!t.pu8ChromaLutB) t.pu8ChromaLutB = chroma;
  // This slot borrows the context's own linear table rather than a part of the block, hence the
  // separate pointer comparison when detaching.
  if (!t.pu16LevelLut8) t.pu16LevelLut8 = ctx->pu16Linear;
  if (!t.pu16LevelLut10) t.pu16LevelLut10 = l10;
  if (!t.pu16LevelLutFused) t.pu16LevelLutFused = ld;
  if (!t.pu16Code8Lut) t.pu16Code8Lut = code8;
  if (!t.pu16Code16Lut) t.pu16Code16Lut = code16;
  if (!t.pu16RawLut) t.pu16RawLut = raw;
  return VL_OK;
}

void HdrTone_DetachTables(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx || !ctx->stTone.pToneTables) return;
  HdrToneFields& t = ctx->stTone;
  const u8* lo = (const u8*)t.pToneTables;
  const u8* hi = lo + (kGain + kL10 + kLD + kCode8 + kCode16 + kRaw) * sizeof(u16) + kChroma;
  // Clear the slots that point into the block.
  auto inside = [&](const void* p) { return (const u8*)p >= lo && (const u8*)p < hi; };
  if (inside(t.pu16GainTable)) t.pu16GainTable = nullptr;
  if (inside(t.pu8ChromaLutA)) t.pu8ChromaLutA = nullptr;
  if (inside(t.pu8ChromaLutB)) t.pu8ChromaLutB = nullptr;
  if (t.pu16LevelLut8 == ctx->pu16Linear) t.pu16LevelLut8 = nullptr;
  if (inside(t.pu16LevelLut10)) t.pu16LevelLut10 = nullptr;
  if (inside(t.pu16LevelLutFused)) t.pu16LevelLutFused = nullptr;
  if (inside(t.pu16Code8Lut)) t.pu16Code8Lut = nullptr;
  if (inside(t.pu16Code16Lut)) t.pu16Code16Lut = nullptr;
  if (inside(t.pu16RawLut)) t.pu16RawLut = nullptr;
  // Freed after the slots are cleared, so that none of them is left pointing into released memory.
  MMemFree(mem, t.pToneTables);
  t.pToneTables = nullptr;
}
