// Fuzzes bzip2 decompression through DecompressBuffer (see decompress_target.h).
#include "fuzz/decompress_target.h"

// Hands each input to the shared decompression checks with bzip2 as the codec, writing starting
// inputs first when VEXOR_FUZZ_SEED names a directory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("VEXOR_FUZZ_SEED"))
        vex::fuzz::WriteDecompressSeeds(vex::acaBZIP, dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vex::fuzz::DecompressTarget(vex::acaBZIP, data, size);
    return 0;
}
