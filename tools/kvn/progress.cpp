/*
 * The constructor starts a drawing thread only on a terminal, taking the terminal's width when it
 * is at least 40 columns. That thread polls KVN_GetProgress and redraws about every 100 ms,
 * checking stop_ every 10 ms. Finish joins the thread before the last draw, so Draw never runs on
 * two threads at once. Finish also clears active_, which makes the destructor's Finish(false) do
 * nothing.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace kvn {

ProgressBar::ProgressBar(KVN_HANDLE handle, std::string label) : handle_(handle), label_(std::move(label)) {
  if (!::isatty(STDERR_FILENO)) return;
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) width_ = size.ws_col;
  active_ = true;
  thread_ = std::thread([this] { Run(); });
}

ProgressBar::~ProgressBar() { Finish(false); }

void ProgressBar::Run() {
  while (!stop_) {
    Draw(KVN_GetProgress(handle_));
    for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ProgressBar::Draw(double fraction) {
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  // "label [#####.....] 100%": the label takes what the bar leaves.
  const unsigned bar = width_ >= 100 ? 50 : 20;
  std::string label = label_;
  const unsigned room = width_ - bar - 10;
  // At 80 columns the bar is 20 wide and room is 50, so a 60-character label keeps its last 47
  // characters after "...".
  if (label.size() > room) label = "..." + label.substr(label.size() - (room - 3));
  const unsigned filled = static_cast<unsigned>(fraction * bar + 0.5);
  std::string line = "\r" + label + " [" + std::string(filled, '#') + std::string(bar - filled, '.') + "]";
  std::fprintf(stderr, "%s %3d%%", line.c_str(), static_cast<int>(fraction * 100 + 0.5));
  std::fflush(stderr);
}

void ProgressBar::Finish(bool success) {
  if (!active_) return;
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (success) {
    Draw(1.0);
    std::fputc('\n', stderr);
  } else {
    std::fprintf(stderr, "\r%s\r", std::string(width_ - 1, ' ').c_str());
  }
  std::fflush(stderr);
  active_ = false;
}

}  // namespace kvn
