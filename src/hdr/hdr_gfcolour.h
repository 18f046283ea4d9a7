// Colour-guided filter: an 8-bit grey input smoothed under the guidance of
// the three channels of a colour frame, so edges visible in any channel are
// kept. Per pixel a 3 x 3 system (channel covariance + eps on the diagonal,
// eps 16) gives three coefficients; one pass on the calling thread over the
// region with the ring streaming of hdr_gfstream.h (rows and columns of the
// guide and input windows clamped to the guide, coefficient windows clamped
// to the region).
//
// Channels (HdrRow_FetchGuide3):
//   0x801, 0x802  luma; U and V from the chroma pair of plane 1 row y / 2
//                 (U first for 0x801, V first for 0x802)
//   0x2xx..0x4xx  the three bytes of each pixel of plane 0
//   0x604         planes 0, 1, 2
// 16-bit packed guides (0x1xx) and other formats are refused.
//
// Coefficients (double, inv = 1 / N): Sp <= 0 or Sp >= 255 N gives a = 0 and
// B = Sp 16 / N; otherwise a = (Sigma + eps I)^-1 c by cofactors (a
// determinant within 1e-15 of its terms' magnitude gives a = 0), b = mp -
// a . m, A = a 1024 and B = b 16 truncated, then clamped to +-HdrGfColour
// limits so that every window sum of A and B fits 32 bits.
// Output: (mA1 C1 + mA2 C2 + mA3 C3 + 64 mB) >> 10 clamped to 0..255.
#ifndef VORLUNE_HDR_HDR_GFCOLOUR_H
#define VORLUNE_HDR_HDR_GFCOLOUR_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HdrGfColourJob {
  const ImageFrame* guide;
  const ImageFrame* input;
  ImageFrame* output;
  i32 left;
  i32 top;
  i32 width;
  i32 height;
  i32 radius;
  double eps;
  i32 sampleMax;
  i32 area;
  u8** ringC1;
  u8** ringC2;
  u8** ringC3;
  u8** ringP;
  // Thirteen column sums in one block: C1C1, C1C2, C1C3, C2C2, C2C3, C3C3,
  // C1, C2, C3, p, pC1, pC2, pC3.
  i32* sums[13];
  i32** ringA1;
  i32** ringA2;
  i32** ringA3;
  i32** ringB;
  i32* sumA[4];     // A1, A2, A3, B, in one block
} HdrGfColourJob;

// Largest |A| and |B| stored for a window of N pixels: the window sums stay
// within 32 bits (and A within the +-32 range of the grey form, B within
// +-2^21).
i32 HdrGfColour_LimitA(i32 N);
i32 HdrGfColour_LimitB(i32 N);

// HDRGFS_OK, HDRGFS_ERR_ARG (null images, negative or oversized radius,
// region outside the guide, input or output smaller than the region),
// HDRGFS_ERR_FORMAT (guide format outside the table), HDRGFS_ERR_NOMEM
// (output untouched). The output may be the input.
i32 HdrGuidedFilter_ApplyColour(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius,
                                const IntRect* region, ImageFrame* output);
// Indices -r..count + r - 1 of the three rows from columns
// clamp(left + i, 0, guide width - 1) of row y; formats outside the table
// leave the rows as they are.
void HdrRow_FetchGuide3(const ImageFrame* guide, i32 r, i32 left, i32 count, i32 row, u8* c1, u8* c2, u8* c3);

#ifdef __cplusplus
}
#endif

#endif
