#include "app/cmdline.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/modapuzr.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/signals.h"

namespace
{
constexpr const char* kDiagLevelOption = "-diaglevel:";
constexpr const char* kDiagFileOption = "-diagfile:";

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Clears the current application before the application itself is deleted,
// on the normal path and when a run ends with an error, so that a late signal
// never reaches a deleted application.
struct CurrentApplicationReset
{
    ~CurrentApplicationReset() { SetCurrentApplication(nullptr); }
};

void WriteTopLevelAbort(DiagnosticsLog& log, int code)
{
    LogMessage(log, "FATAL: Program aborted with exit code ", code);
}
}  // namespace

int DiagnosticsLevelFromName(const std::string& value)
{
    std::string upper = value;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static const char* const kLevels[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG"};
    for (int level = 0; level < 5; ++level)
        if (upper == kLevels[level]) return level;
    return 4;
}

bool IsDiagnosticsOption(const char* argument)
{
    return StartsWith(argument, kDiagLevelOption) || StartsWith(argument, kDiagFileOption);
}

bool IsDumpOption(const char* argument)
{
    return std::strstr(argument, "-dumpmode") != nullptr ||
           std::strstr(argument, "-closeAfterDump") != nullptr ||
           std::strstr(argument, "-repairAfterDump") != nullptr;
}

bool IsDumpOptionItself(const char* argument)
{
    const std::string a = argument;
    return a == "-dumpmode" || a.compare(0, 10, "-dumpmode:") == 0 || a == "-closeAfterDump" ||
           a == "-repairAfterDump";
}

DiagnosticsOptions ParseDiagnosticsOptions(int argc, char** argv)
{
    DiagnosticsOptions options;
    for (int i = 1; i < argc; ++i)
    {
        if (StartsWith(argv[i], kDiagLevelOption))
            options.maxLevel = DiagnosticsLevelFromName(argv[i] + std::strlen(kDiagLevelOption));
        else if (StartsWith(argv[i], kDiagFileOption))
            options.fileName = argv[i] + std::strlen(kDiagFileOption);
    }
    return options;
}

std::vector<int> ControlFileIndices(int argc, char** argv)
{
    std::vector<int> indices;
    for (int i = 1; i < argc; ++i)
        if (!IsDiagnosticsOption(argv[i]) && !IsDumpOption(argv[i])) indices.push_back(i);
    return indices;
}

std::string VersionText()
{
    // The revision-control date field sits between two '$'; they are removed.
    std::string text = std::string("Richards, Version 10.00.01, last change $Date: ") + __DATE__ +
                       " $, build " + __DATE__ + " " + __TIME__;
    std::string out;
    for (char c : text)
        if (c != '$') out += c;
    return out;
}

void WriteBanner(DiagnosticsLog& log)
{
    LogMessage(log, std::string(76, '-'));
    LogMessage(log, "Torvi-KLV (OpenMP) ");
    LogMessage(log, "64-bit Version on Linux ");
    LogMessage(log, "Version: ", VersionText());
    LogMessage(log,
               "Torvi - distributed water balance model for river catchments\n"
               "(interception, evapotranspiration, snow and glaciers, soil water after Richards,\n"
               "groundwater, surface flow and discharge routing on a regular grid)\n"
               "authors: the Torvi developers; contact: see README.md of the source distribution");
    LogMessage(log, std::string(75, '-'));
}

void WriteUsage(DiagnosticsLog& log)
{
    LogMessage(log,
               "FATAL: \nusage: torvi-richards|torvi-mpi <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th "
               "cntrl-file]] [-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] "
               "[-dumpmode [-closeAfterDump|-repairAfterDump]]\n");
    LogMessage(
        log,
        "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in Richards "
        "approach only) leave the expected range, a dumpfile is written containing the actual internal "
        "registers (can be used for debugging) ",
        "\n-closeAfterDump: Torvi stops the program execution immediately (usefull to prevent the hard "
        "disk from beeing filled up with dumpfiles)",
        "\n-repairAfterDump: let Torvi try to repair the unexpected results, e.g. a soil temperature that "
        "is higher or lower than that of both neighboring soil layers will be set to the "
        "maxumum/minimum of the neighboring layers etc. Although the error is repaired it may well "
        "happen that the hard disk is flooded with other dump files.");
}

int RunControlFiles(DiagnosticsLog& log, int argc, char** argv, const ApplicationFactory& makeApplication)
{
    if (argc < 2)
    {
        WriteUsage(log);
        ThrowCode(2);
    }
    // An argument holding a dump option's name anywhere is skipped, even a
    // control file such as "my-dumpmode.ctl": say so, so that such a run does
    // not end quietly without computing anything.
    for (int i = 1; i < argc; ++i)
        if (IsDumpOption(argv[i]) && !IsDumpOptionItself(argv[i]))
            LogMessage(
                log, "WARNING: argument ", std::string(argv[i]),
                " holds a dump option's name; it is taken as a dump option, not run as a control file");
    int exitStatus = 0;
    for (int index : ControlFileIndices(argc, argv))
    {
        std::unique_ptr<ModellApplication> application =
            makeApplication ? makeApplication() : std::make_unique<ModellApplication>();
        CurrentApplicationReset reset;  // destroyed before the application
        application->init(&log, argc, argv, index);
        SetCurrentApplication(application.get());
        exitStatus = 0;
        InstallCtrlCHandler();
        InstallFloatingPointHandler();
        exitStatus = application->run();
        application->ClearMemory();
    }
    return exitStatus;
}

int RichardsMain(int argc, char** argv, std::ostream& screen, std::ostream& errors,
                 const ApplicationFactory& makeApplication)
{
    const DiagnosticsOptions options = ParseDiagnosticsOptions(argc, argv);

    std::unique_ptr<DiagnosticsLog> log;
    try
    {
        log = std::make_unique<DiagnosticsLog>(options.fileName, options.maxLevel, screen);
    }
    catch (const ModelError& error)
    {
        // No log exists to take the top-level messages.
        errors << "FATAL: the diagnostics file cannot be created; program aborted with exit code "
               << error.code << std::endl;
        return error.code;
    }
    catch (const std::exception& error)
    {
        errors << "FATAL: " << error.what()
               << " while creating the diagnostics file; program aborted with exit code "
               << kNonIntegerExceptionCode << std::endl;
        return kNonIntegerExceptionCode;
    }
    {
        // Absolute, so that the fault handler finds the file whatever the working directory.
        std::error_code ec;
        std::filesystem::path diagPath = std::filesystem::absolute(log->FileName(), ec);
        SetFaultDiagnosticsFile(ec ? log->FileName() : diagPath.string());
    }

    int exitStatus = 0;
    try
    {
        WriteBanner(*log);
        exitStatus = RunControlFiles(*log, argc, argv, makeApplication);
        LogMessage(*log, "exitcode ", exitStatus);
        LogMessage(*log, "o.k.\n\nthe end.");
    }
    catch (const ModelError& error)
    {
        LogMessage(*log, "FATAL: Exception ", error.code, " caught at top level!");
        WriteTopLevelAbort(*log, error.code);
        exitStatus = error.code;
    }
    catch (const std::exception& error)
    {
        // bad_alloc and the like: the file is still closed properly.
        LogMessage(*log, "FATAL: Exception caught at top level: ", std::string(error.what()), "!");
        WriteTopLevelAbort(*log, kNonIntegerExceptionCode);
        exitStatus = kNonIntegerExceptionCode;
    }
    catch (...)
    {
        LogMessage(*log, "FATAL: Unknown exception caught at top level!");
        WriteTopLevelAbort(*log, kNonIntegerExceptionCode);
        exitStatus = kNonIntegerExceptionCode;
    }

    SetFaultDiagnosticsFile("");
    log->Close();
    log.reset();
    return exitStatus;
}
