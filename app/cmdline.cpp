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
// Clears the current application before the application itself is deleted,
// on the normal path and when a run ends with an error, so that a late signal
// never reaches a deleted application.
struct CurrentApplicationReset
{
    ~CurrentApplicationReset() { SetCurrentApplication(nullptr); }
};
}  // namespace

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

void WriteBanner(DiagnosticsLog& log) { WriteProgramBanner(log, VersionText()); }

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
        // Current already during the set-up: a Ctrl-C pressed while a file
        // of the set-up is read or written is kept and answered by the menu
        // at the first step.
        SetCurrentApplication(application.get());
        try
        {
            application->init(&log, argc, argv, index);
        }
        catch (const ModelError& error)
        {
            application->TeardownAfterFailure(error.code);
            throw;
        }
        exitStatus = 0;
        InstallCtrlCHandler();
        InstallFloatingPointHandler();
        try
        {
            exitStatus = application->run();
        }
        catch (const ModelError& error)
        {
            // the states of a whole step still reach the storage content file
            application->TeardownAfterFailure(error.code);
            throw;
        }
        application->ClearMemory();
    }
    return exitStatus;
}

int RichardsMain(int argc, char** argv, std::ostream& screen, std::ostream& errors,
                 const ApplicationFactory& makeApplication)
{
    return RunProgram(argc, argv, screen, errors, WriteBanner,
                      [&](DiagnosticsLog& log) { return RunControlFiles(log, argc, argv, makeApplication); });
}
