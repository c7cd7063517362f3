#pragma once
// The repair's command-line modes of the `lumbrevix` program, handled before anything else starts:
//   --repair FILE [--reference R]… [--mix] [--verbose]
//                                       rescues FILE into "FILE (päästetud).mp4" beside it (the mark in
//                                       the user's language); with --verbose the rescue's notes for
//                                       developers ("note: …") follow the user's line
//   --verify FILE                       reads a movie back and prints the verification as JSON (what did
//                                       not read back in the user's language)
//   --probe-reference FILE              prints what a reference recording teaches, and its layout line
//   --scan DAMAGED --reference REF      prints the frames and audio packets found in DAMAGED's payload
//   --mixdown IN OUT                    mixes IN's audio tracks into one AAC track, video copied
// Arguments are paths only; nothing goes through a shell.

// A path that is missing, a folder, a dangling link or unreadable is refused with its own sentence before
// anything reads it; every failure exits with a non-zero status (--verify too when the check fails).
// FFmpeg's own log is silenced: the modes say in their own words what went wrong.

#include <functional>
#include <optional>
#include <string>

#include "core/repair/ForeignRepair.h"
#include "core/repair/ReadBack.h"

namespace korvanto::ForeignRepair {

// The user sentences the modes print and the mark of a rescued copy's name. Unset members print the
// product's own texts (`Failure::description`, `Outcome::summary`, "mix-down failed: " and
// `MixDownFailure::description`, `ReadBackError::description`) and mark the copy "(päästetud)"; the
// application passes those of the user's language.
struct CommandTexts {
    std::function<std::string(const Failure&)> failure;
    std::function<std::string(const Outcome&)> summary;
    std::function<std::string(const MixDownFailure&)> mixDownFailure;
    std::string rescuedSuffix;
    std::function<std::string(const ReadBackError&)> readBackError;
};

// Whether argv names one of the modes above, so a caller can prepare its texts before running it.
bool isCommandLine(int argc, const char* const* argv);

// The exit status when argv names one of the modes above (after running it); nullopt otherwise.
std::optional<int> runCommandLine(int argc, const char* const* argv, const CommandTexts& texts = {});

}  // namespace korvanto::ForeignRepair
