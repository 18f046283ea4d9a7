// Feature-map crop and kernel re-layout of the deconvolution layers.
#include <cstring>

#include "cnn/cpu/mcnn_pad.h"

// The window's rows land back to back in dst, cols floats apart, whatever the source row length.
// The caller must keep the window inside src.
u32 mcCopyImgBlock(const float* src, i32 srcRowLen, i32 x0, i32 y0, i32 rows, i32 cols, float* dst) {
  if (cols < 1) return MCNN_OK;
  for (i32 r = 0; r < rows; ++r) {
    const float* s = src + static_cast<size_t>(y0 + r) * srcRowLen + x0;
    float* d = dst + static_cast<size_t>(r) * cols;
    std::memmove(d, s, static_cast<size_t>(cols) * sizeof(float));
  }
  return MCNN_OK;
}

// The output size must match the input less its margins exactly: 9 x 9 with margins of 1 all round
// needs 7 x 7. Planes are stepped by each image's own pitch.
u32 mcCropImg(const McnnImage* in, const McnnPad* crop, McnnImage* out) {
  if (!in || !crop || !out) return MCNN_CROP_MISMATCH;
  if (out->iImgChnl != in->iImgChnl || out->iImgHgt != in->iImgHgt - crop->iPadTop - crop->iPadBottom ||
      out->iImgWth != in->iImgWth - crop->iPadLeft - crop->iPadRight)
    return MCNN_CROP_MISMATCH;
  if (crop->iPadTop < 0 || crop->iPadLeft < 0) return MCNN_CROP_MISMATCH;
  u32 st = MCNN_OK;
  for (i32 c = 0; c < in->iImgChnl; ++c) {
    st = mcCopyImgBlock(in->pfImgData + static_cast<size_t>(c) * in->iImgPitch, in->iImgWth, crop->iPadLeft,
                        crop->iPadTop, out->iImgHgt, out->iImgWth,
                        out->pfImgData + static_cast<size_t>(c) * out->iImgPitch);
  }
  return st;
}

// Writes n blocks of a x b kernels with i outer and j inner. Flag 1 means the source has j outer:
// for a = 2, b = 3, i = 1, j = 0 it reads kernel 1, otherwise kernel 3.
u32 mcTransposeKnlChnl(const float* src, float* dst, i32 n, i32 a, i32 b, i32 kh, i32 kw, i32 flag) {
  if (!src || !dst) return MCNN_CROP_NO_MEMORY;
  if (n < 1) return MCNN_OK;
  const size_t K = static_cast<size_t>(kh) * kw;
  for (i32 g = 0; g < n; ++g) {
    for (i32 i = 0; i < a; ++i) {
      for (i32 j = 0; j < b; ++j) {
        const size_t q = flag == 1 ? static_cast<size_t>(j) * a + i : static_cast<size_t>(i) * b + j;
        std::memcpy(dst, src + (static_cast<size_t>(g) * a * b + q) * K, K * sizeof(float));
        dst += K;
      }
    }
  }
  return MCNN_OK;
}
