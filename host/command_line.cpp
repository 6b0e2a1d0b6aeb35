/*
 * Turns the saved command line into UTF-8 texts by checking each argument and copying the valid
 * ones unchanged. An argument that fails the check becomes an empty string and is not dropped, so
 * those after it keep their positions. The overload without parameters depends on
 * platform::saveCommandLine having run before it.
 */
#include "command_line.h"

#include <cstdint>

#include "platform/platform.h"

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        // C0 and C1 could begin nothing but overlong forms of ASCII, so two-byte leads start at
        // C2.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 decodes to
        // 0xD800, a surrogate.
        if (length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) return false;
        if (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) return false;
        i += length;
    }
    return true;
}

} // namespace

std::string wideToUtf8(std::string_view argument)
{
    if (argument.empty() || !isValidUtf8(argument)) return {};
    return std::string(argument);
}

std::vector<std::string> commandLineArgumentsUtf8(const std::vector<std::string>& commandLine)
{
    std::vector<std::string> arguments;
    for (std::size_t i = 1; i < commandLine.size(); ++i) arguments.push_back(wideToUtf8(commandLine[i]));
    return arguments;
}

std::vector<std::string> commandLineArgumentsUtf8()
{
    std::vector<std::string> commandLine;
    if (!platform::commandLineArguments(&commandLine)) return {};
    return commandLineArgumentsUtf8(commandLine);
}
