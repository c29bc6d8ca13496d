// Runs one fuzz target where libFuzzer is not available (g++): every input of the corpus
// folders, then a fixed number of inputs made from them by random mutation. The generator's
// seed is fixed, so every run tries the same inputs and a failure can be run again.
//
// With -grammar=toml, json or both (toml,json), every other input is a document written from
// that grammar instead: keys, table headers, arrays and objects nested shallow, near the readers'
// limits or far past them, long and awkward strings, keys given twice, the corpus's own words as
// keys; a few byte mutations may follow. Byte mutations alone rarely build such a document. Every
// 200th one is far longer than -max_len, so that nesting deep enough to exhaust a stack is tried
// too.
//
// Usage (the libFuzzer flags it understands): TARGET [-runs=N] [-seed=N] [-max_len=N]
//        [-grammar=toml,json] DIR...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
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
    bool toml = false;
    bool json = false;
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
        if (arg.starts_with("-grammar=")) {
            o.toml = arg.find("toml") != std::string_view::npos;
            o.json = arg.find("json") != std::string_view::npos;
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

// Words of the corpus that can stand as keys: the names its readers know are among them.
std::vector<std::string> corpus_words(const std::vector<Bytes>& corpus) {
    std::set<std::string> words = {"a", "x"};
    auto word_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    };
    for (const Bytes& input : corpus) {
        for (std::size_t i = 0; i < input.size();) {
            std::size_t end = i;
            while (end < input.size() && word_char(input[end]))
                ++end;
            if (end - i >= 2 && end - i <= 32) words.insert(input.substr(i, end - i));
            i = end == i ? i + 1 : end;
        }
    }
    return {words.begin(), words.end()};
}

// Writes TOML and JSON documents from their grammar, within about a length budget.
class Writer {
  public:
    // A budget past this makes a long document, nested deep more often.
    static constexpr std::size_t kShortBudget = std::size_t{64} * 1024;

    Writer(std::uint64_t seed, std::vector<std::string> words)
        : rng_(seed), words_(std::move(words)) {}

    Bytes toml(std::size_t budget) {
        start(budget);
        for (std::size_t n = 1 + below(8); n > 0 && room(); --n) {
            switch (below(8)) {
                case 0:
                    out_ += below(2) ? "[" + toml_key() + "]\n" : "[[" + toml_key() + "]]\n";
                    break;
                case 1:
                    out_ += "# " + text_content() + "\n";
                    break;
                default:
                    out_ += toml_key() + (below(4) ? " = " : "=") + toml_value(0) + "\n";
                    break;
            }
        }
        return finish();
    }

    Bytes json(std::size_t budget) {
        start(budget);
        out_ += json_value(0);
        switch (below(8)) {
            case 0:  // JSON Lines
                for (std::size_t n = 1 + below(4); n > 0 && room(); --n)
                    out_ += "\n" + json_value(0);
                break;
            case 1:  // something after the value
                out_ += pick({std::string("\0", 1) + json_value(0), " x", "\n\t ", "}",
                              std::string("\0", 1)});
                break;
            default:
                break;
        }
        return finish();
    }

  private:
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

    std::string pick(std::initializer_list<std::string> items) {
        return items.begin()[below(items.size())];
    }

    void start(std::size_t budget) {
        budget_ = budget;
        out_.clear();
        keys_.clear();
    }
    bool room() const { return out_.size() < budget_; }
    // Documents are not cut at the budget: a cut one would mostly end inside its deepest part.
    Bytes finish() { return std::move(out_); }

    // How many levels of nesting to write, each taking `unit` characters: mostly a few, often
    // about the readers' limit of 128, sometimes as many as the room left allows (in a long
    // document, often).
    std::size_t depth(std::size_t unit) {
        const std::size_t room_left = budget_ - std::min(out_.size(), budget_);
        if (below(budget_ > kShortBudget ? 2 : 8) == 0)
            return std::max<std::size_t>(1, room_left / unit);
        return below(8) == 0 ? 120 + below(20) : 1 + below(4);
    }

    std::string word() { return words_[below(words_.size())]; }

    // The inside of a string: words, escapes and characters beyond ASCII, now and then at
    // length. Half of them are well-formed in every kind of string; the others have quotes,
    // backslashes and bytes that are no UTF-8 in them as well.
    std::string text_content() {
        const bool clean = below(2);
        std::string t;
        const std::size_t pieces = below(16) == 0 ? 200 + below(1000) : below(6);
        for (std::size_t i = 0; i < pieces; ++i) {
            if (clean || below(2)) {
                t += pick({word(), " ", "\\u00e9", "\\U0001F600", "\u00e9\u00e9", "\U0001F600",
                           "\u2028", "[{.", "#"});
            } else {
                t += pick({"\\", "\"", "'", "\\n", "\\q", "\n", "\xff", "\xc3", "\t"});
            }
        }
        return t;
    }

    std::string toml_string() {
        switch (below(4)) {
            case 0:
                return "'" + text_content() + "'";
            case 1:
                return "\"\"\"\n" + text_content() + "\"\"\"";
            case 2:
                return "'''" + text_content() + "'''";
            default:
                return "\"" + text_content() + "\"";
        }
    }

    std::string toml_part() {
        switch (below(6)) {
            case 0:
                return "\"" + word() + "\"";
            case 1:
                return "'" + word() + "'";
            default:
                return word();
        }
    }

    // A dotted key, or one given before in another spelling.
    std::string toml_key() {
        if (!keys_.empty() && below(6) == 0) {
            const std::string& again = keys_[below(keys_.size())];
            return below(2) ? again : "\"" + again + "\"";
        }
        const std::size_t parts = depth(2);
        // A deep key is mostly one-letter parts, so that it goes deep within the budget.
        auto part = [&] { return parts > 8 && below(16) ? std::string("x") : toml_part(); };
        std::string key = part();
        const std::string dot = below(4) ? "." : " . ";
        for (std::size_t n = parts - 1; n > 0; --n)
            key += dot + part();
        if (key.size() < 64) keys_.push_back(key);
        return key;
    }

    std::string toml_value(std::size_t level) {
        const bool nest = level < 2 || below(2) == 0;
        switch (nest ? below(8) : 2 + below(6)) {
            case 0: {  // arrays in arrays, as deep as depth() says
                const std::size_t levels = depth(2);
                std::string v;
                for (std::size_t i = 0; i < levels; ++i)
                    v += below(8) ? "[" : "[1, ";
                v += toml_value(level + 1);
                for (std::size_t i = 0; i < levels; ++i)
                    v += "]";
                return v;
            }
            case 1: {
                std::string v = "{";
                for (std::size_t n = below(4); n > 0 && room(); --n)
                    v += (v.size() > 1 ? ", " : " ") + toml_key() + " = " + toml_value(level + 1);
                return v + " }";
            }
            case 2:
            case 3:
                return toml_string();
            case 4:
                return pick({"1", "-0", "0x1F", "1_000", "9223372036854775808", "4294967296", "1.5",
                             "1e400", "nan", "-inf"});
            case 5:
                return pick({"true", "false", "1979-05-27", "07:32:00", "1979-05-27T07:32:00Z"});
            default: {
                std::string v = "[";
                for (std::size_t n = below(4); n > 0 && room(); --n)
                    v += (v.size() > 1 ? ",\n  " : "") + toml_value(level + 1);
                return v + "]";
            }
        }
    }

    std::string json_string() { return "\"" + text_content() + "\""; }

    std::string json_value(std::size_t level) {
        const bool nest = level < 2 || below(2) == 0;
        switch (nest ? below(8) : 2 + below(6)) {
            case 0: {  // arrays and objects in one another, as deep as depth() says
                const std::size_t levels = depth(4);
                std::string v, close;
                for (std::size_t i = 0; i < levels; ++i) {
                    if (below(2)) {
                        v += "[";
                        close += "]";
                    } else {
                        v += levels > 8 ? "{\"x\":" : "{\"" + word() + "\":";
                        close += "}";
                    }
                }
                v += json_value(level + 1);
                return v + std::string(close.rbegin(), close.rend());
            }
            case 1: {  // an object, its keys the corpus's words, one of them now and then twice
                std::string v = "{";
                std::string last;
                for (std::size_t n = below(6); n > 0 && room(); --n) {
                    const std::string key = !last.empty() && below(8) == 0 ? last : word();
                    v += (v.size() > 1 ? "," : "") + ("\"" + key + "\":") + json_value(level + 1);
                    last = key;
                }
                return v + "}";
            }
            case 2:
            case 3:
                return json_string();
            case 4:
                return pick({"1", "-5", "0", "1.5", "1.0", "1e3", "-0", "9223372036854775807",
                             "9223372036854775808", "18446744073709551616", "4294967296"});
            case 5:
                return pick({"true", "false", "null"});
            default: {
                std::string v = "[";
                for (std::size_t n = below(5); n > 0 && room(); --n)
                    v += (v.size() > 1 ? "," : "") + json_value(level + 1);
                return v + "]";
            }
        }
    }

    std::mt19937_64 rng_;
    std::vector<std::string> words_;
    std::size_t budget_ = 0;
    Bytes out_;
    std::vector<std::string> keys_;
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
    Writer writer(options.seed, corpus_words(corpus));
    const bool grammar = options.toml || options.json;
    // Long enough for a key or array nested a hundred thousand levels deep: deep enough to
    // exhaust the stack of a reader that recurses once per level.
    const std::size_t long_budget = std::max(options.max_len, std::size_t{256} * 1024);
    Bytes last = corpus.front();
    std::uint64_t written = 0;
    for (std::uint64_t i = 0; i < options.runs; ++i) {
        if (grammar && i % 2 == 1) {
            const bool toml = options.toml && (!options.json || mutator.below(2));
            const std::size_t budget = written++ % 200 == 0 ? long_budget : options.max_len;
            Bytes doc = toml ? writer.toml(budget) : writer.json(budget);
            if (mutator.below(4) == 0) {
                const std::size_t max_len = std::max(doc.size(), options.max_len);
                doc = mutator.mutate(std::move(doc), corpus, max_len);
            }
            run_one(doc);
            continue;
        }
        // Half of the inputs grow from the previous one, so mutations pile up.
        const Bytes& base = mutator.below(2) ? last : corpus[mutator.below(corpus.size())];
        last = mutator.mutate(base, corpus, options.max_len);
        run_one(last);
    }
    std::printf("%zu corpus inputs, %llu mutated and %llu written inputs ran\n", corpus.size(),
                static_cast<unsigned long long>(options.runs - written),
                static_cast<unsigned long long>(written));
    return 0;
}
