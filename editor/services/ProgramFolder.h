#pragma once
// The user's program files: ".orvp" files below "programs" in the data folder.
//
// Program names and file names come from the page, and file contents from wherever the user
// found them: a name is checked before it becomes a path, so none reaches outside the programs
// folder (no "..", no absolute path, no backslash), and every write goes to a temporary file
// that then takes the target's place, so a failed write leaves the old file whole.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <juce_core/juce_core.h>

namespace Orvale {

/** The prefix of user program names. */
inline constexpr std::string_view userProgramPrefix = "User/";
/** The extension of program files. */
inline constexpr std::string_view programFileExtension = ".orvp";
/** Program files are a few hundred bytes; anything beyond this is not a program. */
inline constexpr std::size_t maxProgramFileBytes = 1 << 20;

/** "programs" in the data folder; only the path, nothing is created. Empty without a data folder. */
std::filesystem::path GetProgramsFolder();

/**
    The file at relativePath below the programs folder, or nothing when the path could leave it:
    parts joined by "/", each non-empty, not "." or "..", without backslash or control characters,
    and no existing part of the path a link leading elsewhere.
*/
std::optional<std::filesystem::path> programsFolderChild(std::string_view relativePath);

/** The file of a program name: without a leading "User/", with ".orvp" appended ("User/Live/Vocals"
    and "Live/Vocals" both name Live/Vocals.orvp). Nothing for a name that could leave the folder. */
std::optional<std::filesystem::path> programFileForName(std::string_view name);

/** The programs folder's child name + ".orvp"; an invalid juce::File for a name that could leave
    the folder. Callers remove the "User/" prefix first. */
juce::File GetProgramFile(const juce::String& name);

/** The user program names ("User/" + path below the folder without the extension), every
    ".orvp" file at any depth, sorted byte-wise (a stable sort). Empty without the folder. */
std::vector<std::string> listUserPrograms();

/** True when path exists and is a regular file (not a link, not a folder). */
bool isRegularProgramFile(const std::filesystem::path& path);

/** The whole file as text, or nothing when it cannot be read or is larger than the limit. */
std::optional<std::string> readProgramFile(const std::filesystem::path& file);

/**
    Replaces the whole file with bytes, or leaves it as it was: the bytes go to a temporary file
    in the same folder that then takes the target's place. createFolders creates the missing
    folders above the file first. False on any failure; the temporary file never stays.
*/
bool replaceFileContent(const std::filesystem::path& file, std::string_view bytes, bool createFolders);

/** Copies source over target in the same whole-or-nothing way; target's folder must exist. */
bool replaceFileWithCopy(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace Orvale
