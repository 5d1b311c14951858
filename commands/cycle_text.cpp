#include "commands/cycle_text.h"

#include "frame/error_codes.h"

namespace korvan::commands {
namespace {

// Longer numbers than this count as no number at all.
constexpr size_t kMaxNumber = 31;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool NameStart(char c) { return IsLetter(c) || c == '_'; }
bool NameChar(char c) { return NameStart(c) || IsDigit(c); }
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  void Step(size_t n = 1) { pos_ += n; }

  void SkipBlanks() {
    while (!AtEnd() && Blank(Peek())) Step();
  }

  // Before a name: blanks, and "_" with a blank or line feed after it, which
  // continues the text on the next line (so line feeds are skipped too from
  // then on).
  void SkipBeforeName() {
    bool continued = false;
    while (!AtEnd()) {
      const char c = Peek();
      if (Blank(c) || (c == '\n' && continued)) {
        Step();
      } else if (c == '_' && (Blank(Peek(1)) || Peek(1) == '\n')) {
        Step(2);
        continued = true;
      } else {
        return;
      }
    }
  }

  std::string_view Name() {
    const size_t begin = pos_;
    while (!AtEnd() && NameChar(Peek())) Step();
    return text_.substr(begin, pos_ - begin);
  }

  // A digit or "-", then digits and "."; empty when there is none.
  std::string_view Number() {
    const size_t begin = pos_;
    if (!AtEnd() && (IsDigit(Peek()) || Peek() == '-')) {
      Step();
      while (!AtEnd() && (IsDigit(Peek()) || Peek() == '.')) Step();
    }
    return text_.substr(begin, pos_ - begin);
  }

  void SkipPastClose() {
    while (!AtEnd() && Peek() != ')') Step();
    if (!AtEnd()) Step();
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Decimal digits after an optional "-", up to the first other character;
// held to the 32-bit range instead of overflowing.
int32_t DecimalPrefix(std::string_view number) {
  if (number.size() > kMaxNumber) return 0;
  size_t i = 0;
  const bool negative = !number.empty() && number[0] == '-';
  if (negative) ++i;
  int64_t value = 0;
  for (; i < number.size() && IsDigit(number[i]); ++i) {
    value = value * 10 + (number[i] - '0');
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t ParseCycleText(std::string_view text, CycleLayout* layout) {
  *layout = CycleLayout{};
  Reader r(text);
  for (;;) {
    r.SkipBeforeName();
    if (r.AtEnd()) return kOk;
    if (!NameStart(r.Peek())) return kErrUnexpectedChar;
    const std::string_view name = r.Name();
    if (name.size() > kMaxCycleName) return kErrWordTooLong;
    if (layout->item_count == kMaxCycleItems) return kErrTooManyItems;
    CycleItem& item = layout->items[static_cast<size_t>(layout->item_count)];
    for (size_t i = 0; i < name.size(); ++i) item.name[i] = Upper(name[i]);
    r.SkipBlanks();
    if (r.Peek() == '(') {
      r.Step();
      item.start = DecimalPrefix(r.Number());
      r.SkipPastClose();
      r.SkipBlanks();
    }
    ++layout->item_count;
    if (r.Peek() == ',') r.Step();
  }
}

}  // namespace korvan::commands
