// Program output bytes into the terminal screen, cut at arbitrary points, with resizes
// and read-back of every visible row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "term/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  zav::term::Screen screen(static_cast<std::uint16_t>(1 + data[0] % 40),
                           static_cast<std::uint16_t>(1 + data[1] % 100), 64);
  std::string answers;
  screen.set_output([&](std::string_view s) { answers.append(s); });
  std::size_t pos = 2;
  while (pos < size) {
    // Chunks of 1..64 bytes; a 0xFF byte at a chunk start resizes instead.
    const std::size_t n = 1 + (data[pos] % 64);
    if (data[pos] == 0xFF && pos + 2 < size) {
      screen.resize(static_cast<std::uint16_t>(data[pos + 1] % 50),
                    static_cast<std::uint16_t>(data[pos + 2] % 120));
      pos += 3;
      continue;
    }
    const std::size_t take = std::min(n, size - pos);
    screen.feed(std::string_view(reinterpret_cast<const char*>(data + pos), take));
    pos += take;
  }
  screen.scroll_by(3);
  (void)screen.snapshot();
  return 0;
}
