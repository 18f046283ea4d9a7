// The "PMPD" blob that carries the engine's disparity record (its layout in
// refocus/disparity_record.h) to the caller and back (all fields
// little-endian).
//
// Blob of a record of n bytes, S = DisparityBlob_SizeFor(n) bytes:
//   0 "PMPD", u16 2, u16 100, u32 kind 1, u32 S, u32 n, u32 data offset
//   1056, two reserved u32 (0); 1024 bytes of 0x80 at 32; data block k
//   (k = 0..49) at 1056 + 1152k holding record bytes 1024k..1024k + 1023,
//   each followed by the ramp 0x00..0x7F; record bytes from 51200 on at
//   58656; the low byte of the reserved word at S - 4 and three zero bytes.
// Inside the blob the map rows are stored bottom row first.
//
// A record shorter than 51200 bytes fills the blocks it reaches and leaves
// the rest of the frame zero, so every blob is at least 58660 bytes and
// packing and unpacking never reach outside the record or the blob. Every
// reader checks the magic, the version, the kind, that the frame's stated
// size follows from the record's and fits the caller's length, and that the
// data the header points at lies inside the frame before it reads.
#ifndef VORLUNE_API_DISPARITY_BLOB_H
#define VORLUNE_API_DISPARITY_BLOB_H

#include "platform/vl_types.h"
#include "refocus/disparity_record.h"

#define DISPARITY_BLOB_FRAME 7460
#define DISPARITY_BLOB_DATA_OFFSET 1056
#define DISPARITY_BLOB_BLOCKS 50
#define DISPARITY_BLOB_BLOCK 1024
#define DISPARITY_BLOB_STRIDE 1152

// max(n, 51200) + 7460; 0 for n < 1 or a frame that would not fit 32 bits.
i32 DisparityBlob_SizeFor(i32 n);
// Writes the blob of the n-byte record into blob (blobSize bytes, at least
// DisparityBlob_SizeFor(n)); reverses the record's rows in place first.
// VL_OK; VL_BAD_ARG for null buffers, a blob too small or a record whose
// fields do not fit its n bytes (nothing written); VL_NO_MEMORY.
i32 DisparityBlob_Pack(u8* record, i32 n, u8* blob, u32 blobSize);
// The record size the blob carries; 0 when the blob is not a valid frame.
u32 DisparityBlob_GetDataSize(const u8* blob, i32 blobSize);
// VL_OK when blob is a valid frame of at most blobSize bytes, else VL_BAD_ARG.
i32 DisparityBlob_Check(const u8* blob, i32 blobSize);
// Rebuilds the n-byte record (n = DisparityBlob_GetDataSize) and restores its
// row order. VL_OK; VL_BAD_ARG for an invalid frame, another n or a record
// whose fields do not fit; VL_NO_MEMORY.
i32 DisparityBlob_Unpack(const u8* blob, i32 blobSize, u8* record, i32 n);
// 1 when size >= 4 and the data begins with "PMPD", else 0.
i32 DisparityBlob_HasMagic(const u8* data, i32 size);
// Reverses the map rows of a record of size bytes in place (an odd middle row
// stays). VL_OK; VL_BAD_ARG when the fields do not fit; VL_NO_MEMORY.
i32 DisparityRecord_FlipRows(u8* record, i32 size);

#endif
