// Reads a contacts file and builds the upload body, as `campaigns add-contacts` does before it
// sends anything; prints the time, the throughput and the peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "contacts/contacts.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const std::filesystem::path path = argv[1];
    const auto size = std::filesystem::file_size(path);
    const auto start = std::chrono::steady_clock::now();
    auto contacts = velto::read_contacts_file(path);
    if (!contacts) {
        std::fprintf(stderr, "error: %s\n", contacts.error_text().c_str());
        return 1;
    }
    const auto parsed = std::chrono::steady_clock::now();
    const std::size_t count = contacts->count;
    std::string body = velto::finish_upload_body(std::move(*contacts));
    const auto built = std::chrono::steady_clock::now();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    const double total = secs(start, built);
    const double mb = static_cast<double>(size) / 1e6;
    const double peak_mb = static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;
    std::printf("file        %.1f MB, %zu contacts\n", mb, count);
    // The readers write each contact into the body as they go; closing it is the rest.
    std::printf("parse       %.3f s (the body written along the way)\n", secs(start, parsed));
    std::printf("close body  %.3f s (%.1f MB)\n", secs(parsed, built),
                static_cast<double>(body.size()) / 1e6);
    std::printf("total       %.3f s, %.1f MB/s\n", total, mb / total);
    std::printf("peak memory %.1f MB, %.2fx the file size\n", peak_mb, peak_mb / mb);
    return 0;
}
