/*
 * Points the shared application data root at a private directory while an instance lives, then
 * clears it and sets logging up again. Instances must not overlap, since the first destructor
 * resets the root for both.
 */
#pragma once
// A fresh data folder below the temporary directory for one test, with the diagnostic log on or
// off; everything is removed and the real folder restored afterwards.

#include "runtime/DataFolder.h"
#include "runtime/Log.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace plumora::test {

class TempDataFolder {
public:
    explicit TempDataFolder(bool logging = false) {
        static int counter = 0;
        // The process id separates test processes running side by side, the counter instances
        // within one: process 4711 gets plumora-services-4711-1, then -2.
        root = std::filesystem::temp_directory_path()
            / ("plumora-services-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(root);
        folder = root / "Tarnwick" / "com.orvale.plumora-lite";
        Orvale::SetUserApplicationDataRoot(root);
        // The flag only decides whether an empty log.html exists before InitLogging runs.
        if (logging) {
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "log.html").close();
        }
        Orvale::InitLogging();
    }

    ~TempDataFolder() {
        Orvale::FlushLog();
        Orvale::SetUserApplicationDataRoot({});
        Orvale::InitLogging();
        // With an error_code, a failed removal cannot throw out of the destructor and end the
        // process.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    std::filesystem::path programs() const { return folder / "programs"; }

    std::string log() const {
        Orvale::FlushLog();
        return readFile(folder / "log.html");
    }

    static std::string readFile(const std::filesystem::path& file) {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void writeFile(const std::filesystem::path& file, const std::string& text) {
        // The constructor never creates programs(), so parents are made here.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    std::filesystem::path root;
    std::filesystem::path folder;
};

} // namespace plumora::test
