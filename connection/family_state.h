#pragma once
// Per-connection state of the command families. Each family declares its own
// struct (derived from FamilyState) beside its code; the connection owns one
// of each, made on first use, so the connection does not grow a field for
// every function and never includes the layers above it.
//
//   struct DisplayState : connection::FamilyState { ... };
//   DisplayState& d = connection.State<DisplayState>();
//
// A state lives as long as its connection. Its fields are read by any thread
// (application callers, receive threads), so they are atomics or guarded by a
// lock of their own.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>

namespace korvan::connection {

class FamilyState {
 public:
  FamilyState() = default;
  FamilyState(const FamilyState&) = delete;
  FamilyState& operator=(const FamilyState&) = delete;
  virtual ~FamilyState() = default;
  // At the close of the connection, after its locks are given back: wake
  // anybody who waits on the family's own locks.
  virtual void OnClose() {}
};

inline constexpr size_t kMaxFamilies = 16;

// The process-wide index of a family type, counted on first use.
size_t NextFamilyIndex();
template <class T>
size_t FamilyIndex() {
  static const size_t index = NextFamilyIndex();
  return index;
}

class FamilyStates {
 public:
  FamilyStates() = default;
  FamilyStates(const FamilyStates&) = delete;
  FamilyStates& operator=(const FamilyStates&) = delete;
  ~FamilyStates();

  template <class T>
  T& Get() {
    static_assert(std::is_base_of_v<FamilyState, T>);
    const size_t index = FamilyIndex<T>();
    if (FamilyState* s = slots_[index].load(std::memory_order_acquire)) return static_cast<T&>(*s);
    return static_cast<T&>(Create(index, [] { return std::unique_ptr<FamilyState>(new T); }));
  }
  // OnClose of every state made so far.
  void CloseAll();

 private:
  FamilyState& Create(size_t index, std::unique_ptr<FamilyState> (*make)());

  std::mutex create_;
  std::array<std::atomic<FamilyState*>, kMaxFamilies> slots_{};
};

}  // namespace korvan::connection
