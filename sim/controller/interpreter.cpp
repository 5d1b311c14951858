/*
 * Runs one line of the controller's BASIC-like language: Tokenize turns the text into tokens that
 * end with a kEnd token, and the Line class parses and evaluates them in one pass, with pos_ as
 * its cursor. Expressions descend one level per precedence: Or, And, Not, Comparison, Sum,
 * Product, Unary, Primary. A name is looked up first in the built-in table, then in
 * state.basic.extra_names, then among the variables; built-in names reach either a memory area or
 * their own read, write or call function. Every error throws BasicError, which RunBasicLine and
 * ReadBasicValue turn into a status, and whatever was printed or assigned before the throw stays.
 */
#include "sim/controller/interpreter.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "sim/controller/auto_upload.h"
#include "sim/controller/state.h"
#include "sim/controller/statuses.h"

namespace korvan::sim {
namespace {

// Thrown inside the interpreter only; RunBasicLine turns it into a status.
struct BasicError {
  uint32_t status;
};

// Code after a call of Fail is never reached; this is why the cases of Primary's switch that fail
// need no return.
[[noreturn]] void Fail(uint32_t status) { throw BasicError{status}; }

// kRaw appears only right after a LOCK or UNLOCK name, and kEnd only as the final token.
enum class Tok : uint8_t { kEnd, kNumber, kName, kText, kRaw, kOp };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // name (upper case), text, raw text or operator
  double number = 0;
};

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<Token> Tokenize(std::string_view line) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '\'') {
      // An apostrophe outside a quoted text ends the line; a quoted text is skipped whole by its
      // own branch, so an apostrophe inside one is kept.
      break;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && i + 1 < line.size() &&
                                                                std::isdigit(static_cast<unsigned char>(line[i + 1])))) {
      Token t;
      t.kind = Tok::kNumber;
      // The fixed format takes no exponent, so "1e3" reads as 1 followed by the name E3; the first
      // character is a digit or a point before one, so this fails only when the value is out of
      // range.
      auto [end, ec] = std::from_chars(line.data() + i, line.data() + line.size(), t.number, std::chars_format::fixed);
      if (ec != std::errc()) Fail(kStatusSyntax);
      i = static_cast<size_t>(end - line.data());
      out.push_back(t);
    } else if (c == '$') {
      size_t j = i + 1;
      uint64_t v = 0;
      // At most 16 hex digits are read, since j - i runs from 1 to 16; "$1F" gives 31, and a 17th
      // digit is left to start the next token.
      while (j < line.size() && std::isxdigit(static_cast<unsigned char>(line[j])) && j - i <= 16) {
        v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(line[j]))
                                               ? line[j] - '0'
                                               : std::toupper(static_cast<unsigned char>(line[j])) - 'A' + 10);
        ++j;
      }
      // A "$" with no hex digit after it, as in "$G", is a syntax error.
      if (j == i + 1) Fail(kStatusSyntax);
      out.push_back(Token{Tok::kNumber, {}, static_cast<double>(v)});
      i = j;
    } else if (NameStart(c)) {
      size_t j = i;
      while (j < line.size() && NameChar(line[j])) ++j;
      // Names are upper-cased here, so every later comparison of names ignores case.
      std::string name = Upper(line.substr(i, j - i));
      i = j;
      const bool lock = name == "LOCK" || name == "UNLOCK";
      out.push_back(Token{Tok::kName, std::move(name)});
      // A password is taken as written, whatever characters it holds.
      if (lock) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // The password is everything between "(" and the first ")", with its case and spaces kept,
        // so it cannot hold a ")" itself.
        if (i >= line.size() || line[i] != '(') Fail(kStatusSyntax);
        const size_t close = line.find(')', i + 1);
        if (close == std::string_view::npos) Fail(kStatusRightBracket);
        out.push_back(Token{Tok::kRaw, std::string(line.substr(i + 1, close - i - 1))});
        i = close + 1;
      }
    } else if (c == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) Fail(kStatusQuotationNoEnd);
      // A text has no escape and runs to the next double quote, so it can never contain one.
      out.push_back(Token{Tok::kText, std::string(line.substr(i + 1, close - i - 1))});
      i = close + 1;
    } else {
      // The two-character operators come first so that "<=" is not taken as "<" followed by "=".
      static const char* const kOps[] = {"<=", ">=", "<>", "=", "<", ">", "+", "-", "*",
                                         "/",  "(",  ")",  ",", ";", ":", "?", "#"};
      const char* match = nullptr;
      for (const char* op : kOps)
        if (line.substr(i, std::strlen(op)) == op) {
          match = op;
          break;
        }
      if (!match) Fail(kStatusInvalidChar);
      out.push_back(Token{Tok::kOp, match});
      i += std::strlen(match);
    }
  }
  // The kEnd token at the end lets Peek and Take always return a valid token.
  out.push_back(Token{});
  return out;
}

// Whole part of a number used as an index or an integer operand.
int64_t Whole(double v) {
  // The range check comes before the cast, so NaN, infinity and values beyond int64_t are never
  // converted; the cast truncates toward zero (2.7 gives 2, -2.7 gives -2).
  if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18) Fail(kStatusParamOverRange);
  return static_cast<int64_t>(v);
}

uint32_t Index(double v) {
  const int64_t w = Whole(v);
  // A negative index such as -1 fails here with kStatusIndexOverMax, while 1e19 fails earlier in
  // Whole with kStatusParamOverRange.
  if (w < 0 || w > UINT32_MAX) Fail(kStatusIndexOverMax);
  return static_cast<uint32_t>(w);
}

// Names of the language, found before the variables.
uint32_t ReadLocked(ControllerState& s, std::span<const double>, double* v) {
  *v = s.basic.locked ? 1 : 0;
  return 0;
}

uint32_t CallOutput(ControllerState& s, std::span<const double> a) {
  // OP(n, v) as a statement writes output n through area 5 with width 1, the same area that Y and
  // OP(n) = v use.
  if (a.size() != 2) return a.size() < 2 ? kStatusParamFew : kStatusParamTooMany;
  return s.memory.SetAreaValue(5, 1, Index(a[0]), a[1]);
}

// MODBUS_LONG(i) and MODBUS_IEEE(i): registers i and i + 1, low half first.
uint32_t RegisterPair(ControllerState& s, std::span<const double> a, uint32_t* bits) {
  // a[0] exists because the table entries for these names have min_indices 1, which CheckCount
  // enforces; ReadBasicValue passes exactly one index for them.
  const uint32_t i = Index(a[0]);
  if (!s.memory.RegistersInRange(i, 2)) return kStatusIndexOverMax;
  *bits = s.memory.holding(i) | (uint32_t{s.memory.holding(i + 1)} << 16);
  return 0;
}
uint32_t SetRegisterPair(ControllerState& s, std::span<const double> a, uint32_t bits) {
  const uint32_t i = Index(a[0]);
  if (!s.memory.RegistersInRange(i, 2)) return kStatusIndexOverMax;
  s.memory.set_holding(i, static_cast<uint16_t>(bits));
  s.memory.set_holding(i + 1, static_cast<uint16_t>(bits >> 16));
  return 0;
}
uint32_t ReadLong(ControllerState& s, std::span<const double> a, double* v) {
  uint32_t bits = 0;
  if (uint32_t st = RegisterPair(s, a, &bits)) return st;
  *v = static_cast<int32_t>(bits);
  return 0;
}
uint32_t WriteLong(ControllerState& s, std::span<const double> a, double v) {
  const int64_t w = Whole(v);
  // Only the low 32 bits of the whole part are kept: writing -1 stores 0xFFFF in both registers,
  // and larger values wrap.
  return SetRegisterPair(s, a, static_cast<uint32_t>(w));
}
uint32_t ReadIeee(ControllerState& s, std::span<const double> a, double* v) {
  uint32_t bits = 0;
  if (uint32_t st = RegisterPair(s, a, &bits)) return st;
  float f;
  // The register bits are copied into a float unchanged, not converted as a number.
  std::memcpy(&f, &bits, 4);
  *v = f;
  return 0;
}
uint32_t WriteIeee(ControllerState& s, std::span<const double> a, double v) {
  // Narrowing to float can lose precision, so a value written and then read back may differ from
  // the one written.
  const float f = static_cast<float>(v);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return SetRegisterPair(s, a, bits);
}

// Axis parameters: NAME for axis 0, NAME(axis) for the others.
template <double AxisParameters::*Field>
uint32_t ReadAxis(ControllerState& s, std::span<const double> a, double* v) {
  // With no index the name means axis 0, so MPOS and MPOS(0) read the same field.
  const uint32_t axis = a.empty() ? 0 : Index(a[0]);
  if (axis >= s.memory.io.axis_count()) return kStatusParamOverRange;
  *v = s.memory.io.axis(axis).*Field;
  return 0;
}
template <double AxisParameters::*Field>
uint32_t WriteAxis(ControllerState& s, std::span<const double> a, double v) {
  const uint32_t axis = a.empty() ? 0 : Index(a[0]);
  if (axis >= s.memory.io.axis_count()) return kStatusParamOverRange;
  s.memory.io.axis(axis).*Field = v;
  return 0;
}

// Area names take exactly one index, which goes to the memory model together with the area code
// and width.
BasicName Area(const char* name, uint8_t code, uint8_t width) { return BasicName{name, 1, 1, code, width}; }

const std::vector<BasicName>& BuiltIn() {
  // Names are searched in this order and before extra_names, so an added name spelled like a
  // built-in one is never found. Names that share an area code, such as TABLE and DT or IN and X,
  // read and write the same memory.
  static const std::vector<BasicName> names = {
      Area("VR", 254, 32),
      Area("VR_INT", 253, 32),
      Area("TABLE", 17, 64),
      Area("DT", 17, 64),
      Area("D", 8, 16),
      Area("M", 6, 1),
      Area("V", 1, 16),
      Area("Z", 2, 16),
      Area("S", 7, 1),
      Area("C", 9, 32),
      Area("T", 10, 32),
      Area("X", 4, 1),
      Area("Y", 5, 1),
      Area("RTSV", 250, 64),
      Area("DA", 251, 32),
      Area("AD", 252, 32),
      Area("IN", 4, 1),
      Area("AIN", 252, 32),
      Area("AOUT", 251, 32),
      Area("MODBUS_BIT", 6, 1),
      Area("MODBUS_REG", 8, 16),
      BasicName{"OP", 1, 1, 5, 1, nullptr, nullptr, CallOutput},
      BasicName{"MODBUS_LONG", 1, 1, -1, 0, ReadLong, WriteLong},
      BasicName{"MODBUS_IEEE", 1, 1, -1, 0, ReadIeee, WriteIeee},
      BasicName{"MPOS", 0, 1, -1, 0, ReadAxis<&AxisParameters::mpos>, WriteAxis<&AxisParameters::mpos>},
      BasicName{"DPOS", 0, 1, -1, 0, ReadAxis<&AxisParameters::dpos>, WriteAxis<&AxisParameters::dpos>},
      BasicName{"UNITS", 0, 1, -1, 0, ReadAxis<&AxisParameters::units>, WriteAxis<&AxisParameters::units>},
      BasicName{"LOCKED", 0, 0, -1, 0, ReadLocked},
      BasicName{"IFAUTOUP_PORT", 0, 0, -1, 0, ReadAutoUploadPort, WriteAutoUploadPort},
  };
  return names;
}

const BasicName* FindBasicName(const ControllerState& state, const std::string& name) {
  for (const BasicName& n : BuiltIn())
    if (name == n.name) return &n;
  for (const BasicName& n : state.basic.extra_names)
    if (name == n.name) return &n;
  return nullptr;
}

// Statement words: never variables.
bool Reserved(const std::string& name) {
  static const char* const kWords[] = {"PRINT", "DIM", "GLOBAL", "LOCK", "UNLOCK", "DELAY",
                                       "WA",    "AND", "OR",     "NOT",  "MOD"};
  for (const char* w : kWords)
    if (name == w) return true;
  return false;
}

class Line {
 public:
  Line(ControllerState& state, std::vector<Token> tokens, std::string* output)
      : state_(state), tokens_(std::move(tokens)), output_(output) {}

  uint32_t busy_ms() const { return busy_ms_; }

  // After each statement only ":" or the end may follow: ")" gives kStatusRightWithoutLeft,
  // another operator gives kStatusSyntax, and anything else ("A=1 B=2") gives kStatusNeedOperator.
  void Run() {
    for (;;) {
      Statement();
      if (AtEnd()) return;
      if (!Accept(":")) Fail(Peek().kind == Tok::kOp ? (IsOp(")") ? kStatusRightWithoutLeft : kStatusSyntax)
                                                     : kStatusNeedOperator);
    }
  }

 private:
  const Token& Peek() const { return tokens_[pos_]; }
  // Take never moves past the final kEnd token, so taking at the end keeps returning it.
  const Token& Take() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
  bool AtEnd() const { return Peek().kind == Tok::kEnd; }
  bool IsOp(const char* op) const { return Peek().kind == Tok::kOp && Peek().text == op; }
  bool IsWord(const char* word) const { return Peek().kind == Tok::kName && Peek().text == word; }
  bool Accept(const char* op) {
    if (!IsOp(op)) return false;
    ++pos_;
    return true;
  }
  void Expect(const char* op) {
    if (Accept(op)) return;
    Fail(std::strcmp(op, ")") == 0 ? kStatusRightBracket : kStatusSyntax);
  }
  bool StatementEnd() const { return AtEnd() || IsOp(":"); }

  void Statement() {
    // Empty statements are allowed, so an empty line or "::" does nothing.
    if (StatementEnd()) return;
    if (Accept("?")) return Print();
    if (IsWord("PRINT")) {
      ++pos_;
      return Print();
    }
    if (IsWord("DIM")) {
      ++pos_;
      return Dim(false);
    }
    if (IsWord("GLOBAL")) {
      ++pos_;
      if (IsWord("DIM")) ++pos_;
      return Dim(true);
    }
    if (IsWord("LOCK") || IsWord("UNLOCK")) return Lock(Take().text == "LOCK");
    if (IsWord("DELAY") || IsWord("WA")) {
      ++pos_;
      Expect("(");
      const double ms = Expression();
      Expect(")");
      const int64_t w = Whole(ms);
      // Each DELAY or WA must lie between 0 and 3600000 ms; the amounts of a line's statements add
      // up in busy_ms_.
      if (w < 0 || w > 3600000) Fail(kStatusParamOverRange);
      busy_ms_ += static_cast<uint32_t>(w);
      return;
    }
    // A statement that is not a keyword form must start with a name that is not reserved.
    if (Peek().kind != Tok::kName || Reserved(Peek().text)) Fail(kStatusSyntax);
    const std::string name = Take().text;
    std::vector<double> indices;
    const bool bracket = IsOp("(");
    // The indices, and on "=" the value, are evaluated before the name is checked, so "Q(1) = 1/0"
    // fails with division by zero rather than with an unknown name.
    if (bracket) indices = Arguments();
    // The "=" is taken here as assignment, so in "A = B = 1" the second "=" is a comparison and A
    // gets 1 or 0.
    if (Accept("=")) return Assign(name, bracket, indices, Expression());
    const BasicName* known = FindName(name);
    if (known && known->call && bracket) {
      if (uint32_t st = known->call(state_, indices)) Fail(st);
      return;
    }
    // A name standing alone fails with kStatusSyntax if it is known or a variable (for example
    // "VR(1)"), and with kStatusUnknownLabel otherwise.
    Fail(known || state_.variables.Find(name) ? kStatusSyntax : kStatusUnknownLabel);
  }

  // PRINT #n, ... prints to port n: the host's auto-upload while it is
  // switched on, else the command line.
  void Print() {
    std::optional<uint32_t> port;
    if (Accept("#")) {
      port = Index(Expression());
      if (!Accept(",") && !Accept(";") && !StatementEnd()) Fail(kStatusSyntax);
    }
    // The command line's output shows what was printed before an error;
    // a port's message goes out whole or not at all.
    std::string text;
    // For a port the text is collected locally, so an error part way through discards it; for the
    // command line it goes straight into output_.
    std::string* out = port ? &text : output_;
    bool line_end = true;
    while (!StatementEnd()) {
      if (Peek().kind == Tok::kText)
        *out += Take().text;
      else
        *out += FormatNumber(Expression());
      // A trailing "," or ";" suppresses the line end: "PRINT 1, 2;" gives "1", a tab and "2" with
      // no newline, while a bare PRINT gives just "\n".
      line_end = true;
      if (Accept(",")) {
        *out += '\t';
        line_end = false;
      } else if (Accept(";")) {
        line_end = false;
      } else if (!StatementEnd()) {
        Fail(IsOp(")") ? kStatusRightWithoutLeft : kStatusNeedOperator);
      }
    }
    if (line_end) *out += '\n';
    if (!port) return;
    if (state_.auto_upload.enabled)
      QueueAutoUpload(state_, *port, text);
    else
      *output_ += text;
  }

  void Dim(bool global) {
    do {
      if (Peek().kind != Tok::kName) Fail(kStatusSyntax);
      const std::string name = Take().text;
      // A name that clashes with a reserved word or with a built-in or added name fails with
      // kStatusReserved; names earlier in the same DIM list stay defined.
      if (Reserved(name) || FindName(name)) Fail(kStatusReserved);
      uint32_t st = 0;
      if (Accept("(")) {
        // Whole truncates the size, so DIM A(2.9) makes two elements, while a size of 0 or less
        // fails.
        const int64_t size = Whole(Expression());
        Expect(")");
        if (size <= 0 || size > Variables::kMaxArraySize) Fail(kStatusRedimSize);
        st = state_.variables.DefineArray(name, static_cast<uint32_t>(size), global);
      } else {
        st = state_.variables.DefineVariable(name, global);
      }
      if (st) Fail(st);
    } while (Accept(","));
  }

  void Lock(bool lock) {
    if (Peek().kind != Tok::kRaw) Fail(kStatusSyntax);
    const std::string password = Take().text;
    BasicState& b = state_.basic;
    if (lock) {
      // Locking twice fails, and so does a wrong password; unlocking while not locked succeeds
      // whatever password is given.
      if (b.locked) Fail(kStatusLocked);
      b.locked = true;
      b.password = password;
    } else if (b.locked) {
      if (password != b.password) Fail(kStatusLocked);
      b.locked = false;
      b.password.clear();
    }
  }

  void Assign(const std::string& name, bool bracket, const std::vector<double>& indices, double value) {
    if (Reserved(name)) Fail(kStatusSyntax);
    if (const BasicName* known = FindName(name)) {
      CheckCount(*known, bracket, indices);
      // A known name with no area and no write function, such as LOCKED, is read only.
      uint32_t st = kStatusReadOnly;
      // indices[0] exists here because CheckCount has just required the one index that every area
      // name needs.
      if (known->area_code >= 0)
        st = state_.memory.SetAreaValue(static_cast<uint8_t>(known->area_code), known->area_width, Index(indices[0]),
                                        value);
      else if (known->write)
        st = known->write(state_, indices, value);
      if (st) Fail(st);
      return;
    }
    Symbol* s = state_.variables.Find(name);
    if (!s) {
      // Arrays must be made with DIM first; an unknown plain name becomes a variable that is not
      // global.
      if (bracket) Fail(kStatusUnknownLabel);
      if (uint32_t st = state_.variables.DefineVariable(name, false)) Fail(st);
      s = state_.variables.Find(name);
    }
    *Element(*s, bracket, indices) = value;
  }

  double* Element(Symbol& s, bool bracket, const std::vector<double>& indices) {
    if (s.array) {
      if (!bracket) Fail(kStatusArrayNeedsIndex);
      // An array element takes exactly one index, below the array's size.
      if (indices.size() != 1) Fail(indices.empty() ? kStatusParamFew : kStatusParamTooMany);
      const uint32_t i = Index(indices[0]);
      if (i >= s.values.size()) Fail(kStatusIndexOverMax);
      return &s.values[i];
    }
    if (bracket) Fail(kStatusNoIndex);
    return &s.values[0];
  }

  // For example, VR alone gives kStatusArrayNeedsIndex, LOCKED(1) gives kStatusNoIndex, VR() gives
  // kStatusParamFew and VR(1, 2) gives kStatusParamTooMany.
  void CheckCount(const BasicName& n, bool bracket, const std::vector<double>& indices) {
    if (n.min_indices > 0 && !bracket) Fail(kStatusArrayNeedsIndex);
    if (n.max_indices == 0 && bracket) Fail(kStatusNoIndex);
    if (indices.size() < n.min_indices) Fail(kStatusParamFew);
    if (indices.size() > n.max_indices) Fail(kStatusParamTooMany);
  }

  const BasicName* FindName(const std::string& name) const { return FindBasicName(state_, name); }

  // "(" a, b, ... ")"; the opening bracket is next.
  std::vector<double> Arguments() {
    Expect("(");
    std::vector<double> args;
    // "()" gives an empty argument list.
    if (Accept(")")) return args;
    do args.push_back(Expression());
    while (Accept(","));
    Expect(")");
    return args;
  }

  double Expression() { return Or(); }

  double Or() {
    double v = And();
    while (IsWord("OR")) {
      ++pos_;
      const double r = And();
      // OR and AND work on whole parts bit by bit: 2.5 OR 1 gives 3, and 6 AND 3 gives 2.
      v = static_cast<double>(Whole(v) | Whole(r));
    }
    return v;
  }
  double And() {
    double v = Not();
    while (IsWord("AND")) {
      ++pos_;
      const double r = Not();
      v = static_cast<double>(Whole(v) & Whole(r));
    }
    return v;
  }
  double Not() {
    if (IsWord("NOT")) {
      ++pos_;
      // NOT is looser than comparison, so NOT 1 = 2 is NOT (1 = 2), which gives 1; only exactly 0
      // counts as false.
      return Not() == 0.0 ? 1.0 : 0.0;
    }
    return Comparison();
  }
  double Comparison() {
    const double v = Sum();
    static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
    // IsOp compares the whole token text, and "<=" is already a single token, so the order of kOps
    // does not matter. Only one comparison is taken: in 1 < 2 < 3 the second "<" is left for the
    // caller, which fails on it.
    for (const char* op : kOps) {
      if (!IsOp(op)) continue;
      ++pos_;
      const double r = Sum();
      const std::string_view o = op;
      const bool result = o == "=" ? v == r : o == "<>" ? v != r : o == "<" ? v < r : o == ">" ? v > r
                                                                : o == "<=" ? v <= r : v >= r;
      return result ? 1.0 : 0.0;
    }
    return v;
  }
  double Sum() {
    double v = Product();
    for (;;) {
      if (Accept("+"))
        v += Product();
      else if (Accept("-"))
        v -= Product();
      else
        return v;
    }
  }
  double Product() {
    double v = Unary();
    for (;;) {
      if (Accept("*")) {
        v *= Unary();
      } else if (Accept("/")) {
        const double r = Unary();
        if (r == 0.0) Fail(kStatusDivideByZero);
        v /= r;
      } else if (IsWord("MOD")) {
        ++pos_;
        // MOD truncates both sides: 7.9 MOD 3 gives 1, -7 MOD 3 gives -1, and MOD 0.5 fails as a
        // division by zero.
        const int64_t r = Whole(Unary());
        if (r == 0) Fail(kStatusDivideByZero);
        v = static_cast<double>(Whole(v) % r);
      } else {
        return v;
      }
    }
  }
  double Unary() {
    if (Accept("-")) return -Unary();
    if (Accept("+")) return Unary();
    return Primary();
  }
  double Primary() {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::kNumber:
        ++pos_;
        return t.number;
      case Tok::kText:
        // A text is allowed only directly in PRINT; inside an expression it fails with
        // kStatusDatatype.
        Fail(kStatusDatatype);
      case Tok::kName: {
        if (Reserved(t.text)) Fail(kStatusNeedOperand);
        const std::string name = Take().text;
        const bool bracket = IsOp("(");
        std::vector<double> indices;
        if (bracket) indices = Arguments();
        return Read(name, bracket, indices);
      }
      case Tok::kOp:
        if (Accept("(")) {
          const double v = Expression();
          Expect(")");
          return v;
        }
        // A ")" that follows something other than "(", as in "1+)", gives kStatusRightWithoutLeft,
        // while "()" gives kStatusNeedOperand.
        Fail(IsOp(")") && pos_ > 0 && tokens_[pos_ - 1].text != "(" ? kStatusRightWithoutLeft : kStatusNeedOperand);
      default:
        Fail(kStatusNeedOperand);
    }
  }

  double Read(const std::string& name, bool bracket, const std::vector<double>& indices) {
    if (const BasicName* known = FindName(name)) {
      CheckCount(*known, bracket, indices);
      double v = 0;
      uint32_t st = kStatusSyntax;
      if (known->area_code >= 0)
        st = state_.memory.GetAreaValue(static_cast<uint8_t>(known->area_code), known->area_width, Index(indices[0]),
                                        &v);
      else if (known->read)
        st = known->read(state_, indices, &v);
      if (st) Fail(st);
      return v;
    }
    Symbol* s = state_.variables.Find(name);
    // Reading never creates a variable, unlike assignment.
    if (!s) Fail(kStatusUnknownLabel);
    return *Element(*s, bracket, indices);
  }

  ControllerState& state_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  std::string* output_;
  uint32_t busy_ms_ = 0;
};

}  // namespace

// Works like Line::Read but without tokens: the index goes straight to the area, with no
// CheckCount, and the catch turns a BasicError thrown inside a read function into its status.
uint32_t ReadBasicValue(ControllerState& state, const std::string& name, uint32_t index, double* value) {
  try {
    if (const BasicName* known = FindBasicName(state, name)) {
      if (known->area_code >= 0)
        return state.memory.GetAreaValue(static_cast<uint8_t>(known->area_code), known->area_width, index, value);
      if (!known->read) return kStatusSyntax;
      const double at = index;
      // Names without indices accept only index 0; for the others the index is passed as a
      // one-element span.
      if (known->max_indices == 0) return index == 0 ? known->read(state, {}, value) : kStatusNoIndex;
      return known->read(state, std::span<const double>(&at, 1), value);
    }
    const Symbol* s = state.variables.Find(name);
    if (!s) return kStatusUnknownLabel;
    if (!s->array && index != 0) return kStatusNoIndex;
    if (index >= s->values.size()) return kStatusIndexOverMax;
    *value = s->values[index];
    return 0;
  } catch (const BasicError& e) {
    return e.status;
  }
}

// Tokenizing is inside the outer try, so a tokenizer error gives its status with busy_ms 0. The
// inner catch keeps the delay already added before an error, so "DELAY(100):X=1/0" gives a
// division-by-zero status and busy_ms 100.
BasicOutcome RunBasicLine(ControllerState& state, std::string_view text, std::string* output) {
  BasicOutcome outcome;
  try {
    Line line(state, Tokenize(text), output);
    try {
      line.Run();
    } catch (const BasicError&) {
      outcome.busy_ms = line.busy_ms();
      throw;
    }
    outcome.busy_ms = line.busy_ms();
  } catch (const BasicError& e) {
    outcome.status = e.status;
  }
  return outcome;
}

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[400];
  // The fixed format with 4 decimals rounds the value and always writes a point; this is why the
  // stripping below stops at the point at worst. 400 bytes hold the largest double written this
  // way.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
  if (ec != std::errc()) return "NaN";
  std::string text(buffer, end);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  // A small negative value such as -0.00001 becomes "-0.0000" and then "-0", which is printed as
  // "0"; so does -0.0.
  if (text == "-0") text = "0";
  return text;
}

}  // namespace korvan::sim
