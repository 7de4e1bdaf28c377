// Set-up of the routing module: the header of "[routing_model]", the
// network of routing subbasins, the tables and the observed discharge.
#include "routing/abfluss.h"

#include <cmath>
#include <cstdio>

#include "kernel/errors.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "kernel/timeseriesfile.h"
#include "kernel/valuerange.h"
#include "routing/lake.h"
#include "routing/subbasin.h"

namespace
{
constexpr std::size_t kObservedBudget = 1000000;  // bytes of the observed-discharge reader
constexpr int kWindowRows = 21;                   // observed rows around the step, row 10 the step
// Limits of the header values: the intervals of a table and the routing
// sub-steps of a step (the tables and the sub-step arrays are sized by them).
constexpr double kMostTableIntervals = 100000;
constexpr int kMostRoutingSubSteps = 10000;
}  // namespace

// Failures inside the guarded body end up as a code in errorOut. The order of the steps is fixed
// by what they consume: the header gives the routing sub-steps, the description block the inflow
// and abstraction counts, InitTracers the tracer count, and the shared arrays are sized from these
// before BuildNetwork hands their address to the subbasins. The control file has to stay open
// until CreateRoutedTable has read the output unit.
abflussmodellklasse::abflussmodellklasse(int* errorOut, const CommonSetup& setup, const std::string& section,
                                         int tracerTotal, const TracerSettings* tracerSettings, int readFlag)
    : teilmodellklasse(setup, section, errorOut, 1, true), storageReadFlag(readFlag)
{
    ConstructGuarded(
        errorOut,
        [&]
        {
            // A module that is switched off leaves here with its arrays unsized, which is why
            // InitTracers and RewindInput ask IsActive() again before they touch anything.
            if (!IsActive()) return;
            LogMessage(*log, "file abfluss, compiled at ", __DATE__, ", ", __TIME__);
            // Flow control 2 asks for observed discharge to be put in place of routed discharge.
            // BuildNetwork passes the flag on with the channel parameters, so it must be set
            // before the network is built.
            substituteObserved = flowControl == 2 ? 1 : 0;
            records_ = setup.statisticsRecords;
            recordCount_ = setup.statisticsRecordCount;
            start_ = setup.start;
            const int Z = Setup().numZones;
            // Indexed by zone code, hence the size of the highest code plus one. Subbasins reach
            // this copy through the pointer to arrays_.
            arrays_.codeToIndex.assign(static_cast<std::size_t>(Setup().maxZoneCode) + 1, 0);
            for (int c = 0; c <= Setup().maxZoneCode; ++c)
                arrays_.codeToIndex[c] = Setup().zoneIndexByCode[c];
            // Filled from position 1 by BuildNetwork. Since a zone that is already a tributary is
            // refused there, the entries cannot outgrow this size, and the positions after the
            // last tributary stay 0.
            tributaryZones_.assign(2 * Z + 1, 0);
            downstreamZone_.assign(Z + 1, 0);
            subbasinOfZone_.assign(Z + 1, 0);

            ReadHeader();
            // The whole block is taken over as text right after the header, while the control file
            // stands at it. Later steps may therefore move to other sections before BuildNetwork
            // parses the texts.
            const routing::DescriptionBlock block = routing::ReadDescriptionBlock(controlFile, *log);
            block.LogCounts(*log);
            inflowCount_ = block.totals.zl;
            abstractionCount_ = block.totals.al;

            int error = 0;
            // InitTracers reports through its code instead of throwing, so the code is thrown
            // again here to stop the set-up.
            InitTracers(&error, tracerTotal, tracerSettings, records_, recordCount_);
            if (error != 0) ThrowCode(error);
            // Must follow ReadHeader and InitTracers, which set routingSubSteps and tracerCount.
            arrays_.Resize(Z, inflowCount_, tracerCount, routingSubSteps, abstractionCount_ + 2);
            arrays_.relativeArea.assign(Z + 1, 0.0);
            for (int z = 0; z <= Z; ++z) arrays_.relativeArea[z] = Setup().zoneTable[z].f(4);
            arrays_.areaFactor.assign(Z + 1, 1.0);
            arrays_.observedColumn.assign(Z + 1, 0);
            // The header was read before this array had its size, so its column pairs were parked
            // in pendingColumns_. If a zone is named twice, the later pair wins; a zone without a
            // pair keeps column 0.
            for (const auto& p : pendingColumns_) arrays_.observedColumn[p.first] = p.second;
            // Tracers count from 1, so entry 0 belongs to no tracer and keeps -9999.
            arrays_.halfLife.assign(tracerCount + 1, -9999.0);
            for (int i = 1; i <= tracerCount; ++i) arrays_.halfLife[i] = this->tracerTable[i].halfLife;

            maxirrig_.assign(tracerCount + 1, std::vector<double>(Z + 1, 0.0));
            maxirrigReservoir_.assign(tracerCount + 1, std::vector<double>(Z + 1, 0.0));
            served_.assign(Z + 1, 0);
            given_.assign(Z + 1, 0.0);
            // Has to run before BuildNetwork, which gives lakeFlowControl_ and storageReadFlag to
            // the subbasins as it creates them.
            ReadLakeModel("[lake_model]");
            CreatePrecOnLakes();
            fitLin_.assign(kWindowRows, std::vector<FitSums>(Z + 1));
            fitLog_.assign(kWindowRows, std::vector<FitSums>(Z + 1));
            BuildNetwork(block);

            // Entry 0 of subbasins_ is an empty pointer because descriptions count from 1; the
            // test on s skips it.
            for (auto& s : subbasins_)
                if (s)
                {
                    s->PrepareReservoirs(controlFile, start_);
                    s->PrepareAbstractions(controlFile);
                }
            routing::IrrigationArrays irrigation;
            for (int tr = 0; tr <= tracerCount; ++tr)
            {
                // These are raw pointers into the inner vectors of maxirrig_ and
                // maxirrigReservoir_. Resizing those vectors later would leave the subbasins with
                // dangling rows.
                maxirrigRows_.push_back(maxirrig_[tr].data());
                maxirrigReservoirRows_.push_back(maxirrigReservoir_[tr].data());
            }
            irrigation.maxirrig = maxirrigRows_.data();
            irrigation.maxirrigFromReservoirs = maxirrigReservoirRows_.data();
            irrigation.served = &served_;
            irrigation.given = &given_;
            for (auto& s : subbasins_)
                if (s)
                {
                    s->CheckSubbasinArea();
                    s->Channels().WriteWQTable();
                    s->SetIrrigation(irrigation);
                }
            // Both structures hold bare pointers into member vectors, so they are filled after the
            // last assignment of these vectors, and the vectors must keep their size from here on.
            routingTarget_ = {tributaryZones_.data(), downstreamZone_.data(), subbasinOfZone_.data()};
            abfrel_ = {arrays_.relativeArea.data(), arrays_.areaFactor.data()};

            CreateRoutedTable();
            OpenObserved();
            CloseControlFile();
        });
}

abflussmodellklasse::~abflussmodellklasse() = default;

// Reads the control file strictly forward from its current position, so the calls must stay in the
// order of the lines in the section. Missing or unreadable table values and unknown subbasin codes
// stop the set-up.
void abflussmodellklasse::ReadHeader()
{
    // line 3: table range [l/s/km2], table intervals, sub-steps per step; a
    // value that is missing, not a number or outside its limits
    {
        std::string line;
        // The result is kept instead of tested at once: without a line each value counts as
        // missing, so the first one read ends in the same message as an incomplete line.
        const bool haveLine = textscan::ReadLine(controlFile, line);
        // Shared by the four reads below, which take their values from left to right in one line;
        // swapping two calls would swap their values.
        std::size_t pos = 0;
        const auto notFound = [&]
        {
            ThrowFatal(*log, 17,
                       "values for min/max specific discharge and/or discharge and time interval "
                       "splitting   \nnot found in control file");
        };
        // a value that is there but outside its range is named with it
        const auto number = [&](double& v, const std::string& what, const ValueRange& range)
        {
            std::string written;
            const textscan::NumberWord r =
                haveLine ? textscan::ScanCheckedFinite(line, pos, v, written) : textscan::NumberWord::Missing;
            // A missing or unreadable word gives the general message, while a number that was read
            // but lies outside its limits is reported with its name, the written text and the
            // range.
            if (r == textscan::NumberWord::Missing || r == textscan::NumberWord::NotANumber) notFound();
            if (r == textscan::NumberWord::OutOfRange || !range.Holds(v))
                ControlValueOutOfRange(log, moduleName, what, written, range);
        };
        // [routing_model] lowest and highest specific discharge of the water-level/discharge tables
        number(qSpecMin, "lowest specific discharge of the water-level/discharge tables in [routing_model]",
               ValueRange{0.0, kNoUpperBound, true, false, "l/s/km2"});
        // The range starts at the lowest discharge just read, so qSpecMin has to be read and
        // checked first.
        number(qSpecMax,
               "highest specific discharge of the water-level/discharge tables in [routing_model] (above the "
               "lowest)",
               ValueRange{qSpecMin, kNoUpperBound, true, false, "l/s/km2"});
        // [routing_model] intervals of the tables, logarithmic between the two (a real number: its
        // integer part is the count of table rows less one)
        number(wqIntervals, "number of intervals of the water-level/discharge tables in [routing_model]",
               ValueRange{1.0, kMostTableIntervals});
        // routing sub-steps per time step (time interval splitting)
        const ValueRange subStepRange{1, kMostRoutingSubSteps};
        if (!(haveLine && ScanControlInteger(*this, line, pos, routingSubSteps,
                                             "routing sub-steps per time step (time interval splitting)",
                                             false, &subStepRange)))
            notFound();
    }
    // line 4: routed-discharge statistics file and its write code
    ReadNameAndCode("name of the Qstatfiles for ", qStatFile, qStatWriteCode);
    // line 5: observed-discharge file
    observedFile = ReadWord("name of spec.discharge files for ");
    PrependDirectory(Setup().inputDirectory, observedFile);
    // line 6: (zone code, column) pairs, one pair per line
    columnCount = ReadInt("number column descriptors for", 0, kMaxTableEntries);
    // Only the first two words of a line are used; the rest is skipped, so remarks may follow the
    // pair.
    for (int k = 1; k <= columnCount; ++k)
    {
        int code = 0, column = 0;
        const std::string what = "column indexing in routing model";
        if (!ReadIntValueWord(controlFile, code, "a subbasin index for " + what))
            ThrowFatal(*log, 17, "error reading a subbasin index for ", what);
        if (!ReadIntValueWord(controlFile, column, "a column number for " + what))
            ThrowFatal(*log, 17, "error reading a column number for ", what);
        // The code is tested against the table limits before it is used as an index. A code
        // outside them becomes 0 and so fails the zone test below with 41, like a code that is no
        // subbasin.
        const int z = code >= 0 && code <= Setup().maxZoneCode ? Setup().zoneIndexByCode[code] : 0;
        if (z < 1 || z > Setup().numZones)
            ThrowFatal(*log, 41, "there is no subbasin with code ", code,
                       " (column descriptor of the observed discharge)");
        // A negative column is stored as 0, the value for no observed column: the pair (7, -1)
        // leaves subbasin 7 without observations.
        pendingColumns_.emplace_back(z, column < 0 ? 0 : column);
        textscan::SkipRestOfLine(controlFile);
    }
    // "Zeitoffset": steps before the goodness-of-fit sums start
    fitOffset = ReadInt("Zeitoffset fuer Beginn der R-square-Berechnung fuer ");
}

// The table must hold count + 1 entries, as tracers stand at 1 .. count and entry 0 is copied
// along. Needs routingSubSteps from the header for the decay per sub-step. Exceptions raised while
// the tables are opened do not leave the method but are turned into the error code.
void abflussmodellklasse::InitTracers(int* error, int count, const TracerSettings* table,
                                      StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    tracerCount = 0;
    tracerTable.assign(1, TracerSettings{});
    tracerTables_.clear();
    // An empty table at index 0 keeps tracer i and its statistics table at the same index.
    tracerTables_.resize(1);
    // With no tracers the count stays 0, so loops over 1 .. tracerCount do nothing while the
    // arrays still have their entry 0.
    if (!IsActive() || count < 1 || table == nullptr) return;
    try
    {
        tracerCount = count;
        tracerTable.assign(table, table + count + 1);
        // Held as a double so that the step length is divided without losing its fraction.
        const double S = routingSubSteps;
        // A tracer that is not radioactive keeps the factor 1, so multiplying by it changes
        // nothing.
        subStepDecay_.assign(count + 1, 1.0);
        for (int i = 1; i <= count; ++i)
        {
            TracerSettings& t = tracerTable[i];
            // The step is converted from minutes to days, so half-lives are in days. With a step
            // of 1440 minutes and a half-life of 1 day the factor is exp(-1 / 1.4427) = 0.5. A
            // half-life of 0 or below gives the factor 0, that is, nothing is left after one step.
            if (t.radioactive == 1)
            {
                // decay per step and per routing sub-step
                t.decayFactor = t.halfLife > 0.0
                                    ? std::exp(-(timeInterval / 60.0 / 24.0) / (t.halfLife * 1.442695041111))
                                    : 0.0;
                // Applied once per sub-step, these factors multiply to the decay of the whole
                // step: for the same tracer and 24 sub-steps each is about 0.9715, and 0.9715 to
                // the power 24 is 0.5 again.
                subStepDecay_[i] =
                    t.halfLife > 0.0
                        ? std::exp(-(timeInterval / S / 60.0 / 24.0) / (t.halfLife * 1.442695041111))
                        : 0.0;
            }
            // one value per subbasin, each counting once (no cell areas)
            ZoneTableSource source = ZoneTableSource::Of(*this);
            source.relCellArea = nullptr;
            source.nrows = source.ncols = 1;
            tracerTables_.emplace_back();
            // The file name is cut from its parts: three characters of the tracer name, five of
            // the module name and three of the extension. Tracer "chloride" in module
            // "routing_model" with extension "stat" gives "chlrouti.sta" after the path.
            tracerTables_.back().Open(
                source,
                FormatText("%s%.3s%.5s.%.3s", t.path.c_str(), t.name.c_str(), moduleName.c_str(),
                           t.statisticsExtension.c_str()),
                t.statisticsCode, 99,
                FormatText("tracer concentration for tracer %d (%s) ", i, t.name.c_str()), moduleName,
                records, recordCount);
        }
    }
    catch (const ModelError& e)
    {
        if (error) *error = e.code;
    }
    catch (...)
    {
        if (error) *error = kNonIntegerExceptionCode;
    }
}

// Decides whether lakes take part in routing and whether stored states are read. Without a lake
// grid the section is not looked for at all, and storageReadFlag keeps the value given to the
// constructor.
void abflussmodellklasse::ReadLakeModel(const std::string& section)
{
    if (FindGrid(label::kLakeCodes) == 0)
    {
        LogMessage(*log, "INFO: no LAKE-grid was found in ", moduleName, "\n",
                   "Lake modelling is switched off for ", moduleName, ".\n");
        return;
    }
    SeekSection(section, true);
    // [lake_model]: 0 keeps the lakes out of routing
    lakeFlowControl_ = ReadInt("flow control parameter for ");
    // Spin-up overrides the value just read: lakes stay out of routing and no stored state is
    // read, whatever the section says.
    if (Setup().spinUpMode != 0)
    {
        lakeFlowControl_ = 0;
        storageReadFlag = 0;
    }
    else if (lakeFlowControl_ != 0)
    {
        // three lines of the other modules, then the read flag of the lakes
        std::string line;
        // The lines are passed over unread, but they must be there, because the read flag is found
        // by its position after them.
        for (int k = 0; k < 3; ++k)
            if (!textscan::ReadLine(controlFile, line))
                ThrowFatal(*log, 17, "section ", section, ": readgrids not found in control file");
        storageReadFlag = ReadInt("readgrids for ");
    }
    else
        storageReadFlag = 0;
}

// Runs whether or not lakes are routed, so the grid is in the store in both cases.
void abflussmodellklasse::CreatePrecOnLakes()
{
    // A free entry is looked for before memory is taken; index 0 means that the store is full.
    const int index = FindFreeGridEntry();
    if (index == 0) ThrowFatal(*log, 12, "no more free grids in memory, (max. ", 1000, ")!");
    // The matrix is moved into the member first, since the store is then given the pointer to its
    // data.
    precOnLakes_ = OwnedMatrix(*this, Setup().nrows, Setup().ncols);
    RegisterGrid(index, label::kPrecOnLakes, precOnLakes_.get(), nullptr, 1, label::kPrecOnLakes, 0, 1,
                 Setup().nrows);
    precOnLakesIndex_ = index;
}

// Turns the description texts into subbasin objects and, alongside, into three zone-indexed views
// of the network: the list of tributaries, the downstream zone of a zone, and the number of the
// description that belongs to it. A second pass checks the order of the descriptions once these
// views are complete.
void abflussmodellklasse::BuildNetwork(const routing::DescriptionBlock& block)
{
    const int Z = Setup().numZones;
    routing::DescriptionLimits limits;
    limits.codeToIndex = &arrays_.codeToIndex;
    limits.zones = Z;
    limits.inflows = inflowCount_;
    const int N = static_cast<int>(block.texts.size());
    subbasins_.resize(N + 1);
    std::vector<routing::ReservoirTracer> reservoirTracers(tracerCount + 1);
    for (int i = 1; i <= tracerCount; ++i)
    {
        reservoirTracers[i].name = tracerTable[i].name;
        reservoirTracers[i].radioactive = tracerTable[i].radioactive;
        reservoirTracers[i].halfLife = tracerTable[i].halfLife;
    }
    std::vector<int> tributaryOf(Z + 1, 0);  // TG code whose channel takes the zone
    int nextTributary = 1;
    routing::LakeGrids lakeGrids;
    routing::LakeGeometry geometry;
    if (lakeFlowControl_ != 0)
    {
        lakeGrids = routing::BindLakeGrids(*this, tracerCount);
        geometry.cellSize = Setup().cellsize;
        geometry.nodata = Setup().nodata;
        geometry.rows = Setup().nrows;
        geometry.columns = Setup().ncols;
        // First column 1 and last column 0 make an empty range. Rows outside the active ones keep
        // it, and so does the whole grid if there is no table of active columns.
        geometry.validColumns.assign(Setup().nrows + 1, {1, 0});
        for (int r = Setup().firstRow; r <= Setup().lastRow && Setup().activeColumns; ++r)
            geometry.validColumns[r] = {Setup().activeColumns[r].first, Setup().activeColumns[r].last};
    }
    // Enters a zone as tributary of subbasin tg. A zone can drain into one subbasin only: if zone
    // 5 is listed under subbasin 8 and again under 9, the second entry stops with 41.
    auto addTributary = [&](int code, int tg)
    {
        const int u = arrays_.codeToIndex[code];
        if (tributaryOf[u] != 0)
            ThrowFatal(*log, 41, "zone ", code, " is a tributary of subbasin ", tributaryOf[u],
                       " and of subbasin ", tg, ": its runoff would be routed twice");
        tributaryOf[u] = tg;
        tributaryZones_[nextTributary++] = u;
        downstreamZone_[u] = arrays_.codeToIndex[tg];
    };

    for (int k = 1; k <= N; ++k)
    {
        LogMessage(*log, "reading routing description ", k);
        const routing::RoutingDescription d =
            routing::ParseDescription(block.texts[k - 1], limits, *log, moduleName);
        const int own = arrays_.codeToIndex[d.code];
        // The entry is still 0 unless an earlier description has claimed this zone, because
        // description numbers start at 1.
        if (subbasinOfZone_[own] != 0)
            ThrowFatal(*log, 41, "there are two routing descriptions for subbasin ", d.code);
        routing::SubbasinCounts counts;
        counts.nOL = d.counts.ol;
        counts.nSumTrib = d.counts.sumtrib;
        counts.nZL = d.counts.zl;
        counts.nAL = d.counts.al;
        counts.nSP = d.counts.sp;
        // The subbasin is given the address of arrays_ and not a copy, so it works on the same
        // arrays as the module and its neighbours.
        subbasins_[k] = std::make_unique<routing::routingclass>(
            log, &arrays_, d.code, timeInterval, counts, d.area, d.factor, reservoirTracers,
            Setup().inputDirectory, Setup().outputDirectory, storageReadFlag);
        routing::routingclass& s = *subbasins_[k];
        if (lakeFlowControl_ != 0) s.AttachLakes(lakeGrids, geometry);
        subbasinOfZone_[own] = k;
        // One channel for one upstream zone; the zone is also entered as a tributary of this
        // subbasin.
        for (const auto& c : d.ol)
        {
            s.Channels().SetChannelParams(c.e, c.code, {}, routingSubSteps, substituteObserved, c.parameters,
                                          qSpecMin, qSpecMax, wqIntervals);
            addTributary(c.code, d.code);
        }
        // Several upstream zones share one channel here, yet each is entered as a tributary of its
        // own. Code 4 with the further codes 5 and 6 under subbasin 9 gives three tributary
        // entries, all draining to 9, and a single set of channel parameters.
        for (const auto& c : d.sumtrib)
        {
            addTributary(c.code, d.code);
            for (int t : c.furtherCodes) addTributary(t, d.code);
            s.Channels().SetChannelParams(c.e, c.code, c.furtherCodes, routingSubSteps, substituteObserved,
                                          c.parameters, qSpecMin, qSpecMax, wqIntervals);
        }
        // These inflows get a channel but no tributary entry, so they do not appear in the zone
        // network.
        for (const auto& z : d.zl)
        {
            std::string file = z.file;
            // An empty name stays empty; with the directory in front it would look like a file
            // name.
            if (!file.empty()) PrependDirectory(Setup().inputDirectory, file);
            s.SetZulaufModus(z.channel.e, z.channel.code, z.mode, file, z.startRow, z.Q, z.column, start_);
            s.Channels().SetChannelParams(z.channel.e, z.channel.code, {}, routingSubSteps,
                                          substituteObserved, z.channel.parameters, qSpecMin, qSpecMax,
                                          wqIntervals);
        }
        for (const auto& a : d.al) s.SetAblaufModus(a.e, a.text, routingSubSteps, start_);
        for (const auto& p : d.sp) s.SetSpeicherParams(p.e, p.text, routingSubSteps);
    }

    // routing keeps the written order: a subbasin written before one of its
    // upstream subbasins receives that tributary's unrouted runoff
    for (int k = 1; k <= N; ++k)
    {
        const int code = subbasins_[k]->Channels().Code();
        for (int u = 1; u <= Z; ++u)
        {
            // Looks for zones that drain into this subbasin but are described later. If subbasin
            // 12 is block 3 and drains to subbasin 20 in block 2, then k = 2 finds 3 > 2 and
            // warns. Zones without a description have number 0 and are passed over. The run goes
            // on after the warning.
            if (downstreamZone_[u] != arrays_.codeToIndex[code] || subbasinOfZone_[u] <= k) continue;
            LogMessage(*log, "WARNING: the routing description of subbasin ",
                       subbasins_[subbasinOfZone_[u]]->Channels().Code(), " stands after that of subbasin ",
                       code, " downstream of it: subbasin ", code,
                       " receives its unrouted runoff (list upstream subbasins first)");
        }
    }
}

// Sets up the statistics table of routed discharge. The unit has to be read before the header is
// written, as the title depends on it.
void abflussmodellklasse::CreateRoutedTable()
{
    const int Z = Setup().numZones;
    routedRecords_.assign(Z + 1, ZoneRecord{});
    // The table works on a copy of the zone records, so routed values do not overwrite those of
    // the common zone table.
    for (int z = 0; z <= Z; ++z) routedRecords_[z] = Setup().zoneTable[z];
    // A member and not a local variable, because its address is handed to the table as the single
    // row of a 1 x 1 grid.
    routedRecordsData_ = routedRecords_.data();
    int error = 0;
    routedTable_ = std::make_unique<routstatistic>(
        &error, log, nullptr, 1, 1, &routedRecordsData_, arrays_.relativeArea.data(), Z, qStatWriteCode, 5,
        qStatFile, Setup().outputDirectory, Setup().outputListCount, Setup().outputList);
    // the unit of the table: third line of "[output_interval]"
    SeekSection("[output_interval]", true);
    std::string line;
    textscan::ReadLine(controlFile, line);
    textscan::ReadLine(controlFile, line);
    // a value that cannot be read leaves the unit at 0
    std::size_t pos = 0;
    std::string written;
    int unit = 0;
    if (textscan::ReadLine(controlFile, line) &&
        textscan::ScanCheckedInt(line, pos, unit, written) == textscan::NumberWord::Read)
        statisticsUnit = unit;
    // The code of the table's constructor is looked at before the table is first used.
    if (error != 0) ThrowCode(error);
    const char* title = statisticsUnit == 0   ? "routed discharge [mm per subbasin] "
                        : statisticsUnit == 1 ? "routed discharge [ m3 per sec ] "
                                              : "routed discharge (unknown measure)";
    observedRecord_ = routedTable_->WriteStatHeader(title, moduleName, records_, recordCount_);
}

// Serves both the constructor and RewindInput, so it builds a new reader and sets the window and
// the end count afresh. It leaves the reader at the row after the window, with the start date in
// window row 10.
void abflussmodellklasse::OpenObserved()
{
    observed_ = std::make_unique<TimeSeriesFile>();
    bool unreadable = false;
    try
    {
        const textscan::QuietLongLines quiet;
        observed_->Open(observedFile, kObservedBudget);
    }
    catch (const ModelError&)
    {
        unreadable = true;  // the first data row cannot be read
    }
    catch (const textscan::LongLineError& e)
    {
        // a line longer than any a gauge file holds (a file without line ends)
        ThrowFatal(*log, 203, "error analysing or reading ", observedFile, " at row ",
                   observed_->CurrentRow(), " or before \n(", textscan::LongLineReason(e.end), ")");
    }
    // Tested before the read errors, so a file that cannot be opened is no failure: routing goes
    // on without comparison and without substitution. A file that opens but cannot be read stops
    // with 203.
    if (observed_->Status() == TimeSeriesFile::kCannotOpen)
    {
        LogMessage(*log, "INFO: error opening ", observedFile,
                   "\nRouting will be done without comparison to observed discharge data!");
        observedEndCount_ = 10;
        substituteObserved = 0;
        observed_.reset();
        return;
    }
    if (unreadable || observed_->Status() == TimeSeriesFile::kReadError)
        ThrowFatal(*log, 203, "error analysing or reading ", observedFile, " at ", observed_->ErrorPlace(),
                   " \n(e.g. due to wrong formatting or wrong number of columns or start date not "
                   "found)");
    observedOpen_ = true;
    const int K = observed_->Columns();
    // A column the file does not have is set to 0, so that it never indexes past the window: with
    // 4 data columns, a descriptor asking for column 6 becomes 0.
    for (int& j : arrays_.observedColumn)
        if (j > K) j = 0;
    // Window columns count from 1 and those of the reader from 0, hence K + 1 entries here and j -
    // 1 in GetValue below. Column 0 keeps 0.0.
    arrays_.observedWindow.assign(kWindowRows, std::vector<double>(K + 1, 0.0));
    observedEndCount_ = 0;
    // the row of the start date
    observed_->SetRow(-1);
    while (true)
    {
        observed_->NextRow();
        // The end of the file is reached without a row of the start date. This is counted and not
        // treated as an error.
        if (observed_->Status() == TimeSeriesFile::kPastEnd)
        {
            observedEndCount_ = 1;
            break;
        }
        observed_->GetDate(observedDate_[0], observedDate_[1], observedDate_[2], observedDate_[3]);
        // Years below 1000 are taken as counted from 1900: 98 becomes 1998, while 2005 stays as it
        // is.
        if (observedDate_[0] < 1000) observedDate_[0] += 1900;
        // Year, month, day and hour must all agree; a start that falls between two rows is not
        // matched by the nearest one.
        if (observedDate_[0] == start_.year && observedDate_[1] == start_.month &&
            observedDate_[2] == start_.day && observedDate_[3] == start_.hour)
            break;
    }
    // Loads the start row and the ten after it. Rows past the end of the file are counted: with
    // three rows left after the start date, window rows 10 to 13 hold data and 14 to 20 raise the
    // count by 7.
    for (int r = 10; r < kWindowRows; ++r)
    {
        for (int j = 1; j <= K; ++j) arrays_.observedWindow[r][j] = observed_->GetValue(j - 1);
        if (observed_->Status() == TimeSeriesFile::kPastEnd) ++observedEndCount_;
        observed_->NextRow();
        if (observed_->Status() != TimeSeriesFile::kPastEnd)
        {
            // The date is taken after moving on, so it belongs to the next row to be loaded and
            // not to the one just stored. At the end of the file the last date read is kept.
            observed_->GetDate(observedDate_[0], observedDate_[1], observedDate_[2], observedDate_[3]);
            if (observedDate_[0] < 1000) observedDate_[0] += 1900;
        }
    }
    // There are no observations loaded from before the start, so the earlier half of the window
    // repeats the values of the start row.
    for (int r = 0; r < 10; ++r) arrays_.observedWindow[r] = arrays_.observedWindow[10];
}

// Puts the inputs back to the start for another pass over the same period.
void abflussmodellklasse::RewindInput()
{
    if (!IsActive()) return;
    for (std::size_t k = 1; k < subbasins_.size(); ++k)
        if (subbasins_[k]) subbasins_[k]->RewindInput();
    // the observed discharge is read again from the start date too, so that
    // every pass is compared with the observations of its own dates
    if (observedOpen_) OpenObserved();
}
