// Slot rows, neutral grids and 16-bit result planes lent to the merge and
// 16-bit passes (see hdr_slot_rows.h).
#include "hdrfront/output/hdr_slot_rows.h"

#include <stdint.h>

#include <algorithm>

#include "hdrfront/hdr_front_mem.h"
#include "hdrfront/merge/hdr_merge.h"
#include "platform/mmem.h"

namespace vlfront {

namespace {

// Pieces start on 64-byte boundaries. Each attach takes one zeroed block, rounds its base up,
// walks a cursor through it in a fixed order and sets one bit in mine for each field it filled;
// the matching detach reads those bits back. The size sum, the carving order and the bit numbers
// therefore have to change together.
constexpr size_t kAlign = 64;

// Rounds up to a multiple of 64; the mask works only because kAlign is a power of two. 1 gives 64,
// 64 stays 64, 65 gives 128.
inline size_t Up(size_t b) { return (b + kAlign - 1) & ~(kAlign - 1); }

template <typename T>
void Carve(T*& field, u8*& at, size_t elems, u32 bit, u32* mine) {
  T* p = reinterpret_cast<T*>(at);
  // The cursor moves on even when the field is already set, so the place of each piece and the
  // total size do not depend on which fields were supplied beforehand.
  at += Up(elems * sizeof(T));
  if (!field) {
    field = p;
    *mine |= bit;
  }
}

size_t RunElems(const HdrFrontContext* ctx, i32 W) {
  // With iGridCols 10 and W 800 this is 2 * (2 * (10 + 2 + 100) + 8) = 464 elements.
  return 2 * (2 * static_cast<size_t>(ctx->iGridCols + 2 + (W >> 3)) + 8);
}

}  // namespace

// Has to add up the same pieces, with the same element sizes, as HdrFront_AttachSlot carves. Carve
// does no bounds check, so a row added there but not here would run past the block.
size_t HdrFront_SlotBytes(const HdrFrontContext* ctx, i32 W) {
  const size_t len = static_cast<size_t>(W) + HDRM_ROW_SPARE;
  size_t b = 0;
  b += 2 * Up(4 * len * sizeof(i16));             // corrRows, warpRow
  b += 4 * Up(len * sizeof(i16));                 // weight rows, highlightRow
  b += Up(3 * len * sizeof(u16)) + Up(len * 2);   // gainRow, refMappedRow
  b += 4 * Up(RunElems(ctx, W) * sizeof(u32));    // run lists, segments
  if (ctx->fineMapMode) b += 10 * Up(len * sizeof(i16)) + Up(len * sizeof(i32));
  // The allocation may start anywhere, and rounding its base up can skip up to 63 bytes; the extra
  // 64 cover that.
  return b + kAlign;
}

bool HdrFront_AttachSlot(MemHandle mem, HdrFrontContext* c, i32 s, i32 W, HdrSlotCarve* sc) {
  // Reset before any early return, so a failed attach leaves no bits set and a later detach clears
  // no field.
  sc->block = nullptr;
  sc->mine = 0;
  if (s < 0 || s >= HDRF_SLOTS || W < 0) return false;
  const size_t bytes = HdrFront_SlotBytes(c, W);
  sc->block = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!sc->block) return false;
  MMemSet(sc->block, 0, bytes);
  u8* at = reinterpret_cast<u8*>(Up(reinterpret_cast<uintptr_t>(sc->block)));
  const size_t len = static_cast<size_t>(W) + HDRM_ROW_SPARE, runs = RunElems(c, W);
  u32* m = &sc->mine;
  Carve(c->corrRows[s], at, 4 * len, 1u << 0, m);
  Carve(c->warpRow[s], at, 4 * len, 1u << 1, m);
  Carve(c->weightRowRef[s], at, len, 1u << 2, m);
  Carve(c->weightRowA[s], at, len, 1u << 3, m);
  Carve(c->weightRowB[s], at, len, 1u << 4, m);
  Carve(c->highlightRow[s], at, len, 1u << 5, m);
  Carve(c->gainRow[s], at, 3 * len, 1u << 6, m);
  Carve(c->refMappedRow[s], at, len, 1u << 7, m);
  Carve(c->runsA[s], at, runs, 1u << 8, m);
  Carve(c->runsB[s], at, runs, 1u << 9, m);
  Carve(c->segBounds[s], at, runs, 1u << 10, m);
  Carve(c->segStates[s], at, runs, 1u << 11, m);
  // HdrFront_SlotBytes reads the same flag to size the block, so it must not change between the
  // two. Without fine-map mode bits 12 to 22 stay clear, which is why the detach needs no mode
  // check.
  if (c->fineMapMode) {
    i16** fine[10] = {&c->fineRow0[s], &c->fineRowA0[s], &c->fineRowB0[s], &c->fineRow1[s], &c->fineRowA1[s],
                      &c->fineRowB1[s], &c->fineRow2[s], &c->fineRowA2[s], &c->fineRowB2[s], &c->fineSlopeRowA[s]};
    for (int i = 0; i < 10; ++i) Carve(*fine[i], at, len, 1u << (12 + i), m);
    Carve(c->fineBaseRowA[s], at, len, 1u << 22, m);
  }
  return true;
}

void HdrFront_DetachSlot(MemHandle mem, HdrFrontContext* c, i32 s, HdrSlotCarve* sc) {
  if (s < 0 || s >= HDRF_SLOTS) return;
  const u32 m = sc->mine;
  // The parameter is auto*& because the row fields have different element types; the pointer
  // itself is reset, in the context.
  auto drop = [&](auto*& f, int bit) {
    if (m & (1u << bit)) f = nullptr;
  };
  drop(c->corrRows[s], 0);
  drop(c->warpRow[s], 1);
  drop(c->weightRowRef[s], 2);
  drop(c->weightRowA[s], 3);
  drop(c->weightRowB[s], 4);
  drop(c->highlightRow[s], 5);
  drop(c->gainRow[s], 6);
  drop(c->refMappedRow[s], 7);
  drop(c->runsA[s], 8);
  drop(c->runsB[s], 9);
  drop(c->segBounds[s], 10);
  drop(c->segStates[s], 11);
  // Same order as the list in HdrFront_AttachSlot, since entry i belongs to bit 12 + i in both.
  i16** fine[10] = {&c->fineRow0[s], &c->fineRowA0[s], &c->fineRowB0[s], &c->fineRow1[s], &c->fineRowA1[s],
                    &c->fineRowB1[s], &c->fineRow2[s], &c->fineRowA2[s], &c->fineRowB2[s], &c->fineSlopeRowA[s]};
  for (int i = 0; i < 10; ++i) drop(*fine[i], 12 + i);
  drop(c->fineBaseRowA[s], 22);
  FreeBlock(mem, sc->block);
  sc->mine = 0;
}

bool HdrFront_AttachNeutralGrids(MemHandle mem, HdrFrontContext* c, i32 W, i32 H, HdrNeutralGrids* ng) {
  ng->block = nullptr;
  ng->mine = 0;
  const size_t g = static_cast<size_t>(c->iGridCols + 2) * (c->iGridRows + 2);
  // For W = 1000 this gives (1128 >> 8) + 2 = 6 columns.
  const i32 wcols = ((W + 128) >> 8) + 2, wrows = ((H + 128) >> 8) + 2;
  // Saved before the allocation, so a detach after a failed attach writes back the value that was
  // there.
  ng->savedStride = c->warpGridStride;
  // A stride already in force is kept, because all warp grids share warpGridStride and grids set
  // earlier are laid out with it. The neutral ones are sized to match.
  const i32 stride = c->warpGridStride > 0 ? c->warpGridStride : wcols;
  const size_t wg = static_cast<size_t>(stride) * wrows;
  const size_t bytes = 9 * Up(g * sizeof(i16)) + 12 * Up(wg * sizeof(i32)) + kAlign;
  ng->block = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!ng->block) return false;
  MMemSet(ng->block, 0, bytes);
  u8* at = reinterpret_cast<u8*>(Up(reinterpret_cast<uintptr_t>(ng->block)));
  const i16** grids[9] = {&c->weightGridRef,     &c->weightGridA,       &c->weightGridB,
                          &c->highlightGrid,     &c->shadowOffsetGridA, &c->corrGridAux,
                          &c->highlightOffsetGrid, &c->chromaOffsetGrid0, &c->chromaOffsetGrid1};
  for (int i = 0; i < 9; ++i) {
    i16* p = reinterpret_cast<i16*>(at);
    at += Up(g * sizeof(i16));
    if (*grids[i]) continue;
    // Only the reference weight needs filling; the zeroed block already gives the other grids
    // their neutral value.
    if (i == 0) std::fill(p, p + g, static_cast<i16>(256));
    *grids[i] = p;
    // Bits 0 to 8 stand for the i16 grids and 9 to 20 for the i32 warp grids, in list order. The
    // detach repeats both lists, so they must stay in step.
    ng->mine |= 1u << i;
  }
  const i32** warp[12] = {&c->warpPosX[0],   &c->warpPosX[1],   &c->warpPosX[2],   &c->warpPosY[0],
                          &c->warpPosY[1],   &c->warpPosY[2],   &c->warpSlopeX[0], &c->warpSlopeX[1],
                          &c->warpSlopeX[2], &c->warpSlopeY[0], &c->warpSlopeY[1], &c->warpSlopeY[2]};
  for (int i = 0; i < 12; ++i) {
    i32* p = reinterpret_cast<i32*>(at);
    at += Up(wg * sizeof(i32));
    if (*warp[i]) continue;
    *warp[i] = p;
    ng->mine |= 1u << (9 + i);
  }
  if (c->warpGridStride <= 0) c->warpGridStride = stride;
  return true;
}

void HdrFront_DetachNeutralGrids(MemHandle mem, HdrFrontContext* c, HdrNeutralGrids* ng) {
  const i16** grids[9] = {&c->weightGridRef,     &c->weightGridA,       &c->weightGridB,
                          &c->highlightGrid,     &c->shadowOffsetGridA, &c->corrGridAux,
                          &c->highlightOffsetGrid, &c->chromaOffsetGrid0, &c->chromaOffsetGrid1};
  for (int i = 0; i < 9; ++i)
    if (ng->mine & (1u << i)) *grids[i] = nullptr;
  const i32** warp[12] = {&c->warpPosX[0],   &c->warpPosX[1],   &c->warpPosX[2],   &c->warpPosY[0],
                          &c->warpPosY[1],   &c->warpPosY[2],   &c->warpSlopeX[0], &c->warpSlopeX[1],
                          &c->warpSlopeX[2], &c->warpSlopeY[0], &c->warpSlopeY[1], &c->warpSlopeY[2]};
  for (int i = 0; i < 12; ++i)
    if (ng->mine & (1u << (9 + i))) *warp[i] = nullptr;
  // Restored whether or not the attach changed it. If HdrFront_LendWarpGrids ran before the
  // attach, detach here first and return the loan afterwards; the other way round, the loan's
  // stride would be put back last.
  c->warpGridStride = ng->savedStride;
  FreeBlock(mem, ng->block);
  ng->mine = 0;
}

namespace {

// Fields of the 16-bit result in bit order: bits 0..5 the result planes,
// 6..11 the rings of slots 0 and 1, 12..14 the first blocks.
constexpr int kPlanes = 6, kRings = 6, kFirst = 3;
// Nine bits from bit 6 up: 0x1FF << 6 = 0x7FC0, covering the rings and first blocks but none of
// the result planes.
constexpr u32 kRingBits = ((1u << (kRings + kFirst)) - 1) << kPlanes;

// The one place that ties bit numbers to fields; HdrFront_AttachResult16 and Clear both go through
// it, so they cannot disagree on the order.
void ResultFields(HdrFrontContext* c, u16** f[kPlanes + kRings + kFirst]) {
  u16** all[kPlanes + kRings + kFirst] = {
      &c->resultLumaEven, &c->resultLumaOdd,    &c->resultChromaEven, &c->resultChromaOdd,
      &c->resultChromaVEven, &c->resultChromaVOdd, &c->ringLuma[0],   &c->ringChroma[0],
      &c->ringChromaV[0], &c->ringLuma[1],      &c->ringChroma[1],    &c->ringChromaV[1],
      &c->firstBlockLuma, &c->firstBlockChroma, &c->firstBlockChromaV};
  std::copy(all, all + kPlanes + kRings + kFirst, f);
}

// Clears a field only if its bit is in both masks: set by the attach, and asked for by this call.
void Clear(HdrFrontContext* c, u32 mine, u32 which) {
  u16** f[kPlanes + kRings + kFirst];
  ResultFields(c, f);
  for (int i = 0; i < kPlanes + kRings + kFirst; ++i)
    if (mine & which & (1u << i)) *f[i] = nullptr;
}

}  // namespace

bool HdrFront_AttachResult16(MemHandle mem, HdrFrontContext* c, const ImageFrame* f, HdrResult16* rp) {
  rp->block = nullptr;
  rp->mine = 0;
  if (!f || f->iHeight < 1) return false;
  // The maximum lets a frame with zero pitches for planes it lacks still get a valid width.
  const i32 P = std::max(std::max(f->iPitch[0], f->iPitch[1]), std::max(f->iPitch[2], 0));
  if (P < 1) return false;
  // A parity plane holds every second row (+ 1 for an odd height); a ring
  // holds 128 rows and a scratch row; a first block 128 rows.
  const size_t planeRows = static_cast<size_t>(f->iHeight) / 2 + 2, ringRows = HDRM_RING_ROWS + 1;
  // P is used as a count of 16-bit samples per row, hence the factor sizeof(u16). A height of 1081
  // gives 540 + 2 = 542 rows per parity plane, enough for its 541 even rows.
  const size_t plane = Up(planeRows * P * sizeof(u16)), ring = Up(ringRows * P * sizeof(u16));
  const size_t bytes = kPlanes * plane + (kRings + kFirst) * ring + kAlign;
  rp->block = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!rp->block) return false;
  MMemSet(rp->block, 0, bytes);
  u8* at = reinterpret_cast<u8*>(Up(reinterpret_cast<uintptr_t>(rp->block)));
  u16** fields[kPlanes + kRings + kFirst];
  ResultFields(c, fields);
  for (int i = 0; i < kPlanes + kRings + kFirst; ++i) {
    u16* p = reinterpret_cast<u16*>(at);
    // First blocks take the ring size, one row more than they need, which keeps the total at six
    // planes plus nine rings.
    at += i < kPlanes ? plane : ring;
    if (*fields[i]) continue;
    *fields[i] = p;
    rp->mine |= 1u << i;
  }
  return true;
}

void HdrFront_DetachRings16(HdrFrontContext* c, HdrResult16* rp) {
  Clear(c, rp->mine, kRingBits);
  // Dropping these bits makes the later HdrFront_DetachResult16 skip the ring fields, so pointers
  // put there in the meantime survive. The block stays allocated because the result planes still
  // point into it.
  rp->mine &= ~kRingBits;
}

void HdrFront_DetachResult16(MemHandle mem, HdrFrontContext* c, HdrResult16* rp) {
  Clear(c, rp->mine, ~0u);
  FreeBlock(mem, rp->block);
  rp->mine = 0;
}

}  // namespace vlfront
