/*
 * Table and single-value checks of the three parsers in sniff.hpp. Inputs are built by hand as raw
 * bytes, so most of the care goes into string literals: where a NUL belongs to the input, the `s`
 * suffix keeps the full length, which a plain literal would cut at the first NUL.
 */
#include "execute/sniff.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::string_literals;

TEST(Sniff, follows_the_unknown_type_rules) {
  struct Case {
    std::string bytes;
    std::string type;
  };
  // "<HTML>" and "<htmlx>" differ in what follows the tag name: only a finished tag counts as
  // HTML. "bin\x00\x01" needs its `s`, or it would arrive as the plain text "bin".
  const Case cases[] = {
      {"  <!doctype html><p>", "text/html; charset=utf-8"},
      {"<HTML>", "text/html; charset=utf-8"},
      {"<htmlx>", "text/plain; charset=utf-8"},
      {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x1f\x8b\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {"\xef\xbb\xbfhello", "text/plain; charset=utf-8"},
      {"{\"json\": true}", "text/plain; charset=utf-8"},
      {"bin\x00\x01"s, "application/octet-stream"},
      {"", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(sniffContentType(c.bytes), c.type) << c.bytes;
}

TEST(MediaType, parses_parameters_quoted_extended_and_continued) {
  auto media = parseMediaType("Text/HTML; Charset=\"utf-8\"");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->type, "text/html");
  EXPECT_EQ(media->params["charset"], "utf-8");
  // Piece 0 is quoted and taken literally, piece 1 ends in `*` and is percent-decoded; joined in
  // order they give one "filename".
  media = parseMediaType("attachment; filename*0=\"long \"; filename*1*=%C3%A9.txt");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->params["filename"], "long \u00e9.txt");
  EXPECT_EQ(parseMediaType("inline; filename=\"a\\\"b\"")->params["filename"], "a\"b");
  // In turn: nothing at all, an empty subtype, a parameter without a value, an unclosed quote and
  // a repeated name.
  for (const char* bad : {"", "text/", "a; b", "a; b=\"open", "a; x=1; x=2"}) {
    EXPECT_FALSE(parseMediaType(bad)) << bad;
  }
}

TEST(ImageSize, reads_png_gif_and_jpeg_headers) {
  // PNG sizes are big-endian, width first: 0x012c is 300 and 0xc8 is 200.
  std::string png = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x01\x2c\x00\x00\x00\xc8"s;
  EXPECT_EQ(imageSize("image/png", png)->width, 300);
  EXPECT_EQ(imageSize("image/png", png)->height, 200);
  // GIF sizes are little-endian 16-bit values: bytes 40 01 are 0x0140, 320.
  std::string gif = "GIF89a\x40\x01\xf0\x00"s;
  EXPECT_EQ(imageSize("image/gif", gif)->width, 320);
  EXPECT_EQ(imageSize("image/gif", gif)->height, 240);
  // SOI, an APP0 segment, then a baseline frame of 640 x 480.
  std::string jpeg = "\xff\xd8\xff\xe0\x00\x04\x00\x00\xff\xc0\x00\x11\x08\x01\xe0\x02\x80"s;
  EXPECT_EQ(imageSize("image/jpeg", jpeg)->width, 640);
  EXPECT_EQ(imageSize("image/jpeg", jpeg)->height, 480);
  EXPECT_FALSE(imageSize("image/png", "\x89PNG"));
  // A scan marker (ff da) before any frame header leaves no size to report.
  EXPECT_FALSE(imageSize("image/jpeg", "\xff\xd8\xff\xda"s));
}

}  // namespace
}  // namespace vantrel
