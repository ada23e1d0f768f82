// Writes the compiled-in HRIR sets from a measured SOFA set; README.md beside this file names
// the measurements and their authors.
#include "SetSynthesizer.h"
#include "SofaSet.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <fstream>
#include <string>

// Loads the measured set and builds the synthesizer once, then renders one file per compiled-in
// rate, replacing files of the same name. The output folder must already exist. A standard
// exception ends the run with a failure status, leaving earlier files in place.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <measured set .sofa> <output folder>\n", argv[0]);
        return EXIT_FAILURE;
    }
    try {
        using namespace plumora::hrirgen;
        const SetSynthesizer synthesizer(loadSofa(argv[1]));
        for (const RateLayout& layout : compiledInLayouts) {
            const std::string path = std::string(argv[2]) + "/" + setFileName(layout.sampleRateHz);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            synthesizer.render(layout).writestream(out);
            // Closing flushes buffered data, so the test below also catches late write errors,
            // besides a failed open.
            out.close();
            if (!out)
                throw std::runtime_error("cannot write " + path);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
