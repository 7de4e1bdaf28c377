// Helpers of the configuration tests: a scratch directory per test, a
// diagnostics log whose screen copy is captured, and the error code of a call.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/errors.h"

namespace configtest
{
class ScratchDir
{
public:
    ScratchDir()
    {
        std::string pattern = ::testing::TempDir() + "torvi_config_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        const char* made = mkdtemp(buf.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file into the directory and returns its path.
    std::string Write(const std::string& name, const std::string& content) const
    {
        std::ofstream out(File(name), std::ios::binary);
        out << content;
        return File(name);
    }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A diagnostics log writing into the scratch directory; the screen copy of
// every message is kept for the checks.
struct CapturedLog
{
    explicit CapturedLog(const ScratchDir& dir)
        : log(std::make_unique<DiagnosticsLog>(dir.File("diag.xml"), 4, screen))
    {
    }
    std::string Screen() const { return screen.str(); }
    std::ostringstream screen;
    std::unique_ptr<DiagnosticsLog> log;
};

// Runs the call and returns the code it throws (0 when it returns).
inline int CodeOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const ModelError& e)
    {
        return e.code;
    }
    return 0;
}

inline std::size_t CountOf(const std::string& text, const std::string& pattern)
{
    std::size_t n = 0;
    for (std::size_t p = text.find(pattern); p != std::string::npos; p = text.find(pattern, p + 1)) ++n;
    return n;
}
}  // namespace configtest
