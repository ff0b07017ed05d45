/*
 * Detects and decompresses gzip data with zlib. inflate_gzip feeds input in pieces of at most
 * UINT_MAX bytes, because zlib counts available input in an unsigned int. It inflates through a 32
 * KiB buffer into a growing string and stops with an error once the output would pass
 * kMaxInflatedBytes. Output that is itself gzip is rejected.
 */
#include <zlib.h>

#include <climits>
#include <string>

#include "svg/svg.h"

namespace zav::svg {

bool is_gzip(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1F &&
         static_cast<unsigned char>(data[1]) == 0x8B;
}

std::optional<std::string> inflate_gzip(std::string_view data, std::string& error) {
  z_stream z{};
  // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    error = "SVGZ is not valid gzip: cannot start the decoder";
    return std::nullopt;
  }
  std::string out;
  constexpr std::size_t kChunk = 32 * 1024;
  unsigned char buf[kChunk];
  const auto* next = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t left = data.size();
  int rc = Z_OK;
  bool too_big = false;
  while (true) {
    if (z.avail_in == 0 && left > 0) {
      uInt take = left > UINT_MAX ? UINT_MAX : uInt(left);
      z.next_in = const_cast<Bytef*>(next);
      z.avail_in = take;
      next += take;
      left -= take;
    }
    z.next_out = buf;
    z.avail_out = kChunk;
    rc = inflate(&z, Z_NO_FLUSH);
    std::size_t produced = kChunk - z.avail_out;
    // The limit is checked before appending, so `out` never exceeds kMaxInflatedBytes.
    if (out.size() + produced > kMaxInflatedBytes) {
      too_big = true;
      break;
    }
    out.append(reinterpret_cast<const char*>(buf), produced);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // Z_BUF_ERROR while input remains means no progress this round, so the loop retries. With no
    // input left, the stream is truncated.
    if (rc == Z_BUF_ERROR && (z.avail_in > 0 || left > 0)) continue;
    break;
  }
  // The message is copied before inflateEnd frees the stream state.
  std::string msg = z.msg ? z.msg : "";
  inflateEnd(&z);
  if (too_big) {
    error = "SVGZ expands to more than " + std::to_string(kMaxInflatedBytes / (1024 * 1024)) +
            " MiB; refused";
    return std::nullopt;
  }
  if (rc != Z_STREAM_END) {
    if (msg.empty())
      msg = rc == Z_BUF_ERROR ? "unexpected end of stream" : "decoder error " + std::to_string(rc);
    error = "SVGZ is not valid gzip: " + msg;
    return std::nullopt;
  }
  if (is_gzip(out)) {
    error = "SVGZ is gzipped twice; refused";
    return std::nullopt;
  }
  return out;
}

}  // namespace zav::svg
