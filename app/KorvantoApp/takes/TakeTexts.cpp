#include "app/KorvantoApp/takes/TakeTexts.h"

#include <cmath>

namespace korvanto::TakeTexts {

std::string freeFolderName(const std::filesystem::path& saveFolder, const std::string& base) {
    auto taken = [&](const std::string& name) {
        std::error_code ec;
        return std::filesystem::symlink_status(saveFolder / name, ec).type() != std::filesystem::file_type::not_found;
    };
    if (!taken(base)) return base;
    for (int n = 2;; ++n) {
        const std::string name = base + " " + std::to_string(n);
        if (!taken(name)) return name;
    }
}

std::string waitingText(const std::vector<std::string>& labels) {
    std::string joined;
    for (const auto& l : labels) joined += (joined.empty() ? "" : ", ") + l;
    return Lf("Ootan, kuni fail %@ on salvestamiseks valmis (Mac on aeglane)…", joined);
}

std::string lateFileText(const std::string& label, double timeoutSeconds) {
    return Lf("Faili %1$@ salvestamine ei käivitunud %2$@ sekundi jooksul: faili alguses on seisev pilt, kuni "
              "salvestamine käivitub.",
              label, std::int64_t(std::floor(timeoutSeconds)));
}

std::string startFailedText(const std::string& label, const std::string& error) {
    return Lf("Faili %1$@ salvestamine ei alanud (%2$@). Teised failid salvestuvad.", label, error);
}

std::string cameraMicNotOpenedText() {
    return L("Kaamerafaili jaoks ei õnnestunud mikrofoni avada: kaamerafail jääb helita, hääl on failis 1.");
}

std::string cameraMicSilentText() {
    return L("Kaamerafaili jaoks valitud mikrofonist ei tule heli: kaamerafail jääb helita, hääl on failis 1.");
}

std::string cameraSuffix() { return L("(kaamera)"); }

}  // namespace korvanto::TakeTexts
