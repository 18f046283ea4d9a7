// Helpers of the fuzz targets: exact-size heap copies of the input (so that
// AddressSanitizer sees any read past the bytes a parser was given) and a
// cursor over the input for targets that draw choices from it.
#ifndef VORLUNE_FUZZ_FUZZ_INPUT_H
#define VORLUNE_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vlfuzz {

// The first `n` bytes of the input in a heap block of exactly n bytes; bytes
// past the input's end are zero.
inline std::vector<uint8_t> Exact(const uint8_t* data, size_t size, size_t n) {
  std::vector<uint8_t> v(n, 0);
  if (size > 0 && n > 0) std::memcpy(v.data(), data, size < n ? size : n);
  return v;
}

// Draws integers from the front of the input; 0 once it is used up.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  // The rest of the input.
  const uint8_t* Rest() const { return p_; }
  size_t Left() const { return n_; }
  // Takes up to n bytes.
  std::vector<uint8_t> Take(size_t n) {
    if (n > n_) n = n_;
    std::vector<uint8_t> v(p_, p_ + n);
    p_ += n;
    n_ -= n;
    return v;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

}  // namespace vlfuzz

#endif
