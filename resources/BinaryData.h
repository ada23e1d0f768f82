#pragma once
// Compiled-in resources by name. The HRIR sets are stored under their file names with "."
// turned into "_", for example "hrtf_music_hd_48000_bino".

#include <string>
#include <vector>

namespace BinaryData {

/** The bytes of the named resource and, in dataSizeInBytes, their count; nullptr and 0 for a
    name it does not hold (or a null name). Compiled-in bytes stay valid for the life of the
    program. Takes a lock: call it while preparing, not on the audio thread. */
const char* getNamedResource(const char* resourceNameUTF8, int& dataSizeInBytes);

/** Serves a copy of `bytes` under `name`, in place of a compiled-in resource of that name, until
    it is unregistered; lets tests supply small synthetic sets. A pointer handed out for the name
    stays valid until the registration is replaced or removed. Throws std::length_error for more
    bytes than an int can count. */
void registerNamedResource(const std::string& name, std::vector<char> bytes);

/** Removes a registration; the compiled-in resource of that name, if any, is served again. */
void unregisterNamedResource(const std::string& name);

} // namespace BinaryData
