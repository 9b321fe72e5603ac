// The raster preview: any job gets a picture within the pixel bound, or none.
#include "fuzz_input.h"
#include "printer_capture/raster_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  auto picture = render_job_preview(fuzz::as_text(data, size));
  if (!picture) return 0;
  const std::uint64_t pixels = std::uint64_t{picture->width} * picture->height;
  fuzz::require(pixels > 0 && pixels <= kMaxPreviewPixels, "a picture keeps the pixel bound");
  fuzz::require(picture->pixels.size() == pixels, "a picture has one byte per pixel");
  return 0;
}
