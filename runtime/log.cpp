/*
 * Keeps one process-wide log and writes time-stamped lines to its file. `open_log` fills in the
 * shared `RuntimeLog` from the settings, and `log_line` then writes through it, or returns at once
 * while the log is disabled or has no open file. The clock is separate from that state, so a time
 * stamp can be taken with or without the log's mutex held.
 */
#include "runtime/log.h"

#include "platform/local_time.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace marlix {

namespace {

// Atomic because `set_log_clock` replaces it without taking the log's mutex, possibly while
// another thread is stamping a line.
std::atomic<LogClock> log_clock{nullptr};

std::chrono::system_clock::time_point log_now() {
    // Loaded once, so the pointer tested is also the pointer called.
    const LogClock clock = log_clock.load();
    return clock ? clock() : std::chrono::system_clock::now();
}

// The caller holds the log's mutex, so this must write to the stream directly: `log_line` would
// lock the same non-recursive mutex again.
void write_header(RuntimeLog& log, const RuntimeConfig& config) {
    log.stream << "OmbrelNative runtime log\n"
               << "stage=45.9-async-ge-cross-unit-hot-register-cache\n"
               << "config=" << config.config_path.string() << "\n"
               << "started=" << log_timestamp() << "\n"
               << "\n";
}

} // namespace

RuntimeLog& runtime_log() {
    static RuntimeLog log;
    return log;
}

void set_log_clock(LogClock clock) {
    log_clock.store(clock);
}

std::string format_log_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Seconds and milliseconds come from the same reading; floor keeps times before the epoch
    // in the right second.
    const auto seconds = floor<std::chrono::seconds>(when);
    // Always 0 to 999, thanks to the floor: 1 ms before the epoch gives second -1 and 999 ms.
    const auto millis = duration_cast<milliseconds>(when - seconds).count();
    const std::tm local = platform::local_time(system_clock::to_time_t(seconds));
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    return std::string(text, length) + fraction;
}

std::string log_timestamp() {
    return format_log_timestamp(log_now());
}

void open_log(const RuntimeConfig& config) {
    RuntimeLog& log = runtime_log();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.enabled = config.diagnostics.log_to_file;
    log.flush_every_line = config.diagnostics.flush_every_line;
    log.path.clear();
    if (log.stream.is_open()) log.stream.close();
    log.stream.clear();
    if (!log.enabled) return;

    std::filesystem::path name(config.diagnostics.log_file);
    if (name.empty()) name = "OmbrelNative.log";
    // A relative name lands under the base directory, while an absolute one replaces it.
    log.path = config.base_directory / name;
    log.stream.open(log.path, std::ios::out | std::ios::trunc);
    if (!log.stream.is_open()) {
        log.enabled = false;
        log.path.clear();
        log.stream.clear();
        return;
    }
    write_header(log, config);
    if (log.flush_every_line) log.stream.flush();
}

void log_line(std::string_view message) {
    RuntimeLog& log = runtime_log();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (!log.enabled || !log.stream.is_open()) return;
    log.stream << "[" << log_timestamp() << "] " << message << "\n";
    if (log.flush_every_line) log.stream.flush();
}

void log_status(std::string_view label, std::string_view message) {
    std::string line;
    line.reserve(label.size() + 2 + message.size());
    line.append(label).append(": ").append(message);
    log_line(line);
}

} // namespace marlix
