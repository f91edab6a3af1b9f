// kestrelix-flagsheet: the launcher's flag sheet from a folder of country
// flags named by their two-letter ISO 3166 codes ("fr.png", ...). The sheet
// is 26 rows by 26 columns of equal cells: row r holds the codes whose first
// letter is 'A' + r, column c those whose second is 'A' + c. A code with no
// picture leaves its cell fully transparent, which the launcher reads as "no
// flag". Each picture is scaled into its cell by averaging the source pixels
// each cell pixel covers.
//
//   kestrelix-flagsheet FOLDER OUT.png [CELL_WIDTH CELL_HEIGHT]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace fs = std::filesystem;

namespace {

bool parse_size(const char* text, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < 1 || v > 256) return false;
    *out = static_cast<int>(v);
    return true;
}

// Box filter: each cell pixel is the mean of the source pixels it covers.
void scale_into(const unsigned char* src, int sw, int sh, unsigned char* sheet, int sheet_w, int x0, int y0, int cw,
                int ch) {
    for (int y = 0; y < ch; ++y) {
        const int sy0 = static_cast<int>(static_cast<long long>(y) * sh / ch);
        const int sy1 = std::max(sy0 + 1, static_cast<int>(static_cast<long long>(y + 1) * sh / ch));
        for (int x = 0; x < cw; ++x) {
            const int sx0 = static_cast<int>(static_cast<long long>(x) * sw / cw);
            const int sx1 = std::max(sx0 + 1, static_cast<int>(static_cast<long long>(x + 1) * sw / cw));
            unsigned long long sum[4] = {0, 0, 0, 0};
            unsigned long long n = 0;
            for (int yy = sy0; yy < sy1 && yy < sh; ++yy)
                for (int xx = sx0; xx < sx1 && xx < sw; ++xx, ++n)
                    for (int c = 0; c < 4; ++c) sum[c] += src[(static_cast<size_t>(yy) * sw + xx) * 4 + c];
            unsigned char* out = sheet + (static_cast<size_t>(y0 + y) * sheet_w + x0 + x) * 4;
            for (int c = 0; c < 4; ++c) out[c] = n ? static_cast<unsigned char>((sum[c] + n / 2) / n) : 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int cw = 40, ch = 30;
    if (!(argc == 3 || (argc == 5 && parse_size(argv[3], &cw) && parse_size(argv[4], &ch)))) {
        std::fprintf(stderr, "usage: kestrelix-flagsheet FOLDER OUT.png [CELL_WIDTH CELL_HEIGHT] (cells 1..256)\n");
        return 2;
    }
    std::error_code ec;
    if (!fs::is_directory(argv[1], ec)) {
        std::fprintf(stderr, "kestrelix-flagsheet: %s is not a folder\n", argv[1]);
        return 1;
    }
    const int sheet_w = cw * 26, sheet_h = ch * 26;
    std::vector<unsigned char> sheet(static_cast<size_t>(sheet_w) * sheet_h * 4, 0);
    int placed = 0;
    for (int r = 0; r < 26; ++r)
        for (int c = 0; c < 26; ++c) {
            const char name[7] = {static_cast<char>('a' + r), static_cast<char>('a' + c), '.', 'p', 'n', 'g', 0};
            const fs::path file = fs::path(argv[1]) / name;
            if (!fs::is_regular_file(file, ec)) continue;
            int w = 0, h = 0, comp = 0;
            unsigned char* px = stbi_load(file.c_str(), &w, &h, &comp, 4);
            if (px == nullptr || w <= 0 || h <= 0) {
                std::fprintf(stderr, "kestrelix-flagsheet: skipping %s: %s\n", file.c_str(),
                             px == nullptr ? stbi_failure_reason() : "empty picture");
                stbi_image_free(px);
                continue;
            }
            scale_into(px, w, h, sheet.data(), sheet_w, c * cw, r * ch, cw, ch);
            stbi_image_free(px);
            ++placed;
        }
    if (placed == 0) {
        std::fprintf(stderr, "kestrelix-flagsheet: no two-letter flag pictures in %s\n", argv[1]);
        return 1;
    }
    // Written beside the target and renamed over it: a failed run keeps the
    // sheet that was there.
    const std::string tmp = std::string(argv[2]) + ".tmp";
    if (!stbi_write_png(tmp.c_str(), sheet_w, sheet_h, 4, sheet.data(), sheet_w * 4)) {
        std::fprintf(stderr, "kestrelix-flagsheet: cannot write %s\n", tmp.c_str());
        fs::remove(tmp, ec);
        return 1;
    }
    fs::rename(tmp, argv[2], ec);
    if (ec) {
        std::fprintf(stderr, "kestrelix-flagsheet: cannot replace %s: %s\n", argv[2], ec.message().c_str());
        fs::remove(tmp, ec);
        return 1;
    }
    std::printf("kestrelix-flagsheet: %d flags in a %dx%d sheet\n", placed, sheet_w, sheet_h);
    return 0;
}
