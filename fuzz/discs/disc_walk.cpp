/*
 * Opens one disc image and puts it through a fixed sequence of sector, track and directory reads
 * whose results are dropped. A failed load ends the walk early; after a good one, read_at makes
 * three kinds of read at each chosen sector, and the directory and file lookups then use the same
 * open DiscImage. Loop caps keep the number of sector reads small whatever size the image claims.
 */
#include "fuzz/discs/disc_walk.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cdrom/image/reader/disc_image.h"
#include "cdrom/image/access/iso9660.h"

namespace {

void read_at(DiscImage* img, uint32_t lba) {
    uint8_t buf[kDiscRawBytes];
    int32_t built = 0;
    disc_image_read_raw_sector(img, lba, buf);
    disc_image_read_data_sector(img, lba, buf);
    disc_image_build_subq(img, lba, buf, &built);
}

}  // namespace

void walk_disc(const std::string& path) {
    DiscImage img;
    disc_image_init(&img);
    if (!disc_image_load(&img, path)) {
        // The image is destroyed on this path too, so each disc_image_init is paired.
        disc_image_destroy(&img);
        return;
    }
    // A bounded number of reads: the volume descriptors, each track's start
    // and the last sectors (plus two past the end, which must fail cleanly).
    const uint32_t total = disc_image_total_sectors(&img);
    // Sectors 0 to 23 take in the ISO9660 volume descriptors, which start at sector 16.
    for (uint32_t lba = 0; lba < std::min<uint32_t>(total, 24); ++lba) read_at(&img, lba);
    for (int32_t t = 1; t <= std::min(disc_image_track_count(&img), 8); ++t) {
        const int32_t first = disc_image_track_first_lba(&img, t);
        const int32_t index1 = disc_image_track_index1_lba(&img, t);
        disc_image_track_type(&img, t);
        // A negative LBA is skipped, since the cast would turn -1 into 4294967295.
        if (first >= 0) read_at(&img, uint32_t(first));
        if (index1 >= 0) read_at(&img, uint32_t(index1));
    }
    // The test against total stops the subtraction wrapping: with total 2 this reads sectors 1 and
    // 0 only.
    for (uint32_t back = 1; back <= 3 && back <= total; ++back) read_at(&img, total - back);
    read_at(&img, total);
    read_at(&img, total + 1);
    disc_image_extent_at(&img, total / 2);

    // The boot code's path: the root folder, SYSTEM.CNF, the files it names.
    for (const DiscDirEntry& e : disc_list_dir(&img, img.root_dir_lba, img.root_dir_size)) (void)e;
    disc_list_top_dir(&img, "DATA");
    DiscDirEntry entry;
    disc_find_entry(&img, "SYSTEM.CNF;1", &entry);
    disc_find_entry(&img, "DATA/MOVIE/INTRO.STR", &entry);
    std::vector<uint8_t> file(64 * 1024);
    disc_read_file(&img, "SYSTEM.CNF", file.data(), file.size());
    disc_read_file(&img, "MAIN.EXE;1", file.data(), file.size());
    disc_file_size(&img, "DATA/FILE.BIN");
    uint32_t lba = 0, size = 0;
    bool is_dir = false;
    iso9660_lookup_path(&img, "\\DATA\\FILE.BIN;1", &lba, &size, &is_dir);
    iso9660_lookup_path(&img, "DATA/MOVIE", &lba, &size, &is_dir);
    disc_image_destroy(&img);
}
