/*
 * Keeps the command line's variables and arrays in one map keyed by upper-cased name, with a
 * running total of values that both kinds of definition count against one limit. Defining a name
 * again leaves its values unchanged, and only the global mark can be added.
 */
#include "sim/controller/variables.h"

#include <cctype>

#include "sim/controller/statuses.h"

namespace korvan::sim {

std::string Variables::Normal(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

Symbol* Variables::Find(const std::string& name) {
  auto it = symbols_.find(Normal(name));
  return it == symbols_.end() ? nullptr : &it->second;
}

const Symbol* Variables::Find(const std::string& name) const {
  auto it = symbols_.find(Normal(name));
  return it == symbols_.end() ? nullptr : &it->second;
}

uint32_t Variables::DefineVariable(const std::string& name, bool global) {
  // The length is checked on the name as given, before case folding.
  if (name.size() > kMaxNameLength) return kStatusLabelTooLong;
  if (Symbol* s = Find(name)) {
    if (s->array) return kStatusRedimConflict;
    // Once a name is global it stays global: defining it again without GLOBAL does not clear the
    // mark.
    s->global = s->global || global;
    return 0;
  }
  if (total_ + 1 > kMaxTotalValues) return kStatusOverArraySpace;
  Symbol s;
  s.global = global;
  s.values.assign(1, 0.0);
  symbols_.emplace(Normal(name), std::move(s));
  ++total_;
  return 0;
}

uint32_t Variables::DefineArray(const std::string& name, uint32_t size, bool global) {
  if (name.size() > kMaxNameLength) return kStatusLabelTooLong;
  if (size == 0 || size > kMaxArraySize) return kStatusRedimSize;
  if (Symbol* s = Find(name)) {
    if (!s->array || s->values.size() != size) return kStatusRedimConflict;
    s->global = s->global || global;
    return 0;
  }
  // With 4,194,000 values already held, an array of 400 makes 4,194,400, which is above 1 << 22
  // (4,194,304), so it is refused with kStatusOverArraySpace.
  if (total_ + size > kMaxTotalValues) return kStatusOverArraySpace;
  Symbol s;
  s.array = true;
  s.global = global;
  s.values.assign(size, 0.0);
  symbols_.emplace(Normal(name), std::move(s));
  total_ += size;
  return 0;
}

}  // namespace korvan::sim
