// Bundle benchmark program (built by bench/bundle.sh, not part of the test suite).
// Usage: bundle_bench hash|zip DIR  -> prints "seconds <s>", "bytes <n>", "peak_rss_kb <k>".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "deploy/bundle.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bundle_bench hash|zip DIR\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    if (std::strcmp(argv[1], "hash") == 0) {
        auto hash = velto::compute_bundle_hash(argv[2]);
        if (!hash) {
            std::fprintf(stderr, "%s\n", hash.error_text().c_str());
            return 1;
        }
        std::printf("hash %s\n", hash->c_str());
    } else {
        auto archive = velto::build_bundle(argv[2], std::chrono::system_clock::now());
        if (!archive) {
            std::fprintf(stderr, "%s\n", archive.error_text().c_str());
            return 1;
        }
        bytes = static_cast<std::size_t>(archive->size());
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("seconds %.3f\nbytes %zu\npeak_rss_kb %ld\n", secs, bytes, ru.ru_maxrss);
    return 0;
}
