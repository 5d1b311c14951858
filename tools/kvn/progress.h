#pragma once
// A progress bar on standard error for a transfer that runs on the calling
// thread: another thread reads KVN_GetProgress a few times a second and
// redraws the bar. Only when standard error is a terminal; otherwise the
// object does nothing.
#include <atomic>
#include <string>
#include <thread>

#include "korvan.h"

namespace kvn {

class ProgressBar {
 public:
  ProgressBar(KVN_HANDLE handle, std::string label);
  // Stops the bar; Finish() should have been called for a last full bar.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Ends the bar: full and a line break on success, the line cleared
  // otherwise.
  void Finish(bool success);

 private:
  void Run();
  void Draw(double fraction);

  KVN_HANDLE handle_;
  std::string label_;
  bool active_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  unsigned width_ = 80;
};

}  // namespace kvn
