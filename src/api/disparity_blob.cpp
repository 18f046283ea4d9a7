/*
 * Converts a disparity record to and from a frame that scatters it over 50 fixed blocks, each
 * followed by a ramp, with a tail for what exceeds them. Packing flips the map rows in the
 * caller's own record, then copies block by block; unpacking gathers the blocks and flips the rows
 * back. The check computes where the last data byte falls, and unpacking relies on that result
 * because its copies test no bounds themselves.
 */
#include "api/disparity_blob.h"

#include <cstring>

#include "platform/mmem.h"

namespace {

const u8 kMagic[4] = {'P', 'M', 'P', 'D'};
const i32 kFramedBytes = DISPARITY_BLOB_BLOCKS * DISPARITY_BLOB_BLOCK;  // 51200
const i32 kTailOffset = DISPARITY_BLOB_DATA_OFFSET + DISPARITY_BLOB_BLOCKS * DISPARITY_BLOB_STRIDE;  // 58656
const i32 kHeaderBytes = 32;

// Copying through memcpy allows any alignment; the value is taken in the host's byte order.
inline u32 Get32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline u16 Get16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
inline void Put16(u8* p, u16 v) { std::memcpy(p, &v, 2); }

// Bytes of block k that belong to an n-byte record.
inline i32 BlockBytes(i32 n, i32 k) {
  // For n = 2500, blocks 0 and 1 hold 1024 bytes, block 2 holds 452 and later ones 0.
  i64 left = static_cast<i64>(n) - static_cast<i64>(k) * DISPARITY_BLOB_BLOCK;
  if (left <= 0) return 0;
  return left > DISPARITY_BLOB_BLOCK ? DISPARITY_BLOB_BLOCK : static_cast<i32>(left);
}

// End (exclusive) of the data of an n-byte record framed at data offset d.
i64 DataEnd(i64 d, i32 n) {
  if (n > kFramedBytes) return d + static_cast<i64>(DISPARITY_BLOB_BLOCKS) * DISPARITY_BLOB_STRIDE + (n - kFramedBytes);
  // The n - 1 keeps an exactly full block from counting the next one: n = 1024 gives block 0. For
  // n = 2500 the end is d + 2 * 1152 + 452 = d + 2756.
  const i32 last = (n - 1) / DISPARITY_BLOB_BLOCK;
  return d + static_cast<i64>(last) * DISPARITY_BLOB_STRIDE + BlockBytes(n, last);
}

}  // namespace

i32 DisparityBlob_SizeFor(i32 n) {
  if (n < 1 || n > INT32_MAX - DISPARITY_BLOB_FRAME) return 0;
  return (n > kFramedBytes ? n : kFramedBytes) + DISPARITY_BLOB_FRAME;
}

i32 DisparityBlob_HasMagic(const u8* data, i32 size) {
  return data && size >= 4 && std::memcmp(data, kMagic, 4) == 0 ? 1 : 0;
}

i32 DisparityRecord_FlipRows(u8* record, i32 size) {
  if (!record || size < 16) return VL_BAD_ARG;
  // A leading header shifts the four fields by 4 bytes, so 20 bytes must exist before it is looked
  // for.
  const bool header = size >= 20 && DisparityRecord_HasHeader(record);
  const u8* f = header ? record + 4 : record;
  const u32 height = Get32(f + 4), rowBytes = Get32(f + 8), count = Get32(f + 12);
  if (count > 16) return VL_BAD_ARG;
  const u64 mapAt = (header ? 28 : 16) + 20 * static_cast<u64>(count);
  // Exact in 64 bits: the product of two 32-bit fields.
  if (mapAt > static_cast<u64>(size) || static_cast<u64>(height) * rowBytes > static_cast<u64>(size) - mapAt)
    return VL_BAD_ARG;
  // With fewer than two rows or empty rows there is nothing to swap, and no zero-byte row buffer
  // is requested.
  if (height < 2 || rowBytes == 0) return VL_OK;
  u8* row = static_cast<u8*>(MMemAlloc(0, rowBytes));
  if (!row) return VL_NO_MEMORY;
  u8* map = record + mapAt;
  for (u32 i = 0; i < height / 2; ++i) {
    u8* a = map + static_cast<size_t>(i) * rowBytes;
    u8* b = map + static_cast<size_t>(height - 1 - i) * rowBytes;
    std::memcpy(row, a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, row, rowBytes);
  }
  MMemFree(0, row);
  return VL_OK;
}

i32 DisparityBlob_Pack(u8* record, i32 n, u8* blob, u32 blobSize) {
  const i32 total = DisparityBlob_SizeFor(n);
  if (!record || !blob || total == 0 || blobSize < static_cast<u32>(total)) return VL_BAD_ARG;
  // Flipping comes first so that a refused record leaves the blob untouched. After success the
  // caller's record stays bottom row first.
  const i32 rc = DisparityRecord_FlipRows(record, n);
  if (rc != VL_OK) return rc;
  // The reserved words, unused block space and last three bytes are not written later and rely on
  // this fill.
  MMemSet(blob, 0, static_cast<size_t>(total));
  std::memcpy(blob, kMagic, 4);
  Put16(blob + 4, 2);
  Put16(blob + 6, 100);
  Put32(blob + 8, 1);
  Put32(blob + 12, static_cast<u32>(total));
  Put32(blob + 16, static_cast<u32>(n));
  Put32(blob + 20, DISPARITY_BLOB_DATA_OFFSET);
  MMemSet(blob + kHeaderBytes, 0x80, DISPARITY_BLOB_BLOCK);
  u8 ramp[128];
  for (int i = 0; i < 128; ++i) ramp[i] = static_cast<u8>(i);
  for (i32 k = 0; k < DISPARITY_BLOB_BLOCKS; ++k) {
    u8* at = blob + DISPARITY_BLOB_DATA_OFFSET + k * DISPARITY_BLOB_STRIDE;
    const i32 bytes = BlockBytes(n, k);
    if (bytes > 0) std::memcpy(at, record + static_cast<size_t>(k) * DISPARITY_BLOB_BLOCK, static_cast<size_t>(bytes));
    std::memcpy(at + DISPARITY_BLOB_BLOCK, ramp, sizeof(ramp));
  }
  if (n > kFramedBytes) std::memcpy(blob + kTailOffset, record + kFramedBytes, static_cast<size_t>(n - kFramedBytes));
  blob[total - 4] = blob[24];
  return VL_OK;
}

i32 DisparityBlob_Check(const u8* blob, i32 blobSize) {
  if (!blob || blobSize < kHeaderBytes || !DisparityBlob_HasMagic(blob, blobSize)) return VL_BAD_ARG;
  if (Get16(blob + 4) != 2 || Get32(blob + 8) != 1) return VL_BAD_ARG;
  const u32 stated = Get32(blob + 12), n = Get32(blob + 16), d = Get32(blob + 20);
  // Bounding n by INT32_MAX makes the casts to i32 below value-preserving.
  if (stated > static_cast<u32>(blobSize) || n < 1 || n > INT32_MAX || d < static_cast<u32>(kHeaderBytes))
    return VL_BAD_ARG;
  // The frame's size follows from the record's, and the data ends before the
  // four trailing bytes.
  if (stated != static_cast<u32>(DisparityBlob_SizeFor(static_cast<i32>(n)))) return VL_BAD_ARG;
  // The data offset need not be 1056: for n = 2500 the frame is 58660 bytes, so d may reach 55900.
  // Past 51200 record bytes, 1056 is the largest that fits.
  if (DataEnd(d, static_cast<i32>(n)) > static_cast<i64>(stated) - 4) return VL_BAD_ARG;
  return VL_OK;
}

u32 DisparityBlob_GetDataSize(const u8* blob, i32 blobSize) {
  return DisparityBlob_Check(blob, blobSize) == VL_OK ? Get32(blob + 16) : 0;
}

i32 DisparityBlob_Unpack(const u8* blob, i32 blobSize, u8* record, i32 n) {
  if (!record || DisparityBlob_Check(blob, blobSize) != VL_OK || Get32(blob + 16) != static_cast<u32>(n))
    return VL_BAD_ARG;
  const u32 d = Get32(blob + 20);
  for (i32 k = 0; k < DISPARITY_BLOB_BLOCKS; ++k) {
    const i32 bytes = BlockBytes(n, k);
    if (bytes > 0)
      std::memcpy(record + static_cast<size_t>(k) * DISPARITY_BLOB_BLOCK,
                  blob + d + static_cast<size_t>(k) * DISPARITY_BLOB_STRIDE, static_cast<size_t>(bytes));
  }
  if (n > kFramedBytes)
    std::memcpy(record + kFramedBytes, blob + d + static_cast<size_t>(DISPARITY_BLOB_BLOCKS) * DISPARITY_BLOB_STRIDE,
                static_cast<size_t>(n - kFramedBytes));
  // The record is already filled here, so a failure from the flip leaves it written but in blob
  // row order.
  return DisparityRecord_FlipRows(record, n);
}
