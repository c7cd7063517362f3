#pragma once
// The texts of a multi-file take's start and of the separate camera file, and the free name of a take's
// folder. Pure; the main thread (the texts read the shared localizer when shown).

#include <filesystem>
#include <string>
#include <vector>

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto::TakeTexts {

// The first of "base", "base 2", "base 3", … that nothing directly in `saveFolder` bears. Nothing is
// created.
std::string freeFolderName(const std::filesystem::path& saveFolder, const std::string& base);

// "Ootan, kuni fail 2, 3 on salvestamiseks valmis (arvuti on aeglane)…" in Estonian
std::string waitingText(const std::vector<std::string>& labels);
// A file released before it was ready after `timeoutSeconds` (whole seconds).
std::string lateFileText(const std::string& label, double timeoutSeconds);
// A file whose recording did not start; the others go on.
std::string startFailedText(const std::string& label, const std::string& error);

// The camera file's microphone could not be opened / delivers nothing.
std::string cameraMicNotOpenedText();
std::string cameraMicSilentText();
// The name suffix of the camera file: "(kaamera)".
std::string cameraSuffix();

}  // namespace korvanto::TakeTexts
