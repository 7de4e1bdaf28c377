// DiagnosticsLog: the one message sink of the program.
//
// Messages are chained as stream items: a first text item (or string object)
// starting with a level prefix ("FATAL: ", "ERROR: ", "WARNING: ", "INFO: ",
// "DEBUG: ", "SKIP: "), further items, and a last text item "[end-entry]". Every message
// is echoed to the screen without its prefix; messages up to the maximum level
// also go, one XML <line> element each, into the diagnostics file, which
// follows the FEWS PI diagnostics format (root Diag, version 1.2).
//
// The log holds per-message state and no lock: worker threads must hold the
// program's one unnamed OpenMP critical section around a whole message chain.
#pragma once

#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>

class DiagnosticsLog
{
public:
    static constexpr const char* kDefaultFileName = "Torvi_Diag.xml";
    // Exit code of a diagnostics file that cannot be created or written.
    static constexpr int kFileFailureCode = 320;
    static constexpr const char* kPiNamespace = "http://www.wldelft.nl/fews/PI";
    static constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
    static constexpr const char* kPiDiagSchema =
        "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";

    // Opens the diagnostics file (empty name: the default) and writes the XML
    // head and the start line. Falls back to the default name in the working
    // directory; throws ModelError{kFileFailureCode} when that fails
    // too.
    DiagnosticsLog(const std::string& fileName, int maxLevel, std::ostream& screen = std::cout);
    ~DiagnosticsLog();
    DiagnosticsLog(const DiagnosticsLog&) = delete;
    DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

    // Closes an open written line, writes the finish line and "</Diag>" and
    // closes the file. Safe to call more than once.
    void Close();

    DiagnosticsLog& operator<<(const char* text);
    DiagnosticsLog& operator<<(const std::string& text);
    DiagnosticsLog& operator<<(char c);
    DiagnosticsLog& operator<<(int v);
    DiagnosticsLog& operator<<(unsigned int v);
    DiagnosticsLog& operator<<(long v);
    DiagnosticsLog& operator<<(unsigned long v);
    DiagnosticsLog& operator<<(long long v);
    DiagnosticsLog& operator<<(unsigned long long v);
    DiagnosticsLog& operator<<(float v);
    DiagnosticsLog& operator<<(double v);
    DiagnosticsLog& operator<<(const void* p);
    DiagnosticsLog& operator<<(decltype(std::setw(0)) width);
    DiagnosticsLog& operator<<(DiagnosticsLog& (*fn)(DiagnosticsLog&));
    DiagnosticsLog& operator<<(void (*fn)(DiagnosticsLog&));

    const std::string& FileName() const { return fileName_; }
    int MaxLevel() const { return maxLevel_; }
    int CurrentLevel() const { return level_; }
    bool FileGood() const { return file_.is_open() && file_.good(); }
    // A write to the diagnostics file (or its close) failed, a full disk
    // and the like: the messages from then on are missing from it (the
    // screen still has them). WriteFailure gives the system's reason ("" when
    // nothing failed).
    bool WriteFailed() const { return writeFailed_; }
    std::string WriteFailure() const;

    // Text of an item as it goes into the XML file (escaping; level and line
    // start handled by the log). Exposed for tests.
    static std::string EscapeText(const std::string& text);
    // The text as well-formed UTF-8 for the XML file: valid UTF-8 is kept,
    // any other byte is read as Latin-1 and transcoded, control characters
    // other than tab and line break become '?'.
    static std::string XmlSafeCharacters(const std::string& text);
    // Local time in the form YYYY-MM-DDTHH:MM:SS.
    static std::string TimeStamp();

private:
    void Text(const std::string& text, bool mayEnd);
    void PrepareText(std::string text, bool mayEnd);
    void BeginItem();
    bool EntryWritten() const;
    void FlushFile();
    template <class T>
    DiagnosticsLog& Plain(const T& v);

    std::ostream& screen_;
    std::ofstream file_;
    std::string fileName_;
    int maxLevel_ = 4;
    int processNumber_ = 0;
    bool entryStart_ = true;
    bool skip_ = false;
    int level_ = 0;
    bool closed_ = false;
    bool writeFailed_ = false;
    int writeError_ = 0;
    std::string prepared_;
};
