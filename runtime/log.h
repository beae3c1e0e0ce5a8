// The runtime log.
//
// An optional text file, switched on by [Diagnostics] LogToFile, for what a user should be able
// to send back after a run: the paths and back ends chosen at start-up and the failures and
// state changes of the presenters and the GE back end. Emulation diagnostics go to standard
// error instead. Any thread may log; every operation holds the log's mutex for its whole
// length, and the time stamp is taken inside it, so lines never interleave and stay in time
// order. Lines logged before `open_log` are dropped; a file that cannot be created switches the
// log off silently.
#pragma once

#include "runtime/config/config.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace marlix {

struct RuntimeLog {
    std::mutex mutex;
    std::ofstream stream;
    std::filesystem::path path; // empty while no file is open
    bool enabled = false;
    bool flush_every_line = true;
};

RuntimeLog& runtime_log();

// Sets the log up from the settings; calling it again closes the current file and starts over.
void open_log(const RuntimeConfig& config);

void log_line(std::string_view message);

// "label: message" as one line.
void log_status(std::string_view label, std::string_view message);

// Local time as "YYYY-MM-DD HH:MM:SS.mmm", from one reading of the log's clock.
std::string log_timestamp();
std::string format_log_timestamp(std::chrono::system_clock::time_point when);

// The clock the log reads; null restores the system clock. Tests fix the time with it.
using LogClock = std::chrono::system_clock::time_point (*)();
void set_log_clock(LogClock clock);

} // namespace marlix
