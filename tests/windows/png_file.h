// A PNG file from 8-bit RGB rows, with no library: the image data goes into
// stored (uncompressed) deflate blocks, which every PNG reader takes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace battery::test {

namespace png_detail {

// Works bit by bit without a table: the register starts as all ones and is inverted at the end, as
// PNG's CRC-32 requires.
inline std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xffffffffu;
}

inline void bigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// The length counts the data alone, while the CRC also covers the four type letters.
inline void chunk(std::string& out, const char* type, const std::string& data) {
  bigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type) + data;
  out += typed;
  bigEndian(out, crc32(typed));
}

}  // namespace png_detail

// `rgb` holds height rows of width * 3 bytes, top row first.
inline bool writePng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb) {
  using namespace png_detail;
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<std::size_t>(y) * width * 3,
               static_cast<std::size_t>(width) * 3);
  }
  // Read as one big-endian number, the two header bytes must be a multiple of 31: 0x7801 is 30721,
  // or 31 * 991.
  std::string zlib = "\x78\x01";
  // A stored block's length field has 16 bits, hence 65535; the test for 0 still emits one final
  // block when there are no rows.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + length >= raw.size();
    zlib += static_cast<char>(last ? 1 : 0);
    zlib += static_cast<char>(length & 0xff);
    zlib += static_cast<char>(length >> 8);
    // The length is repeated inverted, low byte first: a 2x2 image has 14 raw bytes, giving 01 0E
    // 00 F1 FF.
    zlib += static_cast<char>(~length & 0xff);
    zlib += static_cast<char>((~length >> 8) & 0xff);
    zlib.append(raw, at, length);
    if (last) break;
  }
  // Adler-32 runs over the uncompressed bytes, filter bytes included, not over the block headers.
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  bigEndian(zlib, (b << 16) | a);

  std::string header;
  bigEndian(header, static_cast<std::uint32_t>(width));
  bigEndian(header, static_cast<std::uint32_t>(height));
  // The explicit 5 keeps the zero bytes, at which a plain literal would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  std::string file = "\x89PNG\r\n\x1a\n";
  chunk(file, "IHDR", header);
  chunk(file, "IDAT", zlib);
  chunk(file, "IEND", {});

  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // Closing comes first so that the file is closed even after a short write, and a failed final
  // flush counts too.
  return std::fclose(out) == 0 && written;
}

}  // namespace battery::test
