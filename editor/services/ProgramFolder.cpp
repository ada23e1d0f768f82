/*
 * Maps program names to paths below the programs folder and lists, reads and replaces the files
 * there. A name passes two checks before it becomes a path: each part is tested as text, then the
 * joined path is resolved on disk to catch links. Reading is capped at a fixed size, and writing
 * fills a temporary file beside the target and renames it into place. The functions share no
 * state, and failures come back as empty results or false.
 */
#include "editor/services/ProgramFolder.h"

#include "runtime/DataFolder.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvale {

namespace fs = std::filesystem;

namespace {

bool isUsablePart(std::string_view part) {
    // An empty part comes from a leading, trailing or doubled "/", so "/a", "a/" and "a//b" are
    // all refused.
    if (part.empty() || part == "." || part == "..")
        return false;
    return std::none_of(part.begin(), part.end(), [](char c) {
        // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative; without the
        // cast they would count as control characters and names with accents would be refused.
        return c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

// True when every existing part of path resolves inside folder, so a link placed in the folder
// cannot lead a name elsewhere.
bool resolvesInside(const fs::path& folder, const fs::path& path) {
    std::error_code error;
    const auto base = fs::weakly_canonical(folder, error);
    if (error)
        return false;
    const auto resolved = fs::weakly_canonical(path, error);
    if (error)
        return false;
    // The comparison goes by path component, not by character: for the base /d/programs,
    // /d/programs-old/x differs at the third component and is refused. The second condition also
    // refuses the folder itself.
    const auto [baseEnd, resolvedAt] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    return baseEnd == base.end() && resolvedAt != resolved.end();
}

// Writes all of bytes to a new file next to target; returns its path, or nothing. The name is
// short and fixed apart from its random part: one made from the target's name would pass the
// file system's 255-byte limit for long program names. It does not end in the program extension,
// so the list never shows it.
std::optional<fs::path> writeTemporary(const fs::path& target, std::string_view bytes) {
    auto pattern = (target.parent_path() / ".saving-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return std::nullopt;
    bool written = true;
    // write may take fewer bytes than asked, so the loop goes on from done; an interrupted call is
    // repeated, and a result of 0 counts as failure rather than looping for ever.
    for (std::size_t done = 0; written && done < bytes.size();) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    // mkstemp creates the file for its owner alone, so the usual read permissions are set here. In
    // these three lines the call stands before "&& written" so that it runs after an earlier
    // failure too; otherwise the descriptor could stay open.
    written = ::fchmod(fd, 0644) == 0 && written;
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(pattern.c_str());
        return std::nullopt;
    }
    return fs::path(pattern);
}

} // namespace

fs::path GetProgramsFolder() {
    const auto data = GetDataFolder();
    // Appending to an empty path would give the relative path "programs", which means a folder in
    // the working directory.
    return data.empty() ? data : data / "programs";
}

std::optional<fs::path> programsFolderChild(std::string_view relativePath) {
    const auto folder = GetProgramsFolder();
    if (folder.empty() || relativePath.empty())
        return std::nullopt;
    fs::path path = folder;
    // For "Live/Vocals.orvp" the first round takes "Live" (0 to 4) and sets start to 5; the second
    // finds no "/" and takes the rest.
    for (std::size_t start = 0;;) {
        const auto end = relativePath.find('/', start);
        const auto part = relativePath.substr(start, end == std::string_view::npos ? end : end - start);
        if (!isUsablePart(part))
            return std::nullopt;
        path /= fs::path(std::string(part));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (!resolvesInside(folder, path))
        return std::nullopt;
    return path;
}

std::optional<fs::path> programFileForName(std::string_view name) {
    if (name.substr(0, userProgramPrefix.size()) == userProgramPrefix)
        name.remove_prefix(userProgramPrefix.size());
    // Without this test "Live/" would become "Live/.orvp", a file with no name before its
    // extension.
    if (name.empty() || name.ends_with('/'))
        return std::nullopt;
    return programsFolderChild(std::string(name) + std::string(programFileExtension));
}

juce::File GetProgramFile(const juce::String& name) {
    const auto file = programsFolderChild((name + juce::String(programFileExtension.data())).toStdString());
    return file ? juce::File(juce::String::fromUTF8(file->c_str())) : juce::File();
}

bool isRegularProgramFile(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow a link, so a link to a regular file is false. A missing path
    // is false as well, which is why the error needs no look.
    return fs::is_regular_file(fs::symlink_status(path, error));
}

std::vector<std::string> listUserPrograms() {
    std::vector<std::string> names;
    const auto folder = GetProgramsFolder();
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error))
        return names;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    // An error while walking ends the loop, and the names found so far are still sorted and
    // returned.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        // is_regular_file follows links, so links need their own test.
        if (!it->is_regular_file(statusError) || it->is_symlink(statusError))
            continue;
        const auto relative = it->path().lexically_relative(folder).generic_string();
        if (relative.size() <= programFileExtension.size() || !relative.ends_with(programFileExtension))
            continue;
        // Only names the page can send back are listed: UTF-8 (the page gets JSON text) and
        // without characters that names may not hold.
        const bool addressable = std::all_of(relative.begin(), relative.end(), [](char c) {
            return c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
        });
        if (addressable && juce::CharPointer_UTF8::isValidString(relative.c_str(), static_cast<int>(relative.size())))
            names.push_back(std::string(userProgramPrefix)
                            + relative.substr(0, relative.size() - programFileExtension.size()));
    }
    std::stable_sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> readProgramFile(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size > maxProgramFileBytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    // The extra byte shows a file that grew past the limit after its size was taken: a read that
    // fills the buffer is refused, while a file of exactly the limit passes.
    text.resize(maxProgramFileBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reaching the end early sets the stream's fail bit in the normal case, so bad() is tested
    // instead.
    if (in.bad() || static_cast<std::size_t>(in.gcount()) > maxProgramFileBytes)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

bool replaceFileContent(const fs::path& file, std::string_view bytes, bool createFolders) {
    std::error_code error;
    if (createFolders)
        fs::create_directories(file.parent_path(), error);
    if (error || fs::is_directory(file, error))
        return false;
    const auto temporary = writeTemporary(file, bytes);
    if (!temporary)
        return false;
    // The temporary file is in the target's folder, hence normally on the same file system, where
    // a rename replaces the old file in one step.
    fs::rename(*temporary, file, error);
    if (error) {
        fs::remove(*temporary, error);
        return false;
    }
    return true;
}

bool replaceFileWithCopy(const fs::path& source, const fs::path& target) {
    const auto bytes = readProgramFile(source);
    return bytes && replaceFileContent(target, *bytes, false);
}

} // namespace Orvale
