// Pool task bodies of the conversion kernels: each runs its kernel on views of
// one band of rows of the source and the destination.
#include <stddef.h>

#include "common/imgprim_convert.h"
#include "common/imgprim_cvt_util.h"

namespace {

// Band views and bounds as the kernels' own band statuses take them.
using vlcvt::BandInside;
using vlcvt::BandView;

// The kernel is a template argument, so each instance knows its kernel at compile time and the
// band need not carry a function pointer.
template <i32 (*Kernel)(const ImageFrame*, ImageFrame*)>
void RunBand(void* arg) {
  const ImgCvtBand* b = static_cast<const ImgCvtBand*>(arg);
  // A band that fails this test is dropped without a report; the test comes first because the
  // lines below dereference src and dst.
  if (!BandInside(b)) return;
  // rowEnd is exclusive: 16 and 32 make a band of 16 rows.
  const i32 rows = b->rowEnd - b->rowStart;
  const ImageFrame s = BandView(*b->src, b->rowStart, rows);
  ImageFrame d = BandView(*b->dst, b->rowStart, rows);
  (void)Kernel(&s, &d);
}

// alpha is a pointer read when the task runs, so its target must still be alive then; null gives
// 255.
template <i32 (*Kernel)(const ImageFrame*, ImageFrame*, u8)>
void RunBandAlpha(void* arg) {
  const ImgCvtBand* b = static_cast<const ImgCvtBand*>(arg);
  if (!BandInside(b)) return;
  const i32 rows = b->rowEnd - b->rowStart;
  const ImageFrame s = BandView(*b->src, b->rowStart, rows);
  ImageFrame d = BandView(*b->dst, b->rowStart, rows);
  (void)Kernel(&s, &d, b->alpha ? *b->alpha : static_cast<u8>(255));
}

}  // namespace

void ImgPrim_Cvt801To201Task(void* band) { RunBand<ImgPrim_Cvt801To201>(band); }
void ImgPrim_Cvt802To201Task(void* band) { RunBand<ImgPrim_Cvt802To201>(band); }
void ImgPrim_Cvt802To302Task(void* band) { RunBandAlpha<ImgPrim_Cvt802To302>(band); }
void ImgPrim_Cvt802To305Task(void* band) { RunBandAlpha<ImgPrim_Cvt802To305>(band); }
void ImgPrim_Cvt801To305Task(void* band) { RunBandAlpha<ImgPrim_Cvt801To305>(band); }
void ImgPrim_Cvt801To302Task(void* band) { RunBandAlpha<ImgPrim_Cvt801To302>(band); }
void ImgPrim_Cvt601To302Task(void* band) { RunBandAlpha<ImgPrim_Cvt601To302>(band); }
void ImgPrim_Cvt601To305Task(void* band) { RunBandAlpha<ImgPrim_Cvt601To305>(band); }
void ImgPrim_Cvt802To204Task(void* band) { RunBand<ImgPrim_Cvt802To204>(band); }
void ImgPrim_Cvt803To302Task(void* band) { RunBandAlpha<ImgPrim_Cvt803To302>(band); }
void ImgPrim_Cvt803To305Task(void* band) { RunBandAlpha<ImgPrim_Cvt803To305>(band); }
// The kernel counts rows from the start of its view and takes chroma from the even ones, so
// rowStart must be even to match a whole-image run, and a band needs at least two rows.
void ImgPrim_Cvt201To802Task(void* band) { RunBand<ImgPrim_Cvt201To802>(band); }
void ImgPrim_Cvt302To803Task(void* band) { RunBand<ImgPrim_Cvt302To803>(band); }
void ImgPrim_Cvt305To803Task(void* band) { RunBand<ImgPrim_Cvt305To803>(band); }
// Bands may start on any row and hold a single row, since no chroma is shared between rows.
void ImgPrim_Cvt201To501Task(void* band) { RunBand<ImgPrim_Cvt201To501>(band); }
