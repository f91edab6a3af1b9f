// Environment variables set for one test and put back after it.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace kxtest {

// Saves a variable's state before each change, and the destructor puts the saved states back.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        keep(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        keep(name);
        ::unsetenv(name);
    }
    ~ScopedEnv() {
        // Newest first: with A unset, setting 1 and then 2 saves "unset" and "1", and the oldest
        // entry, applied last, unsets A again.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) ::setenv(it->name.c_str(), it->value.c_str(), 1);
            else ::unsetenv(it->name.c_str());
        }
    }

private:
    void keep(const char* name) {
        const char* v = std::getenv(name);
        saved_.push_back({name, v != nullptr, v != nullptr ? v : ""});
    }
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

}  // namespace kxtest
