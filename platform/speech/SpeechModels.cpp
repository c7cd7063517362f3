#include "platform/speech/SpeechModels.h"

#include <sys/stat.h>

namespace korvanto::speech {

namespace {

bool regularFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::filesystem::path under(const std::filesystem::path& root, const std::filesystem::path& absolute) {
    return root / absolute.relative_path();
}

}  // namespace

const std::vector<SpeechModel>& SpeechModels::known() {
    static const std::vector<SpeechModel> models = {
        {"en-US", "pocketsphinx-en-us", "24 MB", "/usr/share/pocketsphinx/model/en-us"},
    };
    return models;
}

bool SpeechModels::installed(const SpeechModel& model, const std::filesystem::path& root) {
    const auto folder = under(root, model.folder);
    for (const char* file : {"en-us/mdef", "en-us/means", "en-us/variances", "en-us/feat.params", "en-us.lm.bin",
                             "cmudict-en-us.dict"})
        if (!regularFile(folder / file)) return false;
    return true;
}

}  // namespace korvanto::speech
