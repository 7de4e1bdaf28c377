/*
 * Builds text from printf arguments, system error numbers and doubles, mostly for messages. The
 * functions share no state; ExactText only lends ExactChars a buffer.
 */
#include "kernel/stringformat.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up the list it is given, so it gets a copy and args stays fresh for
    // the writing pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0)
    {
        // vsnprintf also writes a closing zero: a text of 3 characters needs 4 here, and the
        // second resize cuts the zero off.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    return text;
}

std::string FileAccessReason(const std::string& path, int error, const std::string& more)
{
    std::string text;
    if (error != 0) text = std::strerror(error);
    if (error == ENOENT)
    {
        // a missing folder (an output folder not yet made) is named as such,
        // not only the file the program tried first
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        // A bare file name has an empty parent and is passed over; the error_code form keeps a
        // failed lookup from throwing.
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
            text += "; the folder " + folder.string() + " does not exist";
    }
    if (!path.empty() && path[0] != '/')
    {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::current_path(ec);
        if (!ec)
        {
            if (!text.empty()) text += "; ";
            text += "relative names are taken from the folder " + folder.string();
        }
    }
    if (!more.empty()) text += (text.empty() ? "" : "; ") + more;
    return text.empty() ? text : " (" + text + ")";
}

char* ExactChars(char* p, char* end, double value)
{
    char* const after = std::to_chars(p, end, value, std::chars_format::general, 6).ptr;
    double back = 0.0;
    const auto read = std::from_chars(p, after, back);
    // 264.00264 first becomes "264.003", which reads back as another number, so the shortest exact
    // form overwrites it. NaN equals nothing, itself included, and needs its own test.
    if ((read.ec == std::errc() && back == value) || std::isnan(value)) return after;
    return std::to_chars(p, end, value, std::chars_format::general).ptr;
}

std::string ExactText(double value)
{
    // to_chars writes no closing zero, so the returned end sets the length.
    char text[32];
    return std::string(text, ExactChars(text, text + sizeof text, value));
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
