#pragma once
// The repair's command-line modes of the `lumbrevix` program, handled before anything else starts:
//   --repair FILE [--reference R]… [--mix]  rescues FILE into "FILE (päästetud).mp4" beside it
//   --verify FILE                       reads a movie back and prints the verification as JSON
//   --probe-reference FILE              prints what a reference recording teaches, and its layout line
//   --scan DAMAGED --reference REF      prints the frames and audio packets found in DAMAGED's payload
//   --mixdown IN OUT                    mixes IN's audio tracks into one AAC track, video copied
// Arguments are paths only; nothing goes through a shell.

#include <optional>

namespace korvanto::ForeignRepair {

// The exit status when argv names one of the modes above (after running it); nullopt otherwise.
std::optional<int> runCommandLine(int argc, const char* const* argv);

}  // namespace korvanto::ForeignRepair
