// An RGB image written as a PNG file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class PngImage {
public:
    PngImage(int width, int height);

    // Channels in [0, 1]; anything outside is clamped.
    void SetPixel(int x, int y, float red, float green, float blue);
    bool Write(const std::string& path, std::string& error) const;

private:
    int width_;
    int height_;
    std::vector<uint8_t> rgb_;
};
