/*
 * Decodes a PNG file into straight RGBA through libpng. ReadPng opens the file, checks its
 * signature and creates the libpng structs, then Decode sets up the conversions and reads the
 * rows; both work on one ReadState, which libpng also hands to OnError. Errors come back by a jump
 * to the setjmp in Decode, so reading calls belong after that point. The caller's image is written
 * only once the whole picture has decoded.
 */
#include "tools/PngImage.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/Printable.h"

namespace qz::cli {

namespace {

struct ReadState {
    std::string error; // libpng's message
    RgbaImage image;
    // Pointers into image.pixels, which must not be resized once they are set.
    std::vector<png_bytep> rows;
    // Set when a side passes kMaxPngSide; `image` then holds the sides but no pixels.
    bool tooLarge = false;
};

void OnError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    state->error = message ? message : "unknown error";
    // libpng does not allow an error handler to return. The jump makes Decode return false.
    png_longjmp(png, 1);
}

// Warnings (a bad ancillary chunk, say) do not stop the picture, and the
// run's messages stay one line.
void OnWarning(png_structp, png_const_charp) {}

// Every local here is set before setjmp or lives in `state`, so nothing is
// indeterminate after a jump back.
bool Decode(png_structp png, png_infop info, FILE* file, ReadState* state) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // ReadPng has already consumed the 8 signature bytes from the file.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // Checked before the pixels are allocated, which bounds them at 8192 x 8192 x 4 = 268435456
    // bytes.
    if (width > kMaxPngSide || height > kMaxPngSide) {
        state->image.width = static_cast<int>(width);
        state->image.height = static_cast<int>(height);
        state->tooLarge = true;
        return false;
    }
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (transparentColour) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_scale_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Pictures with neither an alpha channel nor tRNS get an opaque fourth byte; the others
    // already have one.
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !transparentColour) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers below step by width x 4 bytes, so a longer row would overwrite its
    // neighbour. png_error jumps back to the setjmp above.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) png_error(png, "unexpected row layout");

    state->image.width = static_cast<int>(width);
    state->image.height = static_cast<int>(height);
    state->image.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    state->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) state->rows[y] = state->image.pixels.data() + static_cast<size_t>(y) * width * 4;
    png_read_image(png, state->rows.data());
    return true;
}

} // namespace

std::string ReadPng(const std::string& path, RgbaImage* out) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return "cannot open overlay '" + Printable(path) + "': " + std::strerror(errno);
    png_byte signature[8] = {};
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return "overlay '" + Printable(path) + "' is not a PNG file";

    ReadState state;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
    if (!png) return "overlay '" + Printable(path) + "': libpng could not start";
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return "overlay '" + Printable(path) + "': libpng could not start";
    }
    const bool ok = Decode(png, info, file.get(), &state);
    png_destroy_read_struct(&png, &info, nullptr);
    // Tested before `ok`: Decode returns false here too, but with no libpng message to show.
    if (state.tooLarge)
        return "overlay '" + Printable(path) + "' is " + std::to_string(state.image.width) + "x" +
               std::to_string(state.image.height) + " pixels: at most " + std::to_string(kMaxPngSide) +
               " on each side";
    if (!ok) return "overlay '" + Printable(path) + "' is unreadable: " + Printable(state.error);
    *out = std::move(state.image);
    return {};
}

} // namespace qz::cli
