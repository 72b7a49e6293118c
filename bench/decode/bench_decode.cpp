// Decode-and-validate throughput over the message corpora, timed the way the JavaScript reference
// times JSON.parse + zod: lines read into memory untimed, one warm-up pass, five timed passes, the
// median pass reported as messages/s and MB/s (10^6 bytes of JSON text, newlines not counted).
// It also checks that every valid line is accepted and exactly the listed invalid lines dropped.
// Lines are held with simdjson's padding, as a link's receive buffer holds a frame, and decoded
// in place; --copy decodes each from a plain string instead (one padded copy per message).
// Naming corpora runs only those, so a caller can interleave them with other programs.
//
//   bench_decode DATA_DIR [--copy] [sample|processes|mixed ...]   (DATA_DIR as written by gen.mjs
//   with PH_BENCH_DATA; all three corpora when none is named)

#include "protocol/MessageDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace ph::protocol;

namespace {

struct Line {
    std::string plain;
    simdjson::padded_string padded;
};

std::vector<Line> readLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<Line> lines;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back({line, simdjson::padded_string(line)});
    return lines;
}

// The invalid line numbers of mixed.expect.json, read with our own parser.
std::set<size_t> invalidLines(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::set<size_t> out;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text).get(root))
        return out;
    for (simdjson::dom::element e : root["invalid"].get_array())
        out.insert(size_t(int64_t(e["line"])));
    return out;
}

struct Pass {
    double seconds = 0;
    std::vector<size_t> rejected;
};

Pass runPass(MessageDecoder &decoder, const std::vector<Line> &lines, bool copy)
{
    Pass p;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < lines.size(); ++i)
        if (!(copy ? decoder.decode(lines[i].plain)
                   : decoder.decodeInPlace(simdjson::padded_string_view(lines[i].padded))))
            p.rejected.push_back(i + 1);
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_decode DATA_DIR [--copy] [sample|processes|mixed ...]\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool copy = false;
    std::vector<std::string> names;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--copy")
            copy = true;
        else if (arg == "sample" || arg == "processes" || arg == "mixed")
            names.push_back(arg);
        else {
            std::fprintf(stderr, "bench_decode: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (names.empty())
        names = {"sample", "processes", "mixed"};
    bool allGood = true;
    for (const std::string &name : names) {
        const auto lines = readLines(dir + "/" + name + ".jsonl");
        if (lines.empty()) {
            std::fprintf(stderr, "%s: no lines (run gen.mjs first)\n", name.c_str());
            return 2;
        }
        size_t bytes = 0;
        for (const auto &l : lines)
            bytes += l.plain.size();
        MessageDecoder decoder;
        Pass last = runPass(decoder, lines, copy); // warm-up
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            last = runPass(decoder, lines, copy);
            times.push_back(last.seconds);
        }
        std::sort(times.begin(), times.end());
        const double median = times[2];
        const double mps = double(lines.size()) / median;
        const double mbs = double(bytes) / 1e6 / median;

        std::set<size_t> expected;
        if (name == "mixed")
            expected = invalidLines(dir + "/mixed.expect.json");
        const std::set<size_t> got(last.rejected.begin(), last.rejected.end());
        const bool good = got == expected;
        allGood = allGood && good;
        std::printf("%-16s %10.0f msg/s %8.1f MB/s  (passes %.1f–%.1f ms, %zu rejected, %s)\n",
                    (name + ".jsonl").c_str(), mps, mbs, times.front() * 1e3, times.back() * 1e3, got.size(),
                    good ? "as expected" : "WRONG");
    }
    return allGood ? 0 : 1;
}
