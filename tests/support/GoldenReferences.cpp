// Writes the golden references: every factory preset under every stimulus, rendered by the code
// as it is now. Run it (make golden-references) only for an intended change of sound.

#include "tests/support/GoldenRender.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REFERENCES_FILE\n", argv[0]);
        return 2;
    }
    using namespace plumora::golden;
    try {
        References references;
        for (const std::string& preset : factoryPresetNames()) {
            const auto renders = renderPreset(preset);
            for (Stimulus stimulus : allStimuli)
                references[referenceKey(preset, stimulus)] = digestOf(renders[static_cast<std::size_t>(stimulus)]);
            std::fprintf(stderr, "%s\n", preset.c_str());
        }
        std::ofstream out(argv[1], std::ios::binary);
        writeReferences(out, references);
        out.close();
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
        std::fprintf(stderr, "%zu references written to %s\n", references.size(), argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
