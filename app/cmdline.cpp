/*
 * Turns the command line into a list of control files and hands them to the shared driver loop.
 * RichardsMain passes two callbacks to RunProgram, which owns the log and the top-level error
 * handling: one writes the banner, the other enters RunControlFiles. Control files are found by
 * elimination: a word that is no diagnostics, dump or commit-stop option counts as one. The
 * functions keep no state between calls.
 */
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

bool IsDumpOption(const char* argument)
{
    return std::strstr(argument, "-dumpmode") != nullptr ||
           std::strstr(argument, "-closeAfterDump") != nullptr ||
           std::strstr(argument, "-repairAfterDump") != nullptr;
}

// "-dumpmode:3" matches because its first 10 characters equal "-dumpmode:"; a shorter argument is
// simply unequal, since compare clamps the length. "-dumpmodes" is refused here but accepted by
// IsDumpOption, and this difference is what triggers the warning in RunControlFiles.
bool IsDumpOptionItself(const char* argument)
{
    const std::string a = argument;
    return a == "-dumpmode" || a.compare(0, 10, "-dumpmode:") == 0 || a == "-closeAfterDump" ||
           a == "-repairAfterDump";
}

// Holds positions in argv, not the strings, because the loop passes argv and an index to the
// application. For "prog -diaglevel:INFO a.ctl b.ctl" the result is {2, 3}. With options only it
// is empty, and the loop then returns 0 without a run.
std::vector<int> ControlFileIndices(int argc, char** argv)
{
    std::vector<int> indices;
    for (int i = 1; i < argc; ++i)
        if (!IsDiagnosticsOption(argv[i]) && !IsDumpOption(argv[i]) && !IsCommitStopOption(argv[i]))
            indices.push_back(i);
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
    // An argument holding a dump option's name anywhere is skipped, even a
    // control file such as "my-dumpmode.ctl": say so, so that such a run does
    // not end quietly without computing anything.
    for (int i = 1; i < argc; ++i)
        if (IsDumpOption(argv[i]) && !IsDumpOptionItself(argv[i]))
            LogMessage(
                log, "WARNING: argument ", std::string(argv[i]),
                " holds a dump option's name; it is taken as a dump option, not run as a control file");
    ControlFileLoop loop;
    loop.writeUsage = WriteUsage;
    // An empty std::function tests false, which selects the default application. Capturing by
    // reference is enough because the loop object is used only within this call.
    loop.makeApplication = [&]() -> std::unique_ptr<DriverCore>
    { return makeApplication ? makeApplication() : std::make_unique<ModellApplication>(); };
    loop.installRunHandlers = InstallFloatingPointHandler;
    return RunControlFileLoop(log, argc, argv, ControlFileIndices(argc, argv), loop);
}

int RichardsMain(int argc, char** argv, std::ostream& screen, std::ostream& errors,
                 const ApplicationFactory& makeApplication)
{
    return RunProgram(argc, argv, screen, errors, WriteBanner,
                      [&](DiagnosticsLog& log) { return RunControlFiles(log, argc, argv, makeApplication); });
}
