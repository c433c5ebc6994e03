/*
 * Checks the parts of capture that need no running browser: ids, the download staging folder,
 * image coding and scaling, PDF paper sizes, URL parsing and the image size limit. Most tests feed
 * a small table of inputs through one function, with values on both sides of each boundary. The
 * staging test works on real files inside a temporary folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/page/download_files.h"
#include "engine/page/encoding.h"
#include "engine/page/image_codec.h"
#include "engine/page/image_data.h"
#include "engine/page/pdf_streams.h"
#include "engine/page/url_parts.h"
#include "platform/base/testing/test_folder.h"

namespace nc {
namespace {

TEST(CaptureEncoding, UuidsAreFreshAndChecked) {
  std::string uuid = NewUuid();
  EXPECT_TRUE(IsUuid(uuid));
  EXPECT_NE(uuid, NewUuid());
  // The last value has the right shape but 13 digits in its final group instead of 12.
  for (const char* bad : {"abc", "", "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz",
                          "123e4567-e89b-12d3-a456-4266141740000"}) {
    EXPECT_FALSE(IsUuid(bad)) << bad;
  }
}

TEST(CaptureDownloads, StagingIsAFreshPrivateFolderOrNothing) {
  base::testing::TestFolder root;
  // A file nested in a subfolder shows that leftovers are removed recursively.
  std::filesystem::create_directories(root / "nuv-downloads/left");
  std::ofstream(root / "nuv-downloads/left/over") << "from an earlier run";

  std::string staging = MakeDownloadStaging(root.path());
  ASSERT_EQ(staging, root / "nuv-downloads");
  EXPECT_TRUE(std::filesystem::is_empty(staging));
  struct stat made {};
  ASSERT_EQ(stat(staging.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0700u);

  // A staging folder that cannot be made is reported, not handed to Chromium.
  std::ofstream(root / "file") << "not a folder";
  // The parent folder does not exist here, and on the next line it is a regular file; both must
  // give an empty path.
  EXPECT_EQ(MakeDownloadStaging(root / "missing"), "");
  EXPECT_EQ(MakeDownloadStaging(root / "file"), "");
}

TEST(CaptureCodec, PNGRoundTripKeepsPremultipliedPixels) {
  // Opaque red, then half-transparent blue (premultiplied: 0x80 of 0xff).
  Bitmap bitmap{
      .width = 2, .height = 1, .pixels = std::string("\x00\x00\xff\xff\x80\x00\x00\x80", 8)};
  // Pixels are stored as blue, green, red, alpha. PNG holds colours that are not premultiplied, so
  // the second pixel's blue goes from 0x80 to 0xff in the file and must come back as 0x80.
  std::optional<Bitmap> back = DecodePNG(EncodePNG(bitmap));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 2);
  EXPECT_EQ(back->height, 1);
  EXPECT_EQ(back->pixels, bitmap.pixels);
  EXPECT_FALSE(DecodePNG("not a png"));
  EXPECT_EQ(EncodeJPEG(Bitmap{}, 75), "");
  // A JPEG stream begins with the bytes ff d8.
  EXPECT_EQ(EncodeJPEG(bitmap, 75).substr(0, 2), "\xff\xd8");
}

TEST(CaptureCodec, DownscaleAveragesAndNeverGrows) {
  Bitmap bitmap{.width = 2,
                .height = 2,
                .pixels = std::string(
                    "\x00\x00\x00\xff\xff\xff\xff\xff\x00\x00\x00\xff\xff\xff\xff\xff", 16)};
  Bitmap one = Downscale(bitmap, 1, 1);
  ASSERT_EQ(one.pixels.size(), 4u);
  // Each row is one black and one white pixel, so the average is (0 + 255 + 0 + 255) / 4 = 127.5,
  // expected to round up to 128. Alpha is 255 in all four and stays so.
  EXPECT_EQ(static_cast<unsigned char>(one.pixels[0]), 128);
  EXPECT_EQ(static_cast<unsigned char>(one.pixels[3]), 255);
  // A target larger than the source must return the same size and the same bytes.
  Bitmap same = Downscale(bitmap, 64, 64);
  EXPECT_EQ(same.width, 2);
  EXPECT_EQ(same.pixels, bitmap.pixels);
}

TEST(CapturePDF, PaperSizesOutsideOneToFiftyInchesFallBack) {
  // Both ends are inclusive: 1 and 50 are kept, while 0.5 and 51 give the 8.5 fallback. So does
  // "9", because a string is not taken as a number.
  struct Case {
    Json params;
    double want;
  } cases[] = {
      {Json::object(), 8.5},          {{{"paperWidth", 0.5}}, 8.5}, {{{"paperWidth", 51}}, 8.5},
      {{{"paperWidth", "9"}}, 8.5},   {{{"paperWidth", 1}}, 1},     {{{"paperWidth", 50}}, 50},
      {{{"paperWidth", 12.5}}, 12.5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PaperInches(c.params, "paperWidth", 8.5), c.want) << c.params;
}

TEST(CaptureUrl, PartsThatDecideWhatIsFetchedOrOpened) {
  std::optional<UrlParts> file = ParseUrl("file:///tmp/a%20b.pdf");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->scheme, "file");
  // The path comes back percent-decoded, so %20 is a space.
  EXPECT_EQ(file->path, "/tmp/a b.pdf");
  std::optional<UrlParts> user = ParseUrl("HTTPS://me@example.org/x.pdf");
  ASSERT_TRUE(user);
  // The scheme is lowercased, which lets callers compare it directly.
  EXPECT_EQ(user->scheme, "https");
  EXPECT_TRUE(user->credentials);
  EXPECT_FALSE(ParseUrl("not a url"));
}

TEST(CaptureUrl, OnlyWebUrlsMayBeFetchedForTheOwner) {
  // Besides http and https, data and blob URLs count as web URLs, and the case of the scheme does
  // not matter. A space in the host makes the whole URL invalid.
  struct Case {
    const char* url;
    bool web;
  } cases[] = {{"https://example.org/a.png", true},
               {"HTTP://127.0.0.1:8/x", true},
               {"data:image/png;base64,AA==", true},
               {"BLOB:https://a/1", true},
               {"ftp://example.org/a.png", false},
               {"file:///tmp/a.png", false},
               {"http://exa mple.org/", false},
               {"no scheme", false},
               {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsWebUrl(c.url), c.web) << c.url;
}

TEST(CaptureImageData, MaxPixelsBecomesTheLongestSideAskedOfTheImage) {
  // The limit is half the input, rounded down and kept between 1 and 8192: 5000 gives 2500, 3.5
  // gives 1, 1 is raised from 0.5 to 1, and 1e9 is cut to 8192. Zero, negative numbers, NaN, null
  // and strings give 0.
  struct Case {
    Json maxPixels;
    int limit;
  } cases[] = {{Json(), 0}, {"600", 0}, {0, 0},       {-1, 0},       {1, 1},      {3, 1},
               {3.5, 1},    {4, 2},     {5000, 2500}, {16384, 8192}, {1e9, 8192}, {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(ImageSizeLimit(c.maxPixels), c.limit) << c.maxPixels;
}

}  // namespace
}  // namespace nc
