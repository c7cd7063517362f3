#pragma once
// A running application whose sound the user can choose to record.

#include <cstdint>
#include <string>

namespace korvanto {

struct AudioApp {
    std::string bundleID;  // the application's identity (the sound layer's application id)
    std::string name;      // unique within one list
    std::int32_t pid = 0;

    bool operator==(const AudioApp&) const = default;
};

}  // namespace korvanto
