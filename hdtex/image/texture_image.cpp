// Replacement image probe and decode: PNG and JPEG through stb_image, still
// WebP through libwebp.
#include "hdtex/image/texture_image.h"

#include <climits>
#include <cstring>
#include <new>

#include <stb/stb_image.h>
#include <webp/decode.h>

namespace {

// Both entry points run texture_image_validate first, so format, encoded size, dimensions and
// budget are settled from the header before room is made for pixels. The probe stops there, while
// the decoder uses the checked width and height to size its output and then hands the data to
// libwebp or stb_image. Failures return false with a text in the optional error string, and
// neither entry point leaves half-filled results behind.
constexpr uint64_t kMaxPixels = 16777216;

bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool texture_image_validate(const uint8_t* data, size_t size, uint64_t budget,
                            TextureImageInfo* info, std::string* error) {
  if (data == nullptr || size == 0) return fail(error, "texture image is empty");
  // The limit also keeps size within int, which the casts for stb_image below depend on.
  if (size > kTextureImageMaxBytes) return fail(error, "texture image exceeds 64 MiB encoded limit");
  static const uint8_t png_sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  int32_t w = 0, h = 0;
  if (size >= 8 && std::memcmp(data, png_sig, 8) == 0) {
    info->format = kTextureImagePng;
    int comp = 0;
    if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp))
      return fail(error, "malformed PNG texture image header");
  } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    info->format = kTextureImageJpeg;
    int comp = 0;
    if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp))
      return fail(error, "malformed JPEG texture image header");
  } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 &&
             std::memcmp(data + 8, "WEBP", 4) == 0) {
    info->format = kTextureImageWebp;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
      return fail(error, "malformed WebP texture image header");
    if (features.has_animation) return fail(error, "animated WebP texture images are unsupported");
    w = features.width;
    h = features.height;
  } else {
    return fail(error, "texture image must be PNG, JPEG, or WebP");
  }
  // Dimensions are tested while still signed, so zero or negative values from a header are refused
  // before the casts to unsigned.
  if (w < 1 || w > 8192 || h < 1 || h > 8192)
    return fail(error, "texture image dimensions exceed 8192 pixels per side");
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // The side limit alone is not enough: 8192x2048 is exactly 16777216 pixels and passes, but
  // 8192x8192 is four times too many. A smaller budget from the caller tightens this further at 4
  // bytes per pixel.
  if (pixels > kMaxPixels || pixels * 4 > budget)
    return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
  info->width = static_cast<uint32_t>(w);
  info->height = static_cast<uint32_t>(h);
  return true;
}

bool texture_image_probe(const uint8_t* data, size_t size, uint64_t budget, TextureImageInfo* info,
                         std::string* error) {
  *info = TextureImageInfo{};
  if (error) error->clear();
  // Validation stores the format before its later checks, so it works on a local copy and the
  // caller sees defaults on failure.
  TextureImageInfo found;
  if (!texture_image_validate(data, size, budget, &found, error)) return false;
  *info = found;
  return true;
}

bool texture_image_decode_rgba(const uint8_t* data, size_t size, uint64_t budget,
                               TextureImageRgba* image, std::string* error) {
  image->width = 0;
  image->height = 0;
  // Swapping with an empty vector gives the old memory back before decoding, whereas clear() would
  // keep the capacity.
  std::vector<uint8_t>().swap(image->pixels);
  if (error) error->clear();
  TextureImageInfo info;
  if (!texture_image_validate(data, size, budget, &info, error)) return false;
  const size_t bytes = static_cast<size_t>(info.width) * info.height * 4;
  try {
    std::vector<uint8_t> pixels;
    if (info.format == kTextureImageWebp) {
      pixels.assign(bytes, 0);
      // The stride is width x 4 with no padding, so the buffer of exactly `bytes` holds all rows.
      if (WebPDecodeRGBAInto(data, size, pixels.data(), bytes, static_cast<int>(info.width) * 4) ==
          nullptr)
        return fail(error, "malformed WebP texture image payload");
    } else {
      int w = 0, h = 0, comp = 0;
      // The final 4 asks for RGBA whatever channel count the file has; comp only reports the
      // original count.
      stbi_uc* decoded = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4);
      if (decoded == nullptr) return fail(error, "malformed PNG/JPEG texture image payload");
      // `bytes` comes from the header check, so a different decoded size would make the copy below
      // read the wrong amount.
      if (static_cast<uint32_t>(w) != info.width || static_cast<uint32_t>(h) != info.height) {
        stbi_image_free(decoded);
        return fail(error, "texture dimensions changed during decode");
      }
      // The stb_image buffer has no owner that frees it, so it is released here if the copy
      // throws, and the outer handler then turns bad_alloc into an error.
      try {
        pixels.assign(decoded, decoded + bytes);
      } catch (...) {
        stbi_image_free(decoded);
        throw;
      }
      stbi_image_free(decoded);
    }
    // The image is filled only after decoding has succeeded, so an earlier failure leaves it
    // empty.
    image->width = info.width;
    image->height = info.height;
    image->pixels = std::move(pixels);
    return true;
  } catch (const std::bad_alloc&) {
    return fail(error, "texture image allocation failed");
  }
}
