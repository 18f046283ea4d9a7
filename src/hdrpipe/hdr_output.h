// Full-resolution stages of the two-frame HDR process: the grid warp thread
// that registers the dark input frame, the output row threads that compose
// the result from the two frames and the small-scale correction planes, their
// launcher, and the buffer operations around them (one-pixel padding, border
// extension outside a valid rectangle, gradient-weighted detail blend, release
// of the per-call work data).
//
// Small-scale geometry: padded sample j of a small plane (one replicated pixel
// on every side) stands at full-resolution position 8 j - 4.
#ifndef VORLUNE_HDRPIPE_HDR_OUTPUT_H
#define VORLUNE_HDRPIPE_HDR_OUTPUT_H

#include "hdrpipe/hdr_engine.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Job of the grid warp thread. Grid point (i, j) holds the whole-pixel
// displacement at full-resolution position (256 i - 128, 256 j - 128); the
// source position of pixel (x, y) is (x - dx, y - dy).
typedef struct HdrWarpJob {
  const ImageFrame* source;       // the dark input frame, 0x801 or 0x802
  ImageFrame* destination;        // same size and format
  const i32* dxGrid;              // cols x rows points
  const i32* dyGrid;
  i32* dxStepGrid;                // scratch, cols x rows, filled by the thread
  i32* dyStepGrid;
  u32 cellSize;                   // 256
  u32 cellShift;                  // 8
  u32 cols;                       // cells + 2
  u32 rows;
  void* reserved0;
  void* reserved1;
} HdrWarpJob;

// Thread body: returns null (status 0). Does nothing for frames narrower
// than 5 or lower than 2 pixels, or a destination of another size or format.
void* HdrWarp_GridThread(void* job);

// One output band's job. The small-scale images are padded by one pixel.
typedef struct HdrRowJob {
  const ImageFrame* warpedDark;
  const ImageFrame* brightFrame;
  const ImageFrame* darkDiff;     // 0x604, (ws + 2) x (hs + 2)
  const ImageFrame* brightDiff;
  const i16* coefA;               // pitch ws + 2 elements
  const i16* coefB;
  const ImageFrame* darkWeight;   // 0x701, (ws + 2) x (hs + 2)
  const ImageFrame* brightWeight;
  const u16* refCurve;            // 256
  const u16* gainCurve;           // 256
  const u8* saturationCurve;      // 4096
  i32 scaleFactor;                // 8
  i32 scaleShift;                 // 3
  i32 segmentWidth;               // 256
  ImageFrame* outputImage;
  u8* rowA0;                      // wK
  u8* rowA1;                      // not used by the thread
  u8* rowA2;                      // dRY
  u8* rowA3;                      // dKU
  u8* rowA4;                      // dRU
  u8* rowA5;                      // dKV
  u8* rowA6;                      // dRV
  u8* rowB0;                      // CA as i16
  u8* rowB1;                      // CB as i16
  i32 firstRow;
  i32 endRow;                     // exclusive
  i64 status;                     // the thread's result, read by the launcher
} HdrRowJob;

// Thread body over rows firstRow .. endRow - 1: status 0, or 22 (stored in
// job->status and returned) when the reference frame is neither 0x801 nor
// 0x802; the output is then left unwritten.
void* HdrOutput_RowThread(void* job);

// One full-resolution row from a small-scale plane of `rows` rows (see the
// geometry above); shift s: c = 1 << s samples per small pixel. Nothing for
// s < 0; rows below 2 are not handled (nothing written).
void HdrUpsample_RowU8(u8* dst, i32 width, const u8* plane, i32 rows, i32 pitch, i32 gy, i32 fy, i32 shift);
void HdrUpsample_RowI16(i16* dst, i32 width, const i16* plane, i32 rows, i32 pitchInElements, i32 gy, i32 fy,
                        i32 shift);
// The same with the plane's column count: column j + 1 of the last segment is
// read as column cols - 1 when it lies past the plane.
void HdrUpsample_RowU8Cols(u8* dst, i32 width, const u8* plane, i32 rows, i32 cols, i32 pitch, i32 gy, i32 fy,
                           i32 shift);
void HdrUpsample_RowI16Cols(i16* dst, i32 width, const i16* plane, i32 rows, i32 cols, i32 pitchInElements, i32 gy,
                            i32 fy, i32 shift);

// Band of thread i of 8 over H rows: [(i H / 8) & ~3, ((i + 1) H / 8) & ~3),
// the last band ending at H itself so that no row is left unwritten.
void HdrOutput_BandRows(i32 index, i32 height, i32* firstRow, i32* endRow);

// Eight output row threads over the reference output image: 0; 4 (row
// buffers; nothing started); 8193 (a thread could not start: the started ones
// are joined first); or the first non-zero thread status (22).
i64 HdrOutput_RunJobs(MemHandle mem, HdrContext* ctx);

// Releases every per-call work buffer and image of the context (null slots
// are skipped, freed slots set to null), so it may run more than once.
void HdrProcess_FreeWork(MemHandle mem, HdrContext* ctx);

// One-pixel replicated padding: the slot's image (0x701 / 0x604) or bare i16
// plane of pitch width is replaced by a (width + 2) x (height + 2) one with the
// old content at (1, 1). 0; 2 (null, wrong format, empty); 4 (slot unchanged).
i32 HdrImage_PadGray1(MemHandle mem, ImageFrame** slot);
i32 HdrImage_PadYuv444_1(MemHandle mem, ImageFrame** slot);
i32 HdrPlane_Pad16_1(MemHandle mem, i16** slot, i32 width, i32 height);

// Replicates the rectangle's edge values over the rest of the plane (null or
// an empty/outside rectangle: nothing).
void HdrPlane_ExtendRect(u8* plane, i32 width, i32 height, i32 pitch, const IntRect* rect);

// Moves the image's plane 0 toward `other` where it is textured: 0; 2 (null);
// 4 (no memory, image untouched).
i32 HdrDetail_BlendByGradient(MemHandle mem, ImageFrame* image, u8* const* other);

#ifdef __cplusplus
}
#endif

#endif
