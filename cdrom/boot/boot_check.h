// The checks a disc passes before the session boots it, so that a disc the
// console could not start ends with a message naming the file and the
// reason instead of a guest that never starts: the image opens, carries an
// ISO9660 volume, names a boot executable in SYSTEM.CNF (or has PSX.EXE),
// and that executable reads to its last sector, has a sound header and a
// load range inside the RAM a program may use (0x80010000..0x80200000).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool disc_boot_check(const std::string& disc_path, std::string& error);

// The game ID a boot program's name carries ("SLUS_000.01;1" gives
// "SLUS-00001"): four letters and five digits, else empty.
std::string game_id_from_program(const std::string& program);

// "NTSC-U", "PAL", "NTSC-J" by the game ID's prefix, else empty; and the
// licence string the drive reports for that region ("SCEA" when unknown).
std::string disc_region_from_serial(const std::string& game_id);
const char* region_licence_string(const std::string& region);

// The boot executable of the disc (the file SYSTEM.CNF names, else PSX.EXE),
// whole; empty when there is none. `name` receives its name on the disc.
std::vector<uint8_t> read_disc_boot_exe(const std::string& disc_path, std::string* name);

// The program name of a SYSTEM.CNF BOOT line ("BOOT = cdrom:\DIR\NAME.EXE;1"
// gives "DIR\NAME.EXE;1"); empty when the text has none.
std::string boot_line_program(const std::string& cnf);
