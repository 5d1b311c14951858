#pragma once
// The controller's inputs and outputs and its axis parameters: digital
// inputs (IN, area X) and outputs (OP, area Y), analog inputs (AIN, area AD)
// and outputs (AOUT, area DA), and per axis MPOS, DPOS and UNITS. Inputs are
// the outside world's: the host can only read them; the simulator's options
// and tests set them. An axis given a speed moves on its own, so that a
// host watching it sees its positions change.
#include <cstdint>
#include <vector>

#include "platform/tick.h"

namespace korvan::sim {

struct AxisParameters {
  double mpos = 0.0;   // measured position
  double dpos = 0.0;   // demand position
  double units = 1.0;  // encoder counts per user unit
  double speed = 0.0;  // units per second that both positions move by
};

class ControllerIo {
 public:
  static constexpr uint32_t kDigitalCount = 1024;
  static constexpr uint32_t kAnalogCount = 64;
  static constexpr uint32_t kAxisCount = 64;

  ControllerIo()
      : inputs_(kDigitalCount, 0), outputs_(kDigitalCount, 0), ain_(kAnalogCount, 0.0f), aout_(kAnalogCount, 0.0f),
        axes_(kAxisCount), last_advance_(platform::Tick()) {}

  uint32_t digital_count() const { return kDigitalCount; }
  uint32_t analog_count() const { return kAnalogCount; }
  uint32_t axis_count() const { return kAxisCount; }

  // Accessors take an index below the count (callers check); at() guards
  // against a simulator bug.
  bool input(uint32_t i) const { return inputs_.at(i) != 0; }
  void set_input(uint32_t i, bool on) { inputs_.at(i) = on ? 1 : 0; }
  bool output(uint32_t i) const { return outputs_.at(i) != 0; }
  void set_output(uint32_t i, bool on) { outputs_.at(i) = on ? 1 : 0; }
  float ain(uint32_t i) const { return ain_.at(i); }
  void set_ain(uint32_t i, float v) { ain_.at(i) = v; }
  float aout(uint32_t i) const { return aout_.at(i); }
  void set_aout(uint32_t i, float v) { aout_.at(i) = v; }
  AxisParameters& axis(uint32_t i) { return axes_.at(i); }
  const AxisParameters& axis(uint32_t i) const { return axes_.at(i); }

  // Moves the axes that have a speed on to tick now (the engine calls it
  // before anything looks at them).
  void Advance(uint32_t now) {
    const uint32_t elapsed = now - last_advance_;
    last_advance_ = now;
    for (AxisParameters& a : axes_) {
      if (a.speed == 0.0) continue;
      a.mpos += a.speed * elapsed / 1000.0;
      a.dpos += a.speed * elapsed / 1000.0;
    }
  }

 private:
  std::vector<uint8_t> inputs_;
  std::vector<uint8_t> outputs_;
  std::vector<float> ain_;
  std::vector<float> aout_;
  std::vector<AxisParameters> axes_;
  uint32_t last_advance_ = 0;
};

}  // namespace korvan::sim
