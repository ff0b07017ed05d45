// SVG documents, plain or gzip, through the parser and the resolver.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "svg/svg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto result = zav::svg::parse(bytes);
  (void)result;
  return 0;
}
