// Telling the user about a failure that ends the program before any window exists.
#pragma once

namespace marlix::platform {

// Shows the text with its title and waits until the user has seen it. On this host it goes to
// standard error, written with a plain system call so it works before any initializer of the
// program has run.
void show_error_message(const char* title, const char* text);

} // namespace marlix::platform
