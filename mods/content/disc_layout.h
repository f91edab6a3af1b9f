// The original-disc check: a build that names the discs it was made from
// (accepted image fingerprints and TOC fingerprints from game.toml) refuses
// any other image before mods are prepared or a session starts. The two
// lists are kept for the whole run; every caller passes them.
#pragma once

#include <string>
#include <vector>

std::vector<std::string>& accepted_disc_images();
std::vector<std::string>& accepted_disc_tocs();

// True when both lists are empty, or the disc's TOC fingerprint and image
// fingerprint are in the lists given; else false with the reason in *error.
bool verify_disc_layout(const std::string& path, const std::vector<std::string>& images, std::string* error,
                        const std::vector<std::string>& tocs);
