// Fuzzes the line reader's framing against a plain reading of its rule, whatever the sizes of the
// reads, and the reader of pasted callback URLs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/line_reader.h"
#include "base/strings.h"
#include "fuzz/input.h"
#include "mcpclient/callback.h"
#include "platform/url_values.h"

namespace {

// The longest pasted line the reader takes, its line feed counted.
constexpr std::size_t kMaxPastedLine = 65536;

// A stream that hands its text out in pieces of one to eight bytes, the
// sizes taken in turn from the bits of `sizes`, and ends with the end of the
// text or, when `fail`, with a read error.
class PieceReader : public base::Reader {
 public:
  PieceReader(std::string_view text, std::uint8_t sizes, bool fail)
      : text_(text), sizes_(sizes), fail_(fail) {}

  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (pos_ == text_.size()) {
      if (fail_) return base::NewError("read failed");
      return std::size_t{0};
    }
    std::size_t piece = 1 + ((sizes_ >> (3 * (calls_++ % 2))) & 7);
    std::size_t k = std::min({n, piece, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string_view text_;
  std::uint8_t sizes_;
  bool fail_;
  std::size_t pos_ = 0;
  unsigned calls_ = 0;
};

std::string_view dropCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

struct Framing {
  std::vector<std::string> lines;
  std::string error;  // empty for a clean end
};

// The rule as the reader states it: lines end at a line feed, a carriage
// return before it is dropped, a last line without one counts (but a read
// error loses it), and a line of maxSize bytes or more, its carriage return
// counted, is too long.
Framing expectedFraming(std::string_view text, std::size_t maxSize, bool fail) {
  Framing f;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    if (raw.size() >= maxSize) {
      f.error = "line too long";
      return f;
    }
    if (nl == std::string_view::npos) {
      if (fail) break;
      f.lines.emplace_back(dropCR(raw));
      return f;
    }
    f.lines.emplace_back(dropCR(raw));
    text.remove_prefix(nl + 1);
  }
  if (fail) f.error = "read failed";
  return f;
}

void fuzzFraming(fuzz::Input& in) {
  std::size_t initialSize = in.Byte() & 15;
  std::size_t maxSize = 1 + (in.Byte() & 63);
  std::uint8_t sizes = in.Byte();
  bool fail = (sizes & 0x40) != 0;
  std::string_view text = in.Rest();

  PieceReader reader(text, sizes, fail);
  base::LineReader lines(reader, initialSize, maxSize);
  Framing got;
  for (;;) {
    base::Result<std::optional<std::string_view>> line = lines.Next();
    if (!line.has_value()) {
      got.error = line.error().Message();
      break;
    }
    if (!line->has_value()) break;
    got.lines.emplace_back(**line);
  }
  Framing want = expectedFraming(text, maxSize, fail);
  if (got.lines != want.lines || got.error != want.error) std::abort();
}

// The first line of the input is the sign-in's state, the rest the pasted
// text. Whatever the sizes of the reads, the same result is delivered, and a
// delivered result is what some line's query says for that state.
void fuzzPasted(fuzz::Input& in) {
  std::uint8_t sizes = in.Byte();
  std::string_view rest = in.Rest();
  std::size_t cut = rest.find('\n');
  if (cut == std::string_view::npos) return;
  std::string state(rest.substr(0, cut));
  std::string_view text = rest.substr(cut + 1);

  mcpclient::CallbackInbox whole(state), pieces(state);
  base::StringReader wholeReader{std::string(text)};
  PieceReader pieceReader(text, sizes, false);
  mcpclient::readManualInput(whole, wholeReader);
  mcpclient::readManualInput(pieces, pieceReader);
  std::optional<mcpclient::callbackResult> a = whole.WaitUntil(base::Clock::now());
  std::optional<mcpclient::callbackResult> b = pieces.WaitUntil(base::Clock::now());
  if (a.has_value() != b.has_value()) std::abort();
  if (!a) return;
  if (a->code != b->code || a->err != b->err) std::abort();

  bool found = false;
  while (!found && !text.empty()) {
    std::size_t nl = text.find('\n');
    // A line too long for the reader ends it.
    if (text.substr(0, nl).size() >= kMaxPastedLine) break;
    std::string_view line = base::TrimSpace(dropCR(text.substr(0, nl)));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    line = line.substr(0, line.find('#'));
    std::size_t question = line.find('?');
    if (question == std::string_view::npos) continue;
    mcpclient::CallbackMatch m =
        mcpclient::matchCallback(state, platform::ParseQuery(line.substr(question + 1)));
    found = m.matched && m.code == a->code && m.err == a->err;
  }
  if (!found) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  if (in.Byte() % 2 == 0) {
    fuzzFraming(in);
  } else {
    fuzzPasted(in);
  }
  return 0;
}
