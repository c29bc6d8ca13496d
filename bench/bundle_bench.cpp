// Bundle benchmark driver, built on request by bench/job_bundle.sh (never part of the tests);
// the job times the whole process and reads its peak memory.
// Usage: bundle_bench hash|zip DIR  -> prints "hash <hex>" or "bytes <n>".
#include <chrono>
#include <cstdio>
#include <cstring>

#include "deploy/bundle.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "hash") != 0 && std::strcmp(argv[1], "zip") != 0)) {
        std::fprintf(stderr, "usage: bundle_bench hash|zip DIR\n");
        return 2;
    }
    if (std::strcmp(argv[1], "hash") == 0) {
        auto hash = velto::compute_bundle_hash(argv[2]);
        if (!hash) {
            std::fprintf(stderr, "%s\n", hash.error_text().c_str());
            return 1;
        }
        std::printf("hash %s\n", hash->c_str());
        return 0;
    }
    auto archive = velto::build_bundle(argv[2], std::chrono::system_clock::now());
    if (!archive) {
        std::fprintf(stderr, "%s\n", archive.error_text().c_str());
        return 1;
    }
    std::printf("bytes %llu\n", static_cast<unsigned long long>(archive->size()));
    return 0;
}
