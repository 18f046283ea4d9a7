// Streaming guided filter: the coefficient rule and fixed point of the
// box-filter form (hdr_guided.h) computed in one pass over a band of rows,
// with ring buffers of padded rows instead of full coefficient planes, so
// memory grows with the width and the radius only (O((W + 2r) r)).
//
// One channel of a frame is filtered at a time, bound by the guide's format
// (input and output must share the guide's format):
//   0x801, 0x802  channel 0 luma (plane 0); 1 and 2 the interleaved chroma
//                 bytes of plane 1 at half size and half radius
//   0x701, 0x604  channel c = plane c (0x701 has channel 0 only)
//   0x201, 0x401  channel c = byte c of each three-byte pixel of plane 0
// Borders are replicated: the window of a coefficient clamps its rows and
// columns to the channel's plane; the window of an output pixel clamps its
// coefficient rows and columns to the band's processing rectangle (the band's
// first and last coefficient rows and columns are repeated outward).
//
// Per pixel (r' = r / d the channel's radius, N = (2r' + 1)^2): the rule of
// hdr_guided.h for A (1/1024) and B (1/16), then out = (ma I + 64 mb) >> 10
// clamped to 0..255 with ma, mb the window means (truncating). The band pass
// of HdrGfStream_RunBand truncates eps to an integer first (2.5 acts as 2).
//
// Window sums are formed in 64 bits, so no radius wraps them; radii above
// HDRGFS_MAX_RADIUS and negative radii are refused.
#ifndef VORLUNE_HDR_HDR_GFSTREAM_H
#define VORLUNE_HDR_HDR_GFSTREAM_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum HdrGfStreamStatus {
  HDRGFS_OK = 0,
  HDRGFS_ERR_ARG = 2,     // null image, negative or oversized radius, region outside or empty
  HDRGFS_ERR_FORMAT = 3,  // a format no channel binds
  HDRGFS_ERR_NOMEM = 4    // a job, ring, sum block or work image could not be allocated
};

enum { HDRGFS_MAX_RADIUS = 4096, HDRGFS_BANDS = 8 };

typedef struct HdrGfStreamJob {
  const ImageFrame* guide;
  const ImageFrame* input;
  ImageFrame* output;
  // The bound channel: start of its plane in each frame (null: none bound).
  const u8* guideCh;
  const u8* inputCh;
  u8* outputCh;
  i32 divisor;  // radius divisor d: 1, or 2 for interleaved chroma
  i32 step;     // samples between neighbouring pixels: 1, 2 or 3
  i32 offset;   // channel offset within a pixel, in samples
  i32 guidePitch;
  i32 inputPitch;
  i32 outputPitch;
  i32 planeWidth;   // of the bound channel
  i32 planeHeight;
  IntRect proc;     // frame coordinates, right and bottom exclusive
  IntRect ext;      // the band's rows widened by r, clamped to the frame
  i32 left;         // processing rectangle in the channel's coordinates
  i32 top;
  i32 width;
  i32 height;
  i32 radius;
  double eps;
  i32 sampleMax;    // 255
  i32 area;         // N of the bound channel
  i32 channel;
  u8** guideRing;   // slot 0 of each ring's pointer table (slots -r..r + 1)
  u8** inputRing;
  i32* sumII;       // column sums, entries -r..W + r + 1
  i32* sumIp;
  i32* sumI;
  i32* sumP;
  i32** ringA;      // coefficient rows
  i32** ringB;
  i32* sumA;        // coefficient column sums
  i32* sumB;
} HdrGfStreamJob;

// A zero-filled job for one band with its rings and sums, bound to channel 0
// and primed; null for a null image, a radius outside 0..HDRGFS_MAX_RADIUS,
// an empty or inverted processing rectangle, or an allocation that fails
// (everything taken is released). primeInline only picks where the priming
// runs; the result is the same.
HdrGfStreamJob* HdrGfStream_Create(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 r,
                                   const IntRect* proc, const IntRect* ext, ImageFrame* output, i32 primeInline,
                                   double eps);
// Channel fields from the format table and the processing rectangle in the
// channel's coordinates. A format or channel outside the table binds nothing
// (null channel pointers: the band pass then does nothing). Returns 1 when a
// channel is bound, 0 otherwise.
i32 HdrGfStream_BindChannel(HdrGfStreamJob* job, i32 channel);
// Zeroes the input sums, binds the channel, sets N and loads the first 2r' + 1
// window rows.
void HdrGfStream_Prime(HdrGfStreamJob* job, i32 channel);
// The band pass (eps truncated to an integer); a thread body, returns null.
void* HdrGfStream_RunBand(void* job);
// The band pass with eps used as given (truncateEps 0) or truncated (1).
void HdrGfStream_RunPass(HdrGfStreamJob* job, i32 truncateEps);
void HdrGfStream_Release(MemHandle mem, HdrGfStreamJob* job);

// Rows of the eight bands of a region of `rows` rows: rows / 8, then the rows
// still left divided by 7, 6, ..., 2, the last band takes the rest
// (100 -> 12, 12, 12, 12, 13, 13, 13, 13).
void HdrGfStream_BandRows(i32 rows, i32 heights[HDRGFS_BANDS]);

// Rings of 2r + 2 rows: a table of row pointers (rounded up to 8 entries)
// then the rows, in one zero-filled block. The result points at slot 0 of the
// table; slot k (k = -r..r + 1) points r samples into its row, so indices
// -r..W + r + 1 are valid. Null when the block cannot be allocated (or r < 0,
// W < 0). Freed with HdrRowRing_Free.
u8** HdrRowRing_CreateU8(MemHandle mem, i32 r, i32 W);
i32** HdrRowRing_CreateI32(MemHandle mem, i32 r, i32 W);
i16** HdrRowRing_CreateI16(MemHandle mem, i32 r, i32 W);
void HdrRowRing_Free(MemHandle mem, void* ring, i32 r);

// Row fetch with replication: dst[i] for i = -r..count + r - 1 receives the
// sample of column clamp(left + i, 0, planeWidth - 1) of row y (clamped by
// the caller); `plane` is the start of the plane, step and offset in
// samples, pitch in bytes (in samples for the i16 form).
void HdrRow_FetchClamped(const u8* plane, i32 pitch, i32 planeWidth, i32 step, i32 offset, i32 r, i32 left,
                         i32 count, i32 y, u8* dst);
void HdrRow_FetchClampedI16(const i16* plane, i32 pitch, i32 planeWidth, i32 step, i32 offset, i32 r, i32 left,
                            i32 count, i32 y, i16* dst);
void HdrRow_FetchPlain(const u8* plane, i32 pitch, i32 planeWidth, i32 r, i32 left, i32 count, i32 y, u8* dst);

// Entry points on the calling thread (one band = the region; the region is
// null for the whole guide). The output may be the input: a single band
// fetches every input row into its rings before any output row that could
// overwrite it is written.
// HDRGFS_OK, _ERR_ARG (also: input or output smaller than the guide),
// _ERR_FORMAT (also: input or output of another format than the guide's),
// _ERR_NOMEM (output untouched).
i32 HdrGuidedFilter_ApplyWhole(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius,
                               const IntRect* region, ImageFrame* output, double eps);
// Channels 0, 1 and 2 with eps 4.0 (a three-channel format).
i32 HdrGuidedFilter_ApplyAllChannels(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius,
                                     const IntRect* region, ImageFrame* output);
// Self-guided channel 0 with eps (sigma sigma) >> 2; the output first
// receives a copy of the whole image when it is another frame.
i32 HdrGuidedFilter_SelfSmooth(MemHandle mem, const ImageFrame* image, i32 radius, i32 sigma, const IntRect* region,
                               ImageFrame* output);
// Detail transfer on plane k (plane k must have plane 0's size and pitch):
// g0 = filter(S, S), cur = base plane k, then `iterations` times
// g = filter(S, cur), cur = sat8((10 g + 8 S - 8 g0) / 10); dst plane k = cur.
// Radius 16. HDRGFS_ERR_NOMEM when a work image or a pass cannot get its
// memory (every work image released, dst untouched).
i32 HdrGuidedFilter_DetailIterate(MemHandle mem, const ImageFrame* src, const ImageFrame* base, ImageFrame* dst,
                                  i32 iterations, i32 k, double eps);

// Checks shared by every entry point of the family: the region (null: the
// whole guide) resolved into *rg, HDRGFS_OK or the status to answer.
i32 HdrGfStream_CheckArgs(const ImageFrame* guide, const ImageFrame* input, const ImageFrame* output, i32 radius,
                          const IntRect* region, IntRect* rg);

#ifdef __cplusplus
}

// Moves the row of slot -r to slot r + 1 and every other slot down by one.
void HdrRowRing_Rotate(u8** ring, i32 r);
void HdrRowRing_Rotate(i16** ring, i32 r);
void HdrRowRing_Rotate(i32** ring, i32 r);
#endif

#endif
