// The disparity record and its "PMPD" frame: the frame's bytes, the row
// order inside it, round trips for small and large records, and refusal of
// every damaged frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/disparity_blob.h"
#include "support/fixtures.h"

namespace {

void Put32(std::vector<u8>& b, size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); }

// A record with the header word, n regions and a rows x cols map whose row r
// is filled with bytes derived from r.
std::vector<u8> MakeRecord(u32 rows, u32 cols, u32 n, bool header = true) {
  const size_t base = header ? 28 : 16;
  std::vector<u8> r(base + 20 * n + static_cast<size_t>(rows) * cols);
  size_t at = 0;
  if (header) {
    Put32(r, 0, DISPARITY_RECORD_HEADER);
    at = 4;
  }
  Put32(r, at, cols);
  Put32(r, at + 4, rows);
  Put32(r, at + 8, cols);
  Put32(r, at + 12, n);
  for (u32 i = 0; i < n; ++i)
    for (int k = 0; k < 20; ++k) r[at + 16 + 20 * i + k] = static_cast<u8>(0xA0 + i + k);
  if (header) {
    Put32(r, 20 + 20 * n, 11);
    Put32(r, 24 + 20 * n, 22);
  }
  const size_t mapAt = base + 20 * n;
  for (u32 y = 0; y < rows; ++y)
    for (u32 x = 0; x < cols; ++x) r[mapAt + y * cols + x] = static_cast<u8>(y * 7 + x * 3 + 1);
  return r;
}

std::vector<u8> Pack(std::vector<u8> rec) {
  std::vector<u8> blob(DisparityBlob_SizeFor(static_cast<i32>(rec.size())), 0xEE);
  EXPECT_EQ(DisparityBlob_Pack(rec.data(), static_cast<i32>(rec.size()), blob.data(), static_cast<u32>(blob.size())),
            VL_OK);
  return blob;
}

}  // namespace

TEST(DisparityBlob, FrameBytesOfARecordOfExactlyFiftyBlocks) {
  std::vector<u8> rec = MakeRecord(1, 51200 - 28, 0);
  ASSERT_EQ(rec.size(), 51200u);
  const std::vector<u8> copy = rec;
  const std::vector<u8> blob = Pack(rec);
  ASSERT_EQ(blob.size(), 51200u + 7460u);
  EXPECT_EQ(0, std::memcmp(blob.data(), "PMPD", 4));
  const u8 head[32] = {'P', 'M', 'P', 'D', 2, 0, 100, 0, 1, 0, 0, 0, 0x24, 0xE5, 0, 0,
                       0,   0xC8, 0,   0,   0x20, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(blob.data(), head, 32));  // sizes 58660 and 51200, offset 1056
  for (int i = 32; i < 1056; ++i) ASSERT_EQ(blob[i], 0x80) << i;
  for (int k = 0; k < 50; ++k) {
    ASSERT_EQ(0, std::memcmp(blob.data() + 1056 + 1152 * k, copy.data() + 1024 * k, 1024)) << k;
    for (int i = 0; i < 128; ++i) ASSERT_EQ(blob[2080 + 1152 * k + i], i) << k;
  }
  EXPECT_EQ(blob[58656], 0);  // the reserved word's low byte; no tail
  EXPECT_EQ(blob[58657] | blob[58658] | blob[58659], 0);
}

TEST(DisparityBlob, RowsAreStoredBottomFirstAndComeBack) {
  struct Case {
    u32 rows, cols, regions;
    bool header;
  };
  // Small records (inside the first blocks), one just over the framed part,
  // a large map; one-row and odd-row maps; a record without header word.
  const Case cases[] = {{1, 40, 0, true},     {3, 5, 1, true},   {2, 9, 16, true},  {57, 900, 3, true},
                        {480, 640, 3, true},  {7, 13, 2, false}, {481, 333, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " regions " << c.regions);
    const std::vector<u8> rec = MakeRecord(c.rows, c.cols, c.regions, c.header);
    const std::vector<u8> blob = Pack(rec);
    const size_t mapAt = (c.header ? 28 : 16) + 20 * c.regions;
    // Inside the frame the record's row y sits where row rows - 1 - y was.
    std::vector<u8> stored(rec.size());
    ASSERT_EQ(DisparityBlob_GetDataSize(blob.data(), static_cast<i32>(blob.size())), rec.size());
    for (size_t i = 0; i < rec.size(); ++i) {
      const size_t k = i / 1024;
      stored[i] = k < 50 ? blob[1056 + 1152 * k + i % 1024] : blob[58656 + (i - 51200)];
    }
    ASSERT_EQ(0, std::memcmp(stored.data(), rec.data(), mapAt));
    for (u32 y = 0; y < c.rows; ++y)
      ASSERT_EQ(0, std::memcmp(stored.data() + mapAt + y * c.cols, rec.data() + mapAt + (c.rows - 1 - y) * c.cols, c.cols));
    // Exact-size buffers: AddressSanitizer sees any access outside them.
    std::vector<u8> back(rec.size());
    ASSERT_EQ(DisparityBlob_Unpack(blob.data(), static_cast<i32>(blob.size()), back.data(),
                                   static_cast<i32>(back.size())),
              VL_OK);
    EXPECT_EQ(back, rec);
  }
}

TEST(DisparityBlob, FlipKeepsAnOddMiddleRowAndLeavesOneRow) {
  std::vector<u8> rec = MakeRecord(3, 4, 0);
  const std::vector<u8> orig = rec;
  ASSERT_EQ(DisparityRecord_FlipRows(rec.data(), static_cast<i32>(rec.size())), VL_OK);
  EXPECT_EQ(0, std::memcmp(rec.data() + 28 + 4, orig.data() + 28 + 4, 4));  // middle row
  EXPECT_EQ(0, std::memcmp(rec.data() + 28, orig.data() + 28 + 8, 4));
  std::vector<u8> one = MakeRecord(1, 8, 2);
  const std::vector<u8> oneOrig = one;
  ASSERT_EQ(DisparityRecord_FlipRows(one.data(), static_cast<i32>(one.size())), VL_OK);
  EXPECT_EQ(one, oneOrig);
}

TEST(DisparityBlob, MagicAndHeaderTests) {
  std::vector<u8> rec = MakeRecord(4, 4, 0);
  EXPECT_EQ(rec[0], 0x01);
  EXPECT_EQ(DisparityBlob_HasMagic(rec.data(), static_cast<i32>(rec.size())), 0);
  EXPECT_EQ(DisparityRecord_HasHeader(rec.data()), 1);
  Put32(rec, 0, 0xFFFF0003u);
  EXPECT_EQ(DisparityRecord_HasHeader(rec.data()), 0);
  const u8 pmpd[4] = {'P', 'M', 'P', 'D'};
  EXPECT_EQ(DisparityBlob_HasMagic(pmpd, 4), 1);
  EXPECT_EQ(DisparityBlob_HasMagic(pmpd, 3), 0);
  for (int i = 0; i < 4; ++i) {
    u8 bad[4] = {'P', 'M', 'P', 'D'};
    bad[i] ^= 0x20;
    EXPECT_EQ(DisparityBlob_HasMagic(bad, 4), 0) << i;
  }
}

TEST(DisparityBlob, EveryDamagedFrameIsRefused) {
  const std::vector<u8> rec = MakeRecord(300, 200, 2);  // 60068 bytes: a tail beyond the blocks
  const std::vector<u8> good = Pack(rec);
  struct Damage {
    const char* what;
    size_t at;
    u32 value;
    i32 shorter;  // bytes the caller's length lacks
  };
  const Damage damages[] = {
      {"magic", 0, 0x44504D51u, 0},        {"version major", 4, 0x00640003u, 0},
      {"kind", 8, 2, 0},                   {"frame size beyond the buffer", 12, static_cast<u32>(good.size() + 1), 0},
      {"record size 0", 16, 0, 0},         {"record beyond the frame", 16, static_cast<u32>(rec.size() + 1), 0},
      {"record size negative", 16, 0x80000000u, 0},
      {"offset into the header", 20, 16, 0}, {"offset beyond the frame", 20, 1057, 0},
      {"offset huge", 20, 0xFFFFFFF0u, 0}, {"caller's length short", 0, 0x44504D50u, 1},
      {"length below the header", 0, 0x44504D50u, static_cast<i32>(good.size()) - 20}};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<u8> blob = good;
    Put32(blob, d.at, d.value);
    const i32 len = static_cast<i32>(blob.size()) - d.shorter;
    // Exact-size copy of what the caller claims.
    std::vector<u8> given(blob.begin(), blob.begin() + len);
    std::vector<u8> out(rec.size());
    EXPECT_EQ(DisparityBlob_Check(given.data(), len), VL_BAD_ARG);
    EXPECT_EQ(DisparityBlob_GetDataSize(given.data(), len), 0u);
    EXPECT_NE(DisparityBlob_Unpack(given.data(), len, out.data(), static_cast<i32>(out.size())), VL_OK);
  }
  // A record whose fields do not fit its own size is neither packed nor
  // restored.
  std::vector<u8> bad = rec;
  Put32(bad, 8, 301);  // one row more than the record holds
  std::vector<u8> blob(DisparityBlob_SizeFor(static_cast<i32>(bad.size())));
  EXPECT_EQ(DisparityBlob_Pack(bad.data(), static_cast<i32>(bad.size()), blob.data(), static_cast<u32>(blob.size())),
            VL_BAD_ARG);
  EXPECT_EQ(DisparityBlob_Pack(std::vector<u8>(rec).data(), static_cast<i32>(rec.size()), blob.data(),
                               static_cast<u32>(blob.size() - 1)),
            VL_BAD_ARG);
  std::vector<u8> out(rec.size());
  EXPECT_EQ(DisparityBlob_Unpack(good.data(), static_cast<i32>(good.size()), out.data(), static_cast<i32>(rec.size()) - 1),
            VL_BAD_ARG);
}

TEST(DisparityBlob, FailedRowBufferIsReported) {
  std::vector<u8> rec = MakeRecord(4, 16, 0);
  const std::vector<u8> orig = rec;
  vltest::AllocFailure fail(1);
  EXPECT_EQ(DisparityRecord_FlipRows(rec.data(), static_cast<i32>(rec.size())), VL_NO_MEMORY);
  EXPECT_EQ(rec, orig);
}
