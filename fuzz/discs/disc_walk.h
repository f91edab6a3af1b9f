// What the drive and the file services do with a disc once it is open,
// done to every image a disc target manages to load.
#pragma once

#include <string>

// Loads the image at path and, when it opens, reads sectors (raw, user data
// and subchannel Q) from its start, around its track starts and at its end,
// and walks its ISO9660 tree the way the boot code does.
void walk_disc(const std::string& path);
