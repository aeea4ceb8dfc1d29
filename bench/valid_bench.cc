// Measures the JSON validity test on the longest line the bridge accepts, for a few shapes of
// message. Run: bash bench/run.sh   (or: build/bench/quorvane-valid-bench [-rounds N])
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace bench {
namespace {

// The longest input line the bridge accepts.
constexpr size_t kMaxLine = 8388607;

// Repeats `piece` inside `head` ... `tail` until the text is kMaxLine bytes
// long, padding the last piece with spaces where it would not fit whole.
std::string fill(std::string_view head, std::string_view piece, std::string_view separator, std::string_view tail) {
  std::string text(head);
  bool first = true;
  while (text.size() + separator.size() + piece.size() + tail.size() <= kMaxLine) {
    if (!first) text += separator;
    first = false;
    text += piece;
  }
  text += tail;
  text.append(kMaxLine - std::min(kMaxLine, text.size()), ' ');
  return text;
}

struct Shape {
  const char* name;
  std::string text;
};

std::vector<Shape> shapes() {
  return {
      {"tools/call with one long plain text",
       fill(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":")",
            "lorem ipsum dolor sit amet, consectetur adipiscing elit ", "", R"("}}})")},
      {"result of many small records",
       fill(R"({"jsonrpc":"2.0","id":1,"result":{"items":[)",
            R"({"id":12345,"name":"item \"q\" \u00e9","score":-1.25e-3,"ok":true,"tags":["a","b"],"next":null})", ",",
            "]}}")},
      {"text full of escapes and non-ASCII", fill(R"({"jsonrpc":"2.0","id":1,"result":{"text":")",
                                                  R"(line\n\ttab \"quoted\" caf)"
                                                  "\xC3\xA9"
                                                  R"( \ud83d\ude00 \\ end )",
                                                  "", R"("}})")},
  };
}

// The best of `rounds` timings of Valid over `text`, in milliseconds of
// processor time, which other work on a shared machine disturbs less than
// wall time.
double bestMillis(const std::string& text, int rounds, bool& verdict) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    std::clock_t start = std::clock();
    verdict = json::Valid(text);
    best = std::min(best, 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  return best;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  int rounds = 20;
  if (argc == 3 && std::string_view(argv[1]) == "-rounds") rounds = std::max(1, std::atoi(argv[2]));
  if (argc != 1 && argc != 3) {
    std::fprintf(stderr, "Usage: quorvane-valid-bench [-rounds N]\n");
    return 2;
  }
  std::printf("JSON validity test on one %zu-byte line, best of %d runs in CPU time:\n", bench::kMaxLine, rounds);
  for (const bench::Shape& s : bench::shapes()) {
    bool verdict = false;
    double ms = bench::bestMillis(s.text, rounds, verdict);
    std::printf("  %-38s %7.2f ms  (%5.2f GB/s)%s\n", s.name, ms, static_cast<double>(s.text.size()) / ms / 1e6,
                verdict ? "" : "  REFUSED");
  }
  return 0;
}
