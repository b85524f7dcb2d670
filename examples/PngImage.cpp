/*
 * Keeps an RGB image as bytes, three per pixel in row-major order. SetPixel fills it from floats
 * clamped to 0..1, and Write saves it through libpng as an 8-bit, non-interlaced RGB PNG,
 * reporting any failure in the error string.
 */
#include "PngImage.h"

#include <png.h>
#include <stdio.h>

PngImage::PngImage(int width, int height)
    : width_(width), height_(height), rgb_(static_cast<size_t>(width) * height * 3, 0) {}

// Maps 0..1 to 0..255 with rounding: 0.5 gives 127.5 + 0.5 = 128. Anything at or below zero gives
// 0, and anything at or above one gives 255.
static uint8_t ToByte(float value) {
    if (!(value > 0.0f)) return 0;  // NaN too
    if (value >= 1.0f) return 255;
    return static_cast<uint8_t>(value * 255.0f + 0.5f);
}

void PngImage::SetPixel(int x, int y, float red, float green, float blue) {
    // x must lie in [0, width) and y in [0, height). For example, pixel (2, 1) in a 4-wide image
    // starts at byte (1*4 + 2)*3 = 18.
    uint8_t* p = &rgb_[(static_cast<size_t>(y) * width_ + x) * 3];
    p[0] = ToByte(red);
    p[1] = ToByte(green);
    p[2] = ToByte(blue);
}

bool PngImage::Write(const std::string& path, std::string& error) const {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot open " + path + " for writing";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        error = "out of memory while writing " + path;
        return false;
    }
    // libpng reports errors by longjmp; nothing here owns memory that would leak.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        error = "libpng failed to write " + path;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width_, height_, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height_; ++y) {
        // Row y starts y*width*3 bytes in, the same layout SetPixel writes.
        png_write_row(png, &rgb_[static_cast<size_t>(y) * width_ * 3]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // fclose flushes buffered bytes, so a failure here can leave the file incomplete.
    if (fclose(file) != 0) {
        error = "cannot finish writing " + path;
        return false;
    }
    return true;
}
