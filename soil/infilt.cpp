/*
 * Puts an infiltration step in front of the soil model's time step. Construction reads the soil
 * section through the base class, then the infiltration section, and registers two matrices, the
 * excess and the ponding marker, in the shared grid store. For a control value of 1, each step
 * computes the moisture deficit per cell, splits the water input into infiltrating water and
 * excess, and writes the reduced or changed input back in place before the base class runs its own
 * step. The store borrows the matrices, so their entries have to be released before the memory
 * goes.
 */
#include "soil/infilt.h"

#include <cmath>
#include <cstdio>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/statistic.h"
#include "kernel/textreaders.h"
#include "tables/soiltab.h"

infiltrationsmodellklasse::infiltrationsmodellklasse(int* errorOut, const CommonSetup& setup,
                                                     const std::string& section)
    : bodenmodellklasse(errorOut, setup, "soil_model")
{
    // If construction fails, this class's destructor does not run, but its matrix members are
    // still destroyed. The store entries are therefore detached while the matrices exist, and the
    // exception is passed on.
    ConstructGuarded(errorOut,
                     [&]
                     {
                         try
                         {
                             ReadSection(section);
                         }
                         catch (...)
                         {
                             DetachInfiltrationGrids();
                             DetachOwnGrids();
                             throw;
                         }
                     });
}

// Setting each index to 0 makes a second call harmless, which happens when the destructor follows
// Release() or when construction failed before a grid was registered.
void infiltrationsmodellklasse::DetachInfiltrationGrids()
{
    for (int* index : {&markerIndex, &infexIndex})
        if (*index > 0)
        {
            ReleaseGrid(*index);
            *index = 0;
        }
    infiltrationExcess = nullptr;
}

// The matrices are members and are destroyed after this body, so detaching here still finds them
// alive.
infiltrationsmodellklasse::~infiltrationsmodellklasse()
{
    DetachInfiltrationGrids();
    // never thrown from here: a table whose last rows fail has written its message
    try
    {
        infexTable.Finish();
    }
    catch (...)
    {
    }
}

// The section is read sequentially, so the order of the reads is the order of the entries in the
// control file; moving one shifts the meaning of those after it.
void infiltrationsmodellklasse::ReadSection(const std::string& section)
{
    SetInitialised(0);
    infName = section;
    LogMessage(*log, "initialisieren ", infName);
    if (!OpenControlFile()) ThrowFatalWithoutPrefix(*log, 28, "ERROR: error opening ", Setup().controlFile);
    SeekSection("[" + infName + "]", true);
    const std::string sec = " [" + infName + "]";
    // [infiltration_model]: 0 off, 1 computes the infiltration excess, other values create the grids only
    infFlowControl = ReadInt("ignoranzparameter fuer Infiltrationsmodell, dem Vorfahr vom" + sec);
    // flowControl was set by the base class before this section is read. Only the computing mode
    // needs the soil model; other non-zero values pass with it switched off.
    if (flowControl == 0 && infFlowControl == 1)
        ThrowFatalWithoutPrefix(*log, 47, "ERROR: ------------ Fehler in der Steuerdatei! ----------------\n",
                                "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n",
                                "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n",
                                "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n",
                                "abgearbeitet werden. Ende...");
    if (infFlowControl != 0)
    {
        LogMessage(*log, "file infilt, compiled at ", __DATE__, " ", __TIME__);
        // [infiltration_model]: step length in minutes; it replaces the soil model's for the step
        const double dt = ReadDouble("Intervall fuer" + sec, 1e-9);
        if (flowControl != 0 && dt != timeInterval)
            LogMessage(
                *log, "WARNING: the time step of [infiltration_model] (", dt,
                " minutes) differs from the one of [soil_model] (", timeInterval,
                " minutes): the soil parameters are converted with the second, the step uses the first");
        // Must follow the comparison above, which still needs the soil model's interval. An
        // interval of 60 minutes gives 1440 / 60 = 24 steps per day.
        timeInterval = dt;
        stepsPerDay = 1440.0 / dt;
        // [infiltration_model]: file name and write code of the infiltration excess grid (mm per step)
        infexFileName = ReadWord("Name des Infiltrations-Ueberschuss-Grids fuer" + sec);
        infexWriteCode = ReadInt("Writegrid INFEX in" + sec);
        // [infiltration_model]: statistics file of the infiltration excess and its code
        const std::string statKey = "Name des INFEXstatfiles fuer" + sec;
        if (!controlFile || !textscan::ReadWord(controlFile, infexStatFileName, 1200) ||
            !ReadIntValueWord(controlFile, infexStatCode, statKey))
            ControlFileError("[" + infName + "]", statKey);
        textscan::SkipRestOfLine(controlFile);
        // [infiltration_model]: file name and write code of the ponding marker grid
        markerFileName = ReadWord("Name des Saettigungs-Merker-Grids fuer" + sec);
        markerWriteCode = ReadInt("Writegrid Satt-Merker in" + sec);
        // [infiltration_model]: share of the infiltration excess that infiltrates through macropores, 0..1
        macroporeFraction = ReadDouble("Durch Makroporen versickernder Anteil P fuer" + sec, 0.0, 1.0);
        // A borrowed pointer into the store; the step overwrites this grid with the new moisture
        // deficit.
        fillablePorosity = Setup().gridStore[RequireGrid(label::kFillablePorosity)].data;

        struct NewGrid
        {
            OwnedMatrix* grid;
            int* index;
            const std::string* fileName;
            int writeCode;
            const char* label;
        };
        const NewGrid newGrids[] = {
            {&infexGrid, &infexIndex, &infexFileName, infexWriteCode, "infiltration_excess"},
            {&markerGrid, &markerIndex, &markerFileName, markerWriteCode, "infiltration_saturation"}};
        for (const NewGrid& g : newGrids)
        {
            // Cells without a zone get nodata and the rest start at 0. When there is no zone grid,
            // the whole matrix starts at 0.
            g.grid->Allocate(*this, Setup().nrows, Setup().ncols);
            for (int r = 1; r <= Setup().nrows; ++r)
                for (int c = 1; c <= Setup().ncols; ++c)
                    (*g.grid)[r][c] =
                        zoneGrid && IsMissing(zoneGrid[r][c], Setup().nodata) ? Setup().nodata : 0.0;
            const int index = FindFreeGridEntry();
            if (index == 0)
                ThrowFatalWithoutPrefix(*log, 12, "ERROR: no free grid in memeory at ", kGridStoreLimit);
            // The index is recorded after registration, so a failure before that leaves it unset
            // and the cleanup releases nothing that was not registered.
            RegisterGrid(index, *g.fileName, g.grid->get(), nullptr, 1, g.label, g.writeCode, 1,
                         Setup().nrows);
            *g.index = index;
        }
        infiltrationExcess = infexGrid.get();

        infexTable.Open(*this, infexStatFileName, infexStatCode, 6, "Infiltrationueberschuss in mm je Zone  ",
                        infName, Setup().statisticsRecords, Setup().statisticsRecordCount);
    }
    // Runs for control value 0 too. The handle is cleared before the result is checked, so the
    // error path cannot leave a pointer to a closed file.
    if (controlFile)
    {
        const int closed = std::fclose(controlFile);
        controlFile = nullptr;
        if (closed != 0) ThrowFatalWithoutPrefix(*log, 11, "ERROR: error closing ", Setup().controlFile);
    }
    if (!iceFirn)
    {
        const int i = FindGrid(label::kIceFirn);
        iceFirn = i > 0 ? Setup().gridStore[i].data : nullptr;
    }
}

// Entry 0 of the table holds the highest valid code in its code field. With a limit of 12, a grid
// value of 3.7 selects entry 3, while 0.5 or 12.5 yields a suction of 0.
double infiltrationsmodellklasse::SuctionOf(int row, int col) const
{
    const double v = soilTypes ? soilTypes[row][col] : Setup().nodata;
    if (!Setup().soilTable || IsMissing(v, Setup().nodata) || v < 1 || v > Setup().soilTable[0].code)
        return 0.0;
    return Setup().soilTable[static_cast<int>(v)].suction;
}

void infiltrationsmodellklasse::InfiltrationStep(const StepDate& date)
{
    // date and progress line under the infiltration model's name
    std::string soilName = infName;
    // The swap lends the infiltration name to the base step, and soilName keeps the soil model's
    // name until the second swap restores it.
    moduleName.swap(soilName);
    teilmodellklasse::RunStep(date);
    moduleName.swap(soilName);

    infexTable.Reset();
    double** SDgrid = Grid(kSD);
    double** SUZgrid = Grid(kSUZ);
    double** infex = infexGrid.get();
    double** marker = markerGrid.get();
    for (int r = 1; r <= Setup().nrows; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            // Skipped cells keep the nodata value they were given at allocation.
            if (IsMissing(zoneGrid[r][c], Setup().nodata)) continue;
            const int z = ZoneOf(r, c);
            // On glacier cells both results are zeroed, while the water input and the moisture
            // deficit grid stay untouched.
            if (IsGlacierCell(r, c))
            {
                infex[r][c] = 0.0;
                marker[r][c] = 0.0;
            }
            else
            {
                const double w =
                    topmodel::MoistureDeficit(SDgrid[r][c], SUZgrid[r][c], FillablePorosityOf(r, c), SB[r][c],
                                              nFK[r][c], RootDepthOf(r, c));
                fillablePorosity[r][c] = w;
                const double P = waterInput ? waterInput[r][c] : 0.0;
                // The marker goes in with the value of the previous step and comes back updated,
                // so it carries ponding from step to step.
                const topmodel::InfiltrationResult res =
                    topmodel::InfiltrationOf(P, K[r][c], w, SuctionOf(r, c), marker[r][c], macroporeFraction);
                infex[r][c] = res.infex;
                marker[r][c] = res.marker;
                if (waterInput) waterInput[r][c] = res.input;
            }
            // Cells with a zone number of 0 or less get grid values but do not enter the zone
            // statistics.
            if (z > 0) infexTable.AddInOrder(r, c, z, infex[r][c], 1);
        }
    }
    infexTable.End(Date());
    UpdateStatisticGrids(infexIndex, true, false);
    UpdateStatisticGrids(markerIndex, true, false);
}

// The order matters: the infiltration step changes waterInput and fillablePorosity in place, ahead
// of the soil step for the same date.
void infiltrationsmodellklasse::RunStep(const StepDate& date)
{
    if (infFlowControl == 1) InfiltrationStep(date);
    bodenmodellklasse::RunStep(date);
}

void infiltrationsmodellklasse::FlushStatistics()
{
    if (infFlowControl != 0) infexTable.Flush();
    bodenmodellklasse::FlushStatistics();
}

// The table is finished first, then the store entries go, and only then the matrices they point to
// are freed. The base class is released last.
void infiltrationsmodellklasse::Release()
{
    if (infFlowControl != 0)
    {
        infexTable.Finish();
        DetachInfiltrationGrids();
        markerGrid.Reset();
        infexGrid.Reset();
        infexStatFileName.clear();
        infName.clear();
    }
    bodenmodellklasse::Release();
}
