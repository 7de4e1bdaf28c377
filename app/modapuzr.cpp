#include "app/modapuzr.h"

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/modelobj.h"

void ModellApplication::init(DiagnosticsLog* log, int /*argc*/, char** argv, int controlFileIndex)
{
    log_ = log;
    controlFile_ = argv[controlFileIndex];
    FilePtr controlFile(std::fopen(controlFile_.c_str(), "r"));
    if (!controlFile) ThrowFatal(*log_, 28, "FATAL: error opening ", controlFile_);
}

int ModellApplication::run() { return 0; }

void ModellApplication::ClearMemory() {}
