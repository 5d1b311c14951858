#pragma once
// A small interpreter of the controller's BASIC-like language: enough for
// sessions at a command line, not the product's language.
//
//   line       statements separated by ":"; a "'" starts a comment
//   PRINT, ?   expressions and "texts" separated by "," (a tab) or ";"
//              (nothing); a line end follows unless a separator ends it;
//              PRINT #n, ... goes to the host's auto-upload while it is on
//   IFAUTOUP_PORT = 1   auto-upload on for the host that sent it (0: off)
//   name = e   assignment; an unknown name becomes a variable
//   DIM, GLOBAL [DIM]   name or name(size), separated by ","
//   Lock(pw), UnLock(pw)   the password as written, up to ")"
//   DELAY(ms), WA(ms)      the command line stays busy that long afterwards
//   OP(n, v)   sets output n
//   expressions: numbers (12, 12.5, .5, $1F), + - * / MOD, = <> < > <= >=
//              (1 or 0), AND OR (bitwise on whole numbers), NOT (1 for 0,
//              else 0), parentheses, names with indices: VR(i), TABLE(i),
//              D(i), M(i), IN(i), OP(i), AIN(i), AOUT(i), MPOS(axis), ...
//
// Names are matched without regard to case. Numbers print by one rule:
// rounded to 4 decimals, trailing zeros and a trailing point dropped, "-0"
// printed as "0" (12.5, 3, -0.25, 0.3333). Errors stop the line with a
// controller status of the error catalogue (2033 unknown name, 2060 syntax,
// 2092 division by zero, ...); output printed before stays.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::sim {

struct ControllerState;

// A name the language knows besides the variables: a register area or I/O
// (area_code set: values through the memory model) or a name with its own
// access. Indices are the values in parentheses.
struct BasicName {
  const char* name;  // upper case
  uint8_t min_indices = 0;
  uint8_t max_indices = 0;
  int16_t area_code = -1;  // register area, -1 for none
  uint8_t area_width = 0;
  // Own access; null read: not readable; null write: read only; call: the
  // statement form NAME(a, b) (OP(1, 1)). Each returns 0 or a status.
  uint32_t (*read)(ControllerState&, std::span<const double> indices, double* value) = nullptr;
  uint32_t (*write)(ControllerState&, std::span<const double> indices, double value) = nullptr;
  uint32_t (*call)(ControllerState&, std::span<const double> arguments) = nullptr;
};

struct BasicState {
  bool locked = false;
  std::string password;
  // Names other parts of the simulator add; looked up after the built-in
  // ones.
  std::vector<BasicName> extra_names;
};

struct BasicOutcome {
  uint32_t status = 0;    // 0, or the error that stopped the line
  uint32_t busy_ms = 0;   // DELAY and WA of the line
};

// The value of NAME(index), or of a name without an index when index is 0,
// as an expression reads it: 0 or a status. name in upper case.
uint32_t ReadBasicValue(ControllerState& state, const std::string& name, uint32_t index, double* value);

// Runs one line (no line end inside), appending what it prints to output.
BasicOutcome RunBasicLine(ControllerState& state, std::string_view line, std::string* output);

// The controller's way of printing a number.
std::string FormatNumber(double value);

}  // namespace korvan::sim
