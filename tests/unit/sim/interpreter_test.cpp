// The simulator's BASIC interpreter: lines in, printed text and statuses out.
#include <gtest/gtest.h>

#include "sim/controller/interpreter.h"
#include "sim/controller/state.h"
#include "sim/controller/statuses.h"

using namespace korvan::sim;

namespace {

// LineRun keeps only the status and the printed text of one line.
struct LineRun {
  uint32_t status = 0;
  std::string output;
};

// The busy time in the outcome is discarded; the delay test reads it through RunBasicLine
// directly.
LineRun Basic(ControllerState& state, const std::string& line) {
  LineRun r;
  r.status = RunBasicLine(state, line, &r.output).status;
  return r;
}

struct LineCase {
  const char* line;
  const char* output;
  uint32_t status;
};

// Each case runs on a fresh controller after the same set-up lines.
TEST(SimInterpreter, LinesPrintAndFailAsACommandLineDoes) {
  // Statements run left to right and stop at the first failure, keeping what was already printed.
  // "?1+2)" prints "3" before failing, and "?1 : ?nothing : ?2" prints only "1". MODBUS_LONG(4) =
  // -2 fills register 4 with 65534 and register 5 with 65535, so the low word comes first.
  const LineCase cases[] = {
      {"?1+2*3", "7\n", 0},
      {"PRINT (1+2)*3, 7/2; -0.25", "9\t3.5-0.25\n", 0},
      {"?10/3", "3.3333\n", 0},
      {"?-0.00001", "0\n", 0},
      {"?7 MOD 3, $1F, .5", "1\t31\t0.5\n", 0},
      {"?1<2, 2<=1, 3<>3, 1=1 AND 2>1, NOT 0, 6 AND 3 OR 8", "1\t0\t0\t1\t1\t10\n", 0},
      {"?\"a\";\"b\";", "ab", 0},
      {"?", "\n", 0},
      {"a = 12.5 : ?a", "12.5\n", 0},
      {"?arr(2) : arr(2) = 3 : ?arr(2)", "0\n3\n", 0},
      {"VR(10) = 1.5 : ?VR(10), VR_INT(10)", "1.5\t1\n", 0},
      {"TABLE(3) = 0.1 : ?TABLE(3) * 10", "1\n", 0},
      {"OP(3, 1) : ?OP(3), OP(2), IN(0)", "1\t0\t1\n", 0},
      {"MODBUS_LONG(4) = -2 : ?MODBUS_REG(4), MODBUS_REG(5), D(4)", "65534\t65535\t65534\n", 0},
      {"MPOS(2) = -7.5 : ?MPOS(2), UNITS, DPOS", "-7.5\t1\t0\n", 0},
      {"Lock(secret pw) : ?LOCKED : UnLock(wrong)", "1\n", kStatusLocked},
      {"Lock(x) : UnLock(x) : ?LOCKED", "0\n", 0},
      {"?1 : ?nothing : ?2", "1\n", kStatusUnknownLabel},
      {"?1/0", "", kStatusDivideByZero},
      {"?(1+2", "", kStatusRightBracket},
      {"?1+2)", "3", kStatusRightWithoutLeft},
      {"?1+", "", kStatusNeedOperand},
      {"?1 2", "1", kStatusNeedOperator},
      {"?\"open", "", kStatusQuotationNoEnd},
      {"?1 @ 2", "", kStatusInvalidChar},
      {"PRINT #2, \"to\"; 3 : PRINT #0 : ?IFAUTOUP_PORT", "to3\n\n0\n", 0},
      {"PRINT #, 1", "", kStatusNeedOperand},
      {"IN(0) = 0", "", kStatusReadOnly},
      {"?VR(4096)", "", kStatusIndexOverMax},
      {"?arr", "", kStatusArrayNeedsIndex},
      {"?g(1)", "", kStatusNoIndex},
      {"DIM arr(5)", "", kStatusRedimConflict},
      {"DIM VR(3)", "", kStatusReserved},
      {"= 3", "", kStatusSyntax},
  };
  for (const LineCase& c : cases) {
    // Input 0 is set so IN(0) prints 1. The set-up line declares the scalar g and the array
    // arr(4), so "DIM arr(5)" conflicts and "?g(1)" indexes a scalar.
    ControllerState state(64, 64);
    state.memory.io.set_input(0, true);
    ASSERT_EQ(Basic(state, "GLOBAL g : GLOBAL DIM arr(4) : g = 2").status, 0u);
    LineRun r = Basic(state, c.line);
    EXPECT_EQ(r.output, c.output) << c.line;
    EXPECT_EQ(r.status, c.status) << c.line;
  }
}

TEST(SimInterpreter, NumbersPrintByOneRule) {
  const std::pair<double, const char*> cases[] = {
      {12.5, "12.5"}, {3, "3"}, {-0.25, "-0.25"}, {0, "0"}, {-0.0, "0"}, {1.0 / 3, "0.3333"},
      {2.00006, "2.0001"}, {1e9, "1000000000"}, {static_cast<float>(1.1), "1.1"},
  };
  // Numbers round to at most four decimals and drop trailing zeros, and negative zero prints as 0.
  // The float nearest 1.1 therefore still prints as "1.1".
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatNumber(value), text) << value;
}

TEST(SimInterpreter, ValuesSetAtTheCommandLineAreTheMemoryModelsAndBack) {
  ControllerState state(64, 64);
  // Each BASIC name writes through to the memory model: M to coils, D to holding registers, AOUT
  // to the analogue outputs and DT to the table.
  ASSERT_EQ(Basic(state, "M(5) = 1 : D(7) = 258 : AOUT(2) = 2.5 : DT(9) = 0.125").status, 0u);
  EXPECT_TRUE(state.memory.coil(5));
  EXPECT_EQ(state.memory.holding(7), 258);
  EXPECT_FLOAT_EQ(state.memory.io.aout(2), 2.5f);
  EXPECT_DOUBLE_EQ(state.memory.table[9], 0.125);
  state.memory.io.set_ain(1, 4.25f);
  state.memory.set_coil(6, true);
  // AIN and AD read the same input, and MODBUS_BIT and M read the same coil.
  EXPECT_EQ(Basic(state, "?AIN(1), AD(1), MODBUS_BIT(6), M(6)").output, "4.25\t4.25\t1\t1\n");
}

TEST(SimInterpreter, DelayKeepsTheLineBusyAndNamesCanBeAdded) {
  ControllerState state(8, 8);
  std::string out;
  BasicOutcome o = RunBasicLine(state, "?1 : DELAY(250) : WA(50)", &out);
  EXPECT_EQ(o.status, 0u);
  // The busy time is the sum of both waits, 250 + 50 = 300 ms; the line itself returns at once.
  EXPECT_EQ(o.busy_ms, 300u);
  // The added name has only a reader, which yields 42 with status 0. It is found whatever the case
  // of the letters, and assigning to it fails as read-only.
  state.basic.extra_names.push_back(BasicName{"ANSWER", 0, 0, -1, 0, [](ControllerState&, std::span<const double>, double* v) {
                                                *v = 42;
                                                return uint32_t{0};
                                              }});
  EXPECT_EQ(Basic(state, "?answer").output, "42\n");
  EXPECT_EQ(Basic(state, "answer = 1").status, kStatusReadOnly);
}

TEST(SimInterpreter, PrintToAPortGoesToTheHostWhileAutoUploadIsOn) {
  ControllerState state(8, 8);
  // The current peer, 77, is copied into each queued push.
  state.current_peer = 77;
  // While IFAUTOUP_PORT is 1, PRINT #4 goes to the outbox, but a plain "?" still prints locally.
  // The push has type 400, its value is the port number 4 and its payload is "x2\n".
  EXPECT_EQ(Basic(state, "IFAUTOUP_PORT = 1 : PRINT #4, \"x\"; 1+1 : ?\"line\" : ?IFAUTOUP_PORT").output, "line\n1\n");
  ASSERT_EQ(state.auto_upload.outbox.size(), 1u);
  const PendingPush& p = state.auto_upload.outbox.front();
  EXPECT_EQ(p.type, 400);
  EXPECT_EQ(p.value, 4u);
  EXPECT_EQ(std::string(p.payload.begin(), p.payload.end()), "x2\n");
  EXPECT_EQ(p.peer, 77u);
  // A text longer than one message goes in pieces, in order.
  const std::string long_text(2500, 'q');
  // 2500 characters plus the newline make 2501 bytes. They become a piece of kLargestText bytes
  // and then the remainder, which grows the outbox from 1 to 3.
  ASSERT_EQ(Basic(state, "PRINT #1, \"" + long_text + "\"").status, 0u);
  ASSERT_EQ(state.auto_upload.outbox.size(), 3u);
  EXPECT_EQ(state.auto_upload.outbox[1].payload.size(), AutoUpload::kLargestText);
  EXPECT_EQ(state.auto_upload.outbox[2].payload.size(), 2501 - AutoUpload::kLargestText);
  // Off: to the command line again.
  EXPECT_EQ(Basic(state, "IFAUTOUP_PORT = 0 : PRINT #4, 5").output, "5\n");
  // Once the port is switched off, nothing more is queued.
  EXPECT_EQ(state.auto_upload.outbox.size(), 3u);
}

TEST(SimInterpreter, NamedValuesReadOneAtATime) {
  ControllerState state(8, 8);
  ASSERT_EQ(Basic(state, "VR(2) = 1.5 : MPOS(1) = -2 : val = 7 : DIM arr(3) : arr(2) = 9").status, 0u);
  struct Case {
    const char* name;
    uint32_t index;
    uint32_t status;
    double value;
  } cases[] = {
      {"VR", 2, 0, 1.5},   {"MPOS", 1, 0, -2},   {"MPOS", 0, 0, 0},  {"VAL", 0, 0, 7},
      {"ARR", 2, 0, 9},    {"ARR", 3, kStatusIndexOverMax, 0},      {"VAL", 1, kStatusNoIndex, 0},
      {"NOPE", 0, kStatusUnknownLabel, 0}, {"VR", 4096, kStatusIndexOverMax, 0}, {"LOCKED", 0, 0, 0},
      {"MPOS", 64, kStatusParamOverRange, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    // Names are looked up in capitals. The value is checked only on success, since it may be left
    // at -1 otherwise.
    EXPECT_EQ(ReadBasicValue(state, c.name, c.index, &v), c.status) << c.name << c.index;
    if (c.status == 0) {
      // DIM arr(3) allows indices 0 to 2, so index 3 is over the maximum. A scalar accepts only
      // index 0. MPOS 64 fails with a range status rather than an index status.
      EXPECT_EQ(v, c.value) << c.name << c.index;
    }
  }
}

}  // namespace
