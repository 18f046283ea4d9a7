// Thread count of a layer's OpenMP regions.
//
// A layer entry asks for its record's count (4 when the record holds 0) for
// the duration of the layer. Layers may run from several threads at once
// (worker-pool tasks, separate engines), each opening its own team; their
// teams share the processors, so a layer takes at most its share of them:
// max(1, processors / layers running at once), never more than it asked
// for. Results never depend on the count.
//
// A layer that tells its work (McnnLayerWork) and has less than twice
// kMcnnWorkPerThread of it runs on the calling thread alone: every fork and
// join of a team costs a wake-up of each member and a barrier that waits
// for the slowest, which layers of a few microseconds (the gates of
// squeeze-and-excite blocks on 1 x 1 maps, tiny late-stage maps) never earn
// back, and which grows to a scheduler time slice per region when the
// processors are busy with other work. The bar stays that low because a
// layer run alone after a team wrote its input reads that input from the
// other cores' caches, which costs more than the join for any larger map.
// Other layers take the full count, never one in between: the OpenMP
// runtime ends the threads a smaller team leaves idle and starts them anew
// for the next larger one, while a team of one leaves them waiting.
#ifndef VORLUNE_CNN_CPU_MCNN_OMP_H
#define VORLUNE_CNN_CPU_MCNN_OMP_H

#include <cstdint>

#include "cnn/core/mcnn_types.h"

// Work units per thread of a layer's team: a unit is a multiply-add or a
// quarter of a value read or written (see McnnLayerWork); 1 << 16 units take
// some 3 to 6 microseconds on one core.
constexpr uint64_t kMcnnWorkPerThread = uint64_t{1} << 16;

class McnnLayerThreads {
 public:
  // `work`: the layer's work units (the default: as much as any team uses).
  explicit McnnLayerThreads(i32 requested, uint64_t work = UINT64_MAX);
  ~McnnLayerThreads();
  McnnLayerThreads(const McnnLayerThreads&) = delete;
  McnnLayerThreads& operator=(const McnnLayerThreads&) = delete;
  // The count this layer runs with.
  i32 Count() const { return count_; }

 private:
  i32 count_;
};

// Values an image holds: C x H x W, a vector (dimension 1) its width.
uint64_t McnnValues(const McnnImage& m);
// Work units of a layer reading `in` and writing `out` with `perOut`
// multiply-adds per output value: perOut x values(out) + 4 x (values(in) +
// values(out)).
uint64_t McnnLayerWork(const McnnImage& in, const McnnImage& out, uint64_t perOut);

// Layers running now (test and benchmark view).
i32 McnnLayersRunning();
// With 0, every layer takes the count it asks for whatever else runs (the
// benchmark's comparison); 1 (the default) shares the processors.
void McnnLayerThreads_ShareProcessors(int on);
// With 0, layers take their count whatever their work (tests use it to run
// small layers on full teams); 1 (the default) sizes teams by the work.
void McnnLayerThreads_SizeByWork(int on);

#endif
