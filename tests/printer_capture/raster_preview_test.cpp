// The raster preview: image commands found in a job, composed, cropped and written as PNG; every
// picture is compared pixel by pixel after decoding the written PNG.
#include <gtest/gtest.h>
#include <png.h>

#include <random>

#include "printer_capture/raster_preview.h"
#include "printer_test_support.h"

namespace monitor {
namespace {

using namespace std::string_literals;

// GS v 0 with the given bytes per row and rows, then the data.
std::string gs_v0(std::uint32_t row_bytes, std::uint32_t rows, const std::string& data, std::uint8_t mode = 0) {
  return "\x1dv0"s + static_cast<char>(mode) + static_cast<char>(row_bytes & 0xFF) + static_cast<char>(row_bytes >> 8) +
         static_cast<char>(rows & 0xFF) + static_cast<char>(rows >> 8) + data;
}

// ESC * with the mode and column count, then the data.
std::string esc_star(std::uint8_t mode, std::uint32_t columns, const std::string& data) {
  return "\x1b*"s + static_cast<char>(mode) + static_cast<char>(columns & 0xFF) + static_cast<char>(columns >> 8) + data;
}

// Rows of '#' (printed) and '.' (paper).
std::vector<std::string> rows_of(const std::string& pixels, std::uint32_t width) {
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < pixels.size(); at += width) {
    std::string row;
    for (std::size_t x = 0; x < width; ++x) row += pixels[at + x] == 0 ? '#' : pixels[at + x] == '\xff' ? '.' : '?';
    rows.push_back(row);
  }
  return rows;
}

struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  std::string pixels;
  bool grey8 = false;
};

DecodedPng decode_png(const std::filesystem::path& path) {
  DecodedPng out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  out.grey8 = image.format == PNG_FORMAT_GRAY;
  image.format = PNG_FORMAT_GRAY;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) out.pixels.clear();
  return out;
}

class RasterPreview : public ::testing::Test {
 protected:
  testing::TempFolder folder{"raster-preview"};
  int written = 0;

  // The job's preview, written as PNG and read back; nullopt without a preview.
  std::optional<std::vector<std::string>> preview_rows(const std::string& job) {
    std::optional<PreviewPicture> picture = render_job_preview(job);
    if (!picture) return std::nullopt;
    const auto path = folder.path() / (std::to_string(written++) + ".png");
    Status status = write_preview_png(*picture, path);
    EXPECT_TRUE(status.ok()) << status.error().display();
    const DecodedPng png = decode_png(path);
    EXPECT_TRUE(png.grey8);
    EXPECT_EQ(png.width, picture->width);
    EXPECT_EQ(png.height, picture->height);
    EXPECT_EQ(png.pixels, picture->pixels);
    return rows_of(png.pixels, png.width);
  }
};

TEST_F(RasterPreview, DrawsRasterImagesRowByRowMostSignificantBitFirst) {
  const std::string image = gs_v0(2, 3, "\x80\x01\xff\x00\x0f\xf0"s);
  const std::vector<std::string> expected = {"#..............#", "########........", "....########...."};
  EXPECT_EQ(preview_rows(image), expected);
  EXPECT_EQ(preview_rows(gs_v0(2, 3, "\x80\x01\xff\x00\x0f\xf0"s, 1)), expected);  // double width is not drawn
  EXPECT_EQ(preview_rows("text before " + image + " and after"), expected);
  EXPECT_EQ(preview_rows(gs_v0(2, 3, "\x80\x01\xff\x00\x0f"s)), std::nullopt);  // one data byte short
}

TEST_F(RasterPreview, DrawsBitImagesColumnByColumnInEightOrTwentyFourDotBands) {
  struct Case {
    std::uint8_t mode;
    std::uint32_t columns;
    std::uint32_t height;
  };
  for (const Case c : {Case{33, 100, 24}, Case{32, 2, 24}, Case{0, 100, 8}, Case{1, 100, 8}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const std::uint32_t column_bytes = c.height / 8;
    // Every column: its top dot and its bottom dot.
    std::string data;
    for (std::uint32_t x = 0; x < c.columns; ++x)
      for (std::uint32_t b = 0; b < column_bytes; ++b)
        data += static_cast<char>((b == 0 ? 0x80 : 0) | (b + 1 == column_bytes ? 0x01 : 0));
    const auto rows = preview_rows(esc_star(c.mode, c.columns, data));
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), c.height);
    EXPECT_EQ(rows->front(), std::string(c.columns, '#'));
    EXPECT_EQ(rows->back(), std::string(c.columns, '#'));
    for (std::size_t y = 1; y + 1 < rows->size(); ++y) EXPECT_EQ((*rows)[y], std::string(c.columns, '.'));
    // One data byte short: not an image.
    EXPECT_EQ(preview_rows(esc_star(c.mode, c.columns, data.substr(1))), std::nullopt);
  }
}

TEST_F(RasterPreview, ComposesImagesTopToBottomAtTheLeftEdge) {
  // A logo of six 24-dot bands, 384 columns each, dots in the top and bottom rows of the whole.
  std::string logo;
  for (int band = 0; band < 6; ++band) {
    std::string data;
    for (int x = 0; x < 384; ++x) {
      data += band == 0 ? "\x80\x00\x00"s : "\x00\x00\x00"s;
      if (band == 5) data.back() = '\x01';
    }
    logo += esc_star(33, 384, data);
  }
  auto picture = render_job_preview(logo);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 384u);
  EXPECT_EQ(picture->height, 144u);

  // 576 dots wide, then 384: the narrower stays at the left with paper on its right.
  const auto rows = preview_rows(gs_v0(72, 1, std::string(72, '\xff')) + gs_v0(48, 1, std::string(48, '\xff')));
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<std::string>{std::string(576, '#'), std::string(384, '#') + std::string(192, '.')}));
}

TEST_F(RasterPreview, KeepsEightWhiteRowsAroundThePrintAndAllOfAWhiteCanvas) {
  std::string data(40, '\0');
  data[20] = data[21] = '\x01';
  const auto rows = preview_rows(gs_v0(1, 40, data));
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 18u);  // rows 12 to 29
  EXPECT_EQ((*rows)[7], "........");
  EXPECT_EQ((*rows)[8], ".......#");
  EXPECT_EQ((*rows)[9], ".......#");
  EXPECT_EQ((*rows)[17], "........");

  const auto white = preview_rows(gs_v0(1, 30, std::string(30, '\0')));
  ASSERT_TRUE(white.has_value());
  EXPECT_EQ(white->size(), 30u);

  std::string first_row(30, '\0');
  first_row[0] = '\x80';
  const auto top = preview_rows(gs_v0(1, 30, first_row));
  ASSERT_TRUE(top.has_value());
  ASSERT_EQ(top->size(), 9u);  // no margin above row 0
  EXPECT_EQ(top->front(), "#.......");
}

TEST_F(RasterPreview, HostileJobsGetAPreviewOrNoneInBoundedMemory) {
  // Sizes at their maxima: a raster header asking for 4 GiB, and the widest bit image.
  EXPECT_EQ(render_job_preview(gs_v0(0xFFFF, 0xFFFF, std::string(1000, '\xff'))), std::nullopt);
  auto widest = render_job_preview(esc_star(33, 0xFFFF, std::string(3 * 0xFFFF, '\x81')));
  ASSERT_TRUE(widest.has_value());
  EXPECT_EQ(widest->width, 0xFFFFu);
  EXPECT_EQ(widest->height, 24u);
  // A cut command is read byte by byte: the image after it is still found.
  EXPECT_EQ(render_job_preview("\x1dv0\x00\x05\x00\x05\x00\x01\x02"s + esc_star(0, 1, "\xff"))->height, 8u);
  // Zero sizes are not images.
  EXPECT_EQ(render_job_preview(gs_v0(0, 5, "abcde") + esc_star(0, 0, "")), std::nullopt);
  // Text and printer commands only.
  EXPECT_EQ(render_job_preview("\x1b@\x1b!\x08Table 4\nTotal 12.50\n\x1dV\x41\x00"s), std::nullopt);

  // A canvas over the cap: one image as wide as the widest, then enough rows to pass 64 Mi pixels.
  std::string crafted = esc_star(0, 0xFFFF, std::string(0xFFFF, '\x01'));
  for (int i = 0; i < 129; ++i) crafted += esc_star(0, 1, "\x01");
  EXPECT_EQ(render_job_preview(crafted), std::nullopt);

  std::mt19937 random(42);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  if (auto picture = render_job_preview(noise)) {
    EXPECT_LE(std::uint64_t{picture->width} * picture->height, kMaxPreviewPixels);
    EXPECT_EQ(picture->pixels.size(), std::size_t{picture->width} * picture->height);
  }
}

TEST_F(RasterPreview, WritesAVeryTallPictureAndNeverReplacesAFile) {
  // 1.5 million rows (23 raster commands of 1 byte per row would make it): taller than libpng
  // allows by default.
  PreviewPicture tall{std::string(8ull * 1'500'000, '\xff'), 8, 1'500'000};
  tall.pixels[0] = 0;
  const auto path = folder.path() / "tall.png";
  Status status = write_preview_png(tall, path);
  ASSERT_TRUE(status.ok()) << status.error().display();
  const std::string png = testing::read_file(path);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), "\x00\x00\x00\x08\x00\x16\xe3\x60"s);  // 8 x 1,500,000

  Status again = write_preview_png(tall, path);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(), "File exists (os error 17)");
  EXPECT_EQ(testing::read_file(path), png);
}

}  // namespace
}  // namespace monitor
