// Buffers the per-format merge and 16-bit passes read that only a driver
// makes: a job slot's row buffers, neutral stand-ins for the correction and
// warp grids no stage made, and the 16-bit result planes with their work
// rings and first blocks. Each attach fills only the fields that are still
// null and records which ones it set; the matching detach clears exactly
// those and frees the block, so buffers supplied by the caller or a stage
// are never touched. Internal to the front end's drivers.
#ifndef VORLUNE_HDRFRONT_OUTPUT_HDR_SLOT_ROWS_H_
#define VORLUNE_HDRFRONT_OUTPUT_HDR_SLOT_ROWS_H_

#include <stddef.h>

#include "hdrfront/hdr_front.h"

namespace vlfront {

// Row buffers of one job slot (weights, corrections, warp samples, gain,
// run lists, segments; fine rows in fine-map mode).
struct HdrSlotCarve {
  u8* block = nullptr;
  u32 mine = 0;  // bit per field this attach set
};

// Bytes of one slot's row block for rows of width W.
size_t HdrFront_SlotBytes(const HdrFrontContext* ctx, i32 W);
// false (nothing set) when the block cannot be had.
bool HdrFront_AttachSlot(MemHandle mem, HdrFrontContext* ctx, i32 slot, i32 W, HdrSlotCarve* sc);
void HdrFront_DetachSlot(MemHandle mem, HdrFrontContext* ctx, i32 slot, HdrSlotCarve* sc);

// Neutral grids: reference weight 256, every other weight, offset and warp
// entry 0 (the reference alone, no displacement).
struct HdrNeutralGrids {
  u8* block = nullptr;
  u32 mine = 0;
  i32 savedStride = 0;
};

bool HdrFront_AttachNeutralGrids(MemHandle mem, HdrFrontContext* ctx, i32 W, i32 H, HdrNeutralGrids* ng);
void HdrFront_DetachNeutralGrids(MemHandle mem, HdrFrontContext* ctx, HdrNeutralGrids* ng);

// 16-bit result planes split by row parity (luma, chroma, second chroma),
// the work rings of slots 0 and 1 and the first blocks, for frames of f's
// size and pitches (every row as wide as f's widest pitch, so one size fits
// the semi-planar, planar and packed families).
struct HdrResult16 {
  u8* block = nullptr;
  u32 mine = 0;
};

bool HdrFront_AttachResult16(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* f, HdrResult16* rp);
// Clears the work rings and first blocks only; the result planes stay
// attached (and their block owned by rp) for the caller to read.
void HdrFront_DetachRings16(HdrFrontContext* ctx, HdrResult16* rp);
// Clears every field the attach set and frees the block.
void HdrFront_DetachResult16(MemHandle mem, HdrFrontContext* ctx, HdrResult16* rp);

}  // namespace vlfront

#endif  // VORLUNE_HDRFRONT_OUTPUT_HDR_SLOT_ROWS_H_
