#pragma once
// Variables and arrays that the command line defines (assignment, DIM,
// GLOBAL). Names are matched without regard to case and kept in upper case.
// Arrays are also the named float arrays of commands 146 and 147.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvan::sim {

struct Symbol {
  bool array = false;
  bool global = false;  // defined with GLOBAL
  std::vector<double> values;  // one value for a variable
};

class Variables {
 public:
  static constexpr uint32_t kMaxArraySize = 65536;
  static constexpr uint64_t kMaxTotalValues = 1u << 22;
  static constexpr size_t kMaxNameLength = 63;

  // Null when the name is not defined.
  Symbol* Find(const std::string& name);
  const Symbol* Find(const std::string& name) const;
  // 0, or 2052 when the name is defined otherwise (array against variable,
  // another size), 2053 for a size of 0 or above the limit, 2027 when the
  // total would exceed the space. Defining it again alike changes nothing
  // but the global mark.
  uint32_t DefineVariable(const std::string& name, bool global);
  uint32_t DefineArray(const std::string& name, uint32_t size, bool global);
  const std::map<std::string, Symbol>& all() const { return symbols_; }

  static std::string Normal(const std::string& name);

 private:
  std::map<std::string, Symbol> symbols_;
  uint64_t total_ = 0;
};

}  // namespace korvan::sim
