// Runs one fuzz target where libFuzzer is not available (g++): every input of the corpus
// folders, then a fixed number of inputs made from them by random mutation. The generator's
// seed is fixed, so every run tries the same inputs and a failure can be run again.
//
// Usage (the libFuzzer flags it understands): TARGET [-runs=N] [-seed=N] [-max_len=N] DIR...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::string;

struct Options {
    std::uint64_t runs = 10'000;
    std::uint64_t seed = 1;
    std::size_t max_len = 4096;
    std::vector<std::filesystem::path> dirs;
};

bool flag_value(std::string_view arg, std::string_view name, std::uint64_t& out) {
    if (!arg.starts_with(name)) return false;
    out = std::strtoull(std::string(arg.substr(name.size())).c_str(), nullptr, 10);
    return true;
}

Options read_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::uint64_t len = 0;
        if (flag_value(arg, "-runs=", o.runs) || flag_value(arg, "-seed=", o.seed)) continue;
        if (flag_value(arg, "-max_len=", len)) {
            o.max_len = static_cast<std::size_t>(len);
            continue;
        }
        if (arg.starts_with("-")) continue;  // other libFuzzer flags mean nothing here
        o.dirs.emplace_back(arg);
    }
    return o;
}

std::vector<Bytes> read_corpus(const std::vector<std::filesystem::path>& dirs) {
    std::vector<std::filesystem::path> files;
    for (const auto& dir : dirs) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->is_regular_file()) files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());  // the same order on every machine
    std::vector<Bytes> corpus;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (corpus.empty()) corpus.emplace_back();
    return corpus;
}

// Bytes that steer text readers into their less common paths.
using namespace std::string_view_literals;
constexpr std::string_view kSpecial = "\"\\'[]{},:=#$\n\r\t \x00\x7f\x80\xbf\xc3\xe2\xf0\xff%&?."sv;

class Mutator {
  public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    Bytes mutate(Bytes input, const std::vector<Bytes>& corpus, std::size_t max_len) {
        const std::size_t steps = 1 + below(4);
        for (std::size_t s = 0; s < steps; ++s)
            step(input, corpus);
        if (input.size() > max_len) input.resize(max_len);
        return input;
    }

    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  private:
    char special() { return kSpecial[below(kSpecial.size())]; }

    void step(Bytes& b, const std::vector<Bytes>& corpus) {
        const std::size_t at = below(b.size() + 1);
        switch (below(7)) {
            case 0:  // flip one bit
                if (!b.empty()) {
                    const unsigned bit = 1u << below(8);
                    char& c = b[below(b.size())];
                    c = static_cast<char>(c ^ bit);
                }
                break;
            case 1:  // overwrite a byte with a special one
                if (!b.empty()) b[below(b.size())] = special();
                break;
            case 2:  // insert a few special or random bytes
                for (std::size_t n = 1 + below(4); n > 0; --n)
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at),
                             below(2) ? special() : static_cast<char>(rng_()));
                break;
            case 3:  // erase a range
                b.erase(at, 1 + below(16));
                break;
            case 4: {  // repeat a short range many times (deep nesting, long lines)
                if (b.empty()) break;
                const std::size_t from = below(b.size());
                const Bytes piece = b.substr(from, 1 + below(8));
                Bytes repeated;
                for (std::size_t n = 1 + below(300); n > 0; --n)
                    repeated += piece;
                b.insert(at, repeated);
                break;
            }
            case 5: {  // splice in a piece of another corpus input
                const Bytes& other = corpus[below(corpus.size())];
                if (other.empty()) break;
                const std::size_t from = below(other.size());
                b.insert(at, other.substr(from, 1 + below(64)));
                break;
            }
            default:  // cut the input short
                b.resize(at);
                break;
        }
    }

    std::mt19937_64 rng_;
};

void run_one(const Bytes& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = read_options(argc, argv);
    const std::vector<Bytes> corpus = read_corpus(options.dirs);
    for (const Bytes& input : corpus)
        run_one(input);

    Mutator mutator(options.seed);
    Bytes last = corpus.front();
    for (std::uint64_t i = 0; i < options.runs; ++i) {
        // Half of the inputs grow from the previous one, so mutations pile up.
        const Bytes& base = mutator.below(2) ? last : corpus[mutator.below(corpus.size())];
        last = mutator.mutate(base, corpus, options.max_len);
        run_one(last);
    }
    std::printf("%zu corpus inputs and %llu mutated inputs ran\n", corpus.size(),
                static_cast<unsigned long long>(options.runs));
    return 0;
}
