// Runs the state document's fuzz target without libFuzzer: over a deterministic corpus of
// written chunks, documents of every odd shape and damaged copies of them (the ctest smoke run),
// over given files or folders (to replay what a fuzzing run found), or writes the seeds for a
// libFuzzer corpus.
#include "fuzz/ReplayDriver.h"

#include <random>
#include <string>
#include <vector>

namespace {

std::string withZero(std::string text) { return text + '\0'; }

std::vector<std::string> seeds() {
    const std::string patchkit = R"("{\"Decay\":{\"value\":33.0},\"Azimuth\":{\"value\":-45.0},\"__sps\":{\"OUT\":{}}}")";
    return {
        withZero("{\"patchkit\": " + patchkit + ", \"ui_w\": 900, \"ui_skin\": 0, \"state_ui\": {\"tab\": [1, 2]}, "
                 "\"state_plugin\": \"x\", \"program\": {\"type\": 1, \"index\": 4, \"name\": \"Mine\", "
                 "\"values\": {\"Decay\": 33}}}"),
        withZero("{\"patchkit\": " + patchkit + "}"),
        "{\"patchkit\": " + patchkit + ", \"ui_w\": \"900px\"}",
        withZero("{\"patchkit\": " + patchkit + ", \"ui_w\": null, \"program\": \"Factory\"}") + "after",
        withZero(R"({"patchkit": "{\"Decay\":{\"value\":\"abc\"}}"})"),
        withZero(R"({"patchkit": "{\"Decay\":{\"value\":null},\"Width\":{\"value\":[1]}}"})"),
        withZero(R"({"patchkit": "{\"Decay\":{\"value\":1e999}}", "ui_w": 1e10})"),
        withZero(R"({"patchkit": "{\"__sps\":{\"OUT\":{\"__sps\":{\"LIM\":[1,{},null]}}}}"})"),
        withZero(R"({"patchkit": "[[[[[[[[[[]]]]]]]]]]"})"),
        withZero("[1, 2, 3]"),
        std::string("\xff\xfe{\0\"\0p\0\"\0:\0 \0\"\0{\0}\0\"\0}\0", 22),
        std::string(1, '\0'),
    };
}

// Damaged copies: cuts, flipped bytes, inserted JSON punctuation and duplicated stretches.
std::vector<std::string> mutations(const std::string& seed, std::mt19937& random, int count) {
    static const char punctuation[] = "{}[]\":,\\0-.e ";
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string bytes = seed;
        auto anywhere = [&] { return bytes.empty() ? std::size_t{0} : std::size_t(random() % bytes.size()); };
        switch (i % 4) {
        case 0: bytes.resize(anywhere()); break;
        case 1:
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0 && !bytes.empty(); --flips)
                bytes[anywhere()] ^= static_cast<char>(1 + random() % 255);
            break;
        case 2: bytes.insert(anywhere(), 1, punctuation[random() % (sizeof punctuation - 1)]); break;
        default: {
            const std::size_t from = anywhere();
            bytes.insert(anywhere(), bytes.substr(from, random() % 32));
            break;
        }
        }
        out.push_back(std::move(bytes));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    return plumora::fuzz::replayMain(
        argc, argv,
        {seeds(), mutations, 12, 20261216, ".state", "state document: %d inputs restored or refused without a fault\n"});
}
