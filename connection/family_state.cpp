#include "connection/family_state.h"

#include <cstdlib>

namespace korvan::connection {

size_t NextFamilyIndex() {
  static std::atomic<size_t> next{0};
  const size_t index = next.fetch_add(1, std::memory_order_relaxed);
  // A fixed table keeps the lookup free of locks; a new family raises the
  // bound, it is never meant to be reached at run time.
  if (index >= kMaxFamilies) std::abort();
  return index;
}

FamilyStates::~FamilyStates() {
  for (std::atomic<FamilyState*>& slot : slots_) delete slot.exchange(nullptr);
}

FamilyState& FamilyStates::Create(size_t index, std::unique_ptr<FamilyState> (*make)()) {
  std::lock_guard<std::mutex> lock(create_);
  if (FamilyState* s = slots_[index].load(std::memory_order_acquire)) return *s;
  FamilyState* made = make().release();
  slots_[index].store(made, std::memory_order_release);
  return *made;
}

void FamilyStates::CloseAll() {
  for (std::atomic<FamilyState*>& slot : slots_) {
    if (FamilyState* s = slot.load(std::memory_order_acquire)) s->OnClose();
  }
}

}  // namespace korvan::connection
