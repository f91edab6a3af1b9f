// The launcher's netplay files: moderation.ini (the ignore / block list the
// player may edit by hand) and "saves/netplay/network settings". The same
// input is read as both; the list is then walked and its blocked ids joined.
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/network_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kxfuzz::write_input("moderation.ini", data, size);
    load_moderation_list(kxfuzz::scratch_dir().c_str());
    for (int i = 0; i < moderation_count(); i++) {
        char id[40], label[64];
        int state = 0;
        moderation_entry(i, id, sizeof id, label, sizeof label, &state);
        if (std::strlen(id) == 0 || std::strlen(id) > 39 || state < 1 || state > 2) __builtin_trap();
    }
    char joined[128];
    const int total = blocked_ids_text(joined, sizeof joined);
    if (total < static_cast<int>(std::strlen(joined))) __builtin_trap();
    NetworkSettingsValues values;
    read_network_settings(path.c_str(), &values);
    if (values.lobby_url.size() > 255 || values.preferred_ip.size() > 63 || values.preferred_port.size() > 15)
        __builtin_trap();
    return 0;
}
