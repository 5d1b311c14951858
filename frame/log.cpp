/*
 * Keeps one process-wide log file behind a static mutex. OpenLog and CloseLog change the file, the
 * level and an atomic open flag together under that lock. Writers read the flag without locking to
 * skip a closed log, format the whole line into a stack buffer first, and hold the lock only to
 * write and flush.
 */
#include "frame/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <type_traits>

#include "platform/static_mutex.h"

namespace korvan::frame {
namespace {

// Trivially destructible, so that the log still works (and closes) while the
// library unloads, after other static objects are gone.
struct LogState {
  platform::StaticMutex mutex;  // guards file and every write to it
  std::FILE* file = nullptr;
  std::atomic<bool> open{false};
  std::atomic<int32_t> level{0};
};
constinit LogState g_log;
static_assert(std::is_trivially_destructible_v<LogState>);

constexpr std::size_t kPrefixMax = 64;

int FormatPrefix(char* out, std::size_t size, const platform::DateTime& t) {
  return std::snprintf(out, size, "%02d/%02d/%d\t%02d:%02d:%02d:%03d  ", t.day, t.month, t.year, t.hour, t.minute,
                       t.second, t.millisecond);
}

}  // namespace

bool LogIsOpen() { return g_log.open.load(std::memory_order_acquire); }

int32_t LogLevel() { return g_log.level.load(std::memory_order_relaxed); }

std::string LogPrefix(const platform::DateTime& time) {
  char prefix[kPrefixMax];
  FormatPrefix(prefix, sizeof prefix, time);
  return prefix;
}

void WriteLogV(const char* format, va_list args) {
  if (!LogIsOpen() || !format) return;
  // Room for the prefix, 1023 message characters and one byte for vsnprintf's terminator.
  char line[kPrefixMax + kLogMessageMax + 1];
  int prefix = FormatPrefix(line, kPrefixMax, platform::LocalTime());
  // A failed or oversized prefix is dropped, and the message then starts at the buffer's
  // beginning.
  if (prefix < 0 || static_cast<std::size_t>(prefix) >= kPrefixMax) prefix = 0;
  int message = std::vsnprintf(line + prefix, kLogMessageMax + 1, format, args);
  if (message < 0) return;
  // vsnprintf returns the untruncated length, so a 1500-character message counts as 1023, the
  // characters actually in the buffer.
  std::size_t length = static_cast<std::size_t>(prefix) + std::min<std::size_t>(message, kLogMessageMax);
  std::lock_guard lock(g_log.mutex);
  // The log can close between the unlocked open check and taking the lock.
  if (!g_log.file) return;
  std::fwrite(line, 1, length, g_log.file);
  // Flushed per line: the log is read to find out why a process ended.
  std::fflush(g_log.file);
}

void WriteLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogV(format, args);
  va_end(args);
}

void WriteLogAt(int32_t min_level, const char* format, ...) {
  if (LogLevel() < min_level) return;
  va_list args;
  va_start(args, format);
  WriteLogV(format, args);
  va_end(args);
}

bool OpenLog(int32_t level, const std::string& path) {
  std::lock_guard lock(g_log.mutex);
  if (g_log.file) {
    std::fclose(g_log.file);
    g_log.file = nullptr;
    g_log.open.store(false, std::memory_order_release);
  }
  g_log.level.store(level, std::memory_order_relaxed);
  // Level 0 keeps the log closed and still counts as success.
  if (level == 0) return true;
  g_log.file = std::fopen(path.c_str(), "a");
  // Set while the lock is still held, so a writer that sees true finds the file already in place.
  g_log.open.store(g_log.file != nullptr, std::memory_order_release);
  return g_log.file != nullptr;
}

void CloseLog() {
  std::lock_guard lock(g_log.mutex);
  g_log.open.store(false, std::memory_order_release);
  g_log.level.store(0, std::memory_order_relaxed);
  if (g_log.file) {
    std::fclose(g_log.file);
    g_log.file = nullptr;
  }
}

}  // namespace korvan::frame
