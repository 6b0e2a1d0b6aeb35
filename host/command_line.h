#pragma once
// The command line as the application receives it: UTF-8 texts.

#include <string>
#include <string_view>
#include <vector>

// The argument as UTF-8; empty when it is empty or not valid UTF-8.
std::string wideToUtf8(std::string_view argument);

// The arguments after the program, each through wideToUtf8.
std::vector<std::string> commandLineArgumentsUtf8(const std::vector<std::string>& commandLine);
// The same for this process's command line; empty when it cannot be read.
std::vector<std::string> commandLineArgumentsUtf8();
