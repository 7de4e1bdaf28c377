// The fixture of both programs' end-state runs: the example catchment copied
// into a scratch folder with an earlier run's storage content file in
// output/, a run of a control text there, an output put on a private full
// device, and the files of a folder for byte-for-byte comparisons.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/stateset.h"
#include "testutil.h"

namespace statesettest
{
namespace fs = std::filesystem;

// The states `names` of a folder after a failed run (`after`) equal those the
// earlier run left (`earlier`), and no temporary or file moved aside is left.
inline void ExpectEarlierStatesKept(const std::map<std::string, std::string>& earlier,
                                    const std::map<std::string, std::string>& after,
                                    const std::vector<const char*>& names)
{
    for (const char* name : names)
    {
        ASSERT_EQ(earlier.count(name), 1u) << name;
        EXPECT_TRUE(after.count(name) && after.at(name) == earlier.at(name)) << name;
    }
    for (const auto& [name, text] : after)
        EXPECT_TRUE(name.find(".earlier_run") == std::string::npos &&
                    name.find(".partial") == std::string::npos)
            << name;
}

// What differs between the two programs' runs.
struct Program
{
    const char* exe;
    std::string (*copyCatchment)(const torvi_test::ScratchDir&);
    const char* storageFile;  // the storage content file the example writes (without folder)
};

#ifdef TORVI_RICHARDS_EXE
inline Program Richards() { return {TORVI_RICHARDS_EXE, torvi_test::CopyExampleCatchment, "storage.txt_0"}; }
#endif
#ifdef TORVI_TOPMODEL_EXE
inline Program Topmodel()
{
    return {TORVI_TOPMODEL_EXE, torvi_test::CopyTopmodelExampleCatchment, "storage.txt"};
}
#endif

// The [model_time] section of a run from `startDay` to `endDay` of January
// 2020 in daily steps, its first step ending at the hour `startHour`.
inline std::string JanuaryTime(int startHour, int startDay, int endDay)
{
    return std::to_string(startHour) + "\n" + std::to_string(startDay) + "\n1\n2020\n24\n" +
           std::to_string(endDay) + "\n1\n2020\n";
}

// The example of torvi-topmodel from `startDay` to `endDay` of January 2020
// in daily steps; with `warm` it starts from the states in its input folder.
inline torvi_test::ControlText TopmodelJanuaryDays(const std::string& example, int startDay, int endDay,
                                                   bool warm)
{
    torvi_test::ControlText t(example);
    t.Section("model_time",
              "24\n" + std::to_string(startDay) + "\n1\n2020\n24\n" + std::to_string(endDay) + "\n1\n2020");
    if (warm)
        t.Replace("0          read flag of the storage grids and section",
                  "1          read flag of the storage grids and section");
    return t;
}

// The example of torvi-richards with every state written at the end of the
// run (write code 3: the soil water, heads and heat, the groundwater grids,
// the layered snow pack, snow days and age); with `warm` it starts from the
// states in its input folder (the read flags of the soil, snow,
// interception and groundwater sections, and the albedo read as a standard
// grid).
inline torvi_test::ControlText RichardsStates(torvi_test::ControlText text, bool warm)
{
    for (const char* line :
         {"theta.stk     theta (stack)\n", "hh.stk        hydraulic_heads (stack)\n",
          "hgeo.stk      geodetic_heads (stack)\n", "gwtheta.asc   Theta_in_GWLEVEL\n",
          "gwlevel.asc   groundwater_level\n", "deltagw.asc   baseflow\n", "snowdays.asc\n", "snowage.asc\n"})
        text.Replace(std::string(line) + "0", std::string(line) + "3");
    for (const char* stack :
         {"tsnow.stk  Temperature_Stack_Snow\n", "thsnow.stk theta_Snow\n",
          "hhsnow.stk hydraulic_heads_Snow\n", "hgsnow.stk geodetic_height_Snow\n",
          "thick.stk  SnowLayerThickness\n", "dens.stk   SnowDensity\n", "upper.asc  upperIndexSnow\n"})
        text.Replace(std::string(stack) + "0 ", std::string(stack) + "3 ");
    if (warm)
    {
        text.Replace("0             read flag of the storage grids",
                     "1             read flag of the storage grids")
            .Replace("0          readgrid flag", "1          readgrid flag")
            .Replace("0          grid read parameter", "1          grid read parameter")
            .Replace("0          readgrid: 1 = start", "1          readgrid: 1 = start")
            .Replace("albedo       albedo      fillcode = 0  readcode = 0  defaultValue = 0.2",
                     "albedo.asc   albedo      fillcode = 0  readcode = 1  defaultValue = 0.2");
    }
    return text;
}

class StateSetRun : public ::testing::Test
{
protected:
    explicit StateSetRun(Program program) : program_(program) {}

    void SetUp() override
    {
        example_ = program_.copyCatchment(dir_);
        ASSERT_FALSE(example_.empty());
        dir_.Write(std::string("output/") + program_.storageFile, "EARLIER RUN\n");
    }

    // Runs the control text `control` (as run.ctl) in the catchment.
    // `stopCommit`, when not empty, is k of the option -stopcommit:k (the
    // run ends itself by SIGKILL after k moves of its end states).
    torvi_test::RunResult Run(const std::string& control, torvi_test::RunOptions o = torvi_test::RunOptions(),
                              const std::string& stopCommit = std::string()) const
    {
        dir_.Write("run.ctl", control);
        o.killAfterSeconds = 300;
        std::vector<std::string> args{"run.ctl"};
        if (!stopCommit.empty()) args.push_back("-stopcommit:" + stopCommit);
        return torvi_test::RunProgram(program_.exe, args, dir_.Path(), o);
    }

    // The private full device of the catchment's folder (a device without
    // room; a test makes it first with TORVI_FULL_DEVICE_OR_SKIP).
    std::string FullDevice() const { return dir_.File("full_device"); }

    // The file `name` of the catchment made a link to the private full
    // device.
    void LinkToFullDevice(const std::string& name) const
    {
        fs::remove(dir_.File(name));
        fs::create_symlink(FullDevice(), dir_.File(name));
    }

    // Runs `control` with the statistics table `table` (in output/) put on
    // the private full device once its header is written: while the first
    // step's output waits at the land-use grid (a FIFO), the table is linked
    // to the device, so that its rows fail at the end of the run.
    torvi_test::RunResult RunWithTableFailingAtTheEnd(const std::string& control,
                                                      const std::string& table) const
    {
        EXPECT_EQ(::mkfifo(dir_.File("output/landuse_codes.asc").c_str(), 0600), 0);
        torvi_test::RunOptions o;
        bool held = false;
        o.alongside = [&](int pid)
        {
            held = torvi_test::WhileWaitingAtFifo(pid, dir_.File("output/landuse_codes.asc"), 120,
                                                  [&] { LinkToFullDevice(table); });
        };
        torvi_test::RunResult r = Run(control, o);
        EXPECT_TRUE(held) << r.out;
        return r;
    }

    // Every plain file of the catchment's folder `folder`, by name.
    std::map<std::string, std::string> Files(const std::string& folder) const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir_.File(folder)))
            if (entry.is_regular_file() && !entry.is_symlink())
                files[entry.path().filename().string()] =
                    dir_.Read(folder + "/" + entry.path().filename().string());
        return files;
    }

    // The files of `folder` as `files` holds them, nothing more.
    void PutFiles(const std::string& folder, const std::map<std::string, std::string>& files) const
    {
        fs::remove_all(dir_.File(folder));
        for (const auto& [name, text] : files) dir_.Write(folder + "/" + name, text);
    }

    std::string Storage() const { return std::string("output/") + program_.storageFile; }

    // The example's control text from `startDay` (its first step ending at
    // the hour `startHour`) to `endDay` of January 2020, reading its grids
    // (and with `warm` its states) from `input`/ and writing into `output`/.
    using ChainText = std::function<std::string(int startHour, int startDay, int endDay, bool warm,
                                                const std::string& input, const std::string& output)>;

    // torvi-richards' example in such a chain, with every state written at
    // the end (RichardsStates).
    ChainText RichardsChain() const
    {
        return [this](int startHour, int startDay, int endDay, bool warm, const std::string& input,
                      const std::string& output)
        {
            torvi_test::ControlText text(example_);
            text.Section("model_time", JanuaryTime(startHour, startDay, endDay))
                .Replace("InitialStateDirectory = grids/", "InitialStateDirectory = " + input + "/")
                .Replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = " + output + "/");
            return RichardsStates(text, warm).Text();
        };
    }

    // An in-place chain in grids/ (days 1, 2 and 3) whose second run is
    // killed before its last move. Its retry (a batch system's, a workflow
    // manager's) finishes the move and is refused (71) with the period to
    // run next and how to compute that period again on purpose; so is every
    // later retry, with no word of a move finished, the folder unchanged and
    // the second day's states in place -- also after the next period was
    // admitted and failed at its set-up (its first step not in the data),
    // after it was killed before its own commit (held at a grid it writes in
    // its step), and after it read the folder and wrote its states into
    // another. The next period run then ends exactly as the undisturbed
    // chain, every file byte for byte, and the record is gone.
    void ExpectRetriesRefusedUntilTheNextPeriodPutsItsStatesInPlace(const ChainText& text)
    {
        torvi_test::RunOptions one;
        one.environment = {"OMP_NUM_THREADS=1"};
        const auto day = [&](int d, bool warm) { return text(24, d, d, warm, "grids", "grids"); };
        ASSERT_EQ(Run(day(1, false), one).exitStatus, 0);
        const std::map<std::string, std::string> afterDay1 = Files("grids");
        ASSERT_EQ(Run(day(2, true), one).exitStatus, 0);
        const std::map<std::string, std::string> afterDay2 = Files("grids");
        ASSERT_EQ(Run(day(3, true), one).exitStatus, 0);
        const std::map<std::string, std::string> undisturbed = Files("grids");

        PutFiles("grids", afterDay1);
        ASSERT_EQ(Run(day(2, true), one, "-1").termSignal, SIGKILL);
        const auto expectRetryRefused = [&](const std::string& after, bool first)
        {
            const std::map<std::string, std::string> before = Files("grids");
            const torvi_test::RunResult r = Run(day(2, true), one);
            torvi_test::ExpectEndedWith(
                r, 71,
                {"the states in grids/ are those at the end of the step of 2.1.2020, 24 h "
                 "(grids/state_set.commit, "
                 "the record of their move into place, keeps their date: the run that put them there ended "
                 "before "
                 "it was done, or could not remove the record), but this run starts with the step of "
                 "2.1.2020, 24 "
                 "h, which does not follow them",
                 "Nothing is lost: the folder holds the whole set of those states. Run next the period that "
                 "starts with the step after 2.1.2020, 24 h; to compute that period again on purpose (a "
                 "spin-up "
                 "that repeats it from those states, or a cold start), remove grids/state_set.commit first"},
                dir_.Path());
            EXPECT_EQ(torvi_test::CountOf(r.out,
                                          first ? "the move is finished now (1 of " : "the move is finished"),
                      first ? 1u : 0u)
                << after << "\n"
                << r.out;
            // nothing changed (but a temporary that a killed run left,
            // which the retry's set-up makes afresh before it is refused)
            std::map<std::string, std::string> now = Files("grids"), was = before;
            for (auto* files : {&now, &was})
                for (auto it = files->begin(); it != files->end();)
                    it = it->first.find(stateset::kTemporarySuffix) != std::string::npos ? files->erase(it)
                                                                                         : std::next(it);
            if (!first)
            {
                EXPECT_TRUE(now == was) << after;
            }
            stateset::CommitRecord record;
            ASSERT_TRUE(stateset::ParseCommitRecord(dir_.Read("grids/state_set.commit"), record)) << after;
            EXPECT_GT(record.members.size(), 5u);
            for (const stateset::RecordedMember& m : record.members)
                EXPECT_TRUE(afterDay2.count(m.name) && dir_.Read("grids/" + m.name) == afterDay2.at(m.name))
                    << after << ": " << m.name;
        };
        expectRetryRefused("the kill", true);
        expectRetryRefused("the first retry", false);

        // the next period admitted, failing at its set-up: its first step,
        // ending at noon, is not in the daily data
        torvi_test::ExpectEndedWith(Run(text(12, 3, 3, true, "grids", "grids"), one), 51,
                                    {"dosnt contain date 3.1.2020, hour 12"}, dir_.Path());
        expectRetryRefused("the next period failing at its set-up", false);

        // the next period killed in its step, before its own commit, as a
        // time limit would
        const std::string held = dir_.File("grids/landuse_codes.asc");
        fs::remove(held);
        EXPECT_EQ(::mkfifo(held.c_str(), 0600), 0);
        torvi_test::RunOptions killed = one;
        killed.alongside = [&](int pid)
        {
            torvi_test::WhileWaitingAtFifo(pid, held, 120,
                                           [&]
                                           {
                                               ::kill(pid, SIGKILL);
                                               fs::remove(held);
                                           });
        };
        EXPECT_EQ(Run(day(3, true), killed).termSignal, SIGKILL);
        expectRetryRefused("the next period killed before its commit", false);

        // the next period reading the folder, writing its states elsewhere
        dir_.Write("elsewhere/.keep", "");
        EXPECT_EQ(Run(text(24, 3, 3, true, "grids", "elsewhere"), one).exitStatus, 0);
        expectRetryRefused("the next period writing its states elsewhere", false);

        const torvi_test::RunResult next = Run(day(3, true), one);
        ASSERT_EQ(next.exitStatus, 0) << next.out;
        EXPECT_EQ(next.out.find("the move is finished"), std::string::npos) << next.out;
        const std::map<std::string, std::string> chain = Files("grids");
        for (const auto& [name, content] : undisturbed)
            EXPECT_TRUE(chain.count(name) && chain.at(name) == content) << name;
        for (const auto& [name, content] : chain) EXPECT_EQ(undisturbed.count(name), 1u) << name;
        EXPECT_FALSE(fs::exists(dir_.File("grids/state_set.commit")));
    }

    // Runs `control` with the options `options` after the control file.
    torvi_test::RunResult RunWithOptions(const std::string& control, const std::vector<std::string>& options,
                                         torvi_test::RunOptions o) const
    {
        dir_.Write("run.ctl", control);
        o.killAfterSeconds = 300;
        std::vector<std::string> args{"run.ctl"};
        args.insert(args.end(), options.begin(), options.end());
        return torvi_test::RunProgram(program_.exe, args, dir_.Path(), o);
    }

    // The files of grids/ but the temporaries.
    std::map<std::string, std::string> WholeFiles() const { return WholeFilesOf("grids"); }

    // An in-place chain in grids/: day 1, W (day 2; with `killW` killed before
    // its last move and retried once, 71) and N (days 3 to 12), N cancelled
    // by Ctrl-C once the fifth day is reached, answered "cancel with next
    // interval" (99). N's last word names the date of the states it put in
    // place and the period to run next; their record keeps that date, so
    // that W retried, N run again, a run after a gap and the period after N
    // are each refused (71) with the folder unchanged; the rest of N's period,
    // from the step after those states, then ends with the record gone and
    // every state and table byte for byte as the undisturbed chain split
    // there leaves them (N run to that date and the rest of its period after).
    void ExpectStatesLeftBeforeThePeriodsEndKeepTheirDate(const ChainText& text, bool killW)
    {
        torvi_test::RunOptions one;
        one.environment = {"OMP_NUM_THREADS=1"};
        const auto days = [&](int from, int to) { return text(24, from, to, true, "grids", "grids"); };
        ASSERT_EQ(Run(text(24, 1, 1, false, "grids", "grids"), one).exitStatus, 0);
        const std::map<std::string, std::string> afterDay1 = Files("grids");
        ASSERT_EQ(Run(days(2, 2), one).exitStatus, 0);
        const std::map<std::string, std::string> afterDay2 = Files("grids");

        PutFiles("grids", afterDay1);
        if (killW)
        {
            ASSERT_EQ(Run(days(2, 2), one, "-1").termSignal, SIGKILL);
            ASSERT_EQ(Run(days(2, 2), one).exitStatus, 71);
        }
        else
        {
            ASSERT_EQ(Run(days(2, 2), one).exitStatus, 0);
        }
        torvi_test::RunOptions press = one;
        press.sigintAfterOutput = "temperature 5.1.2020 24. h";
        press.sigintRepeatUntil = "Cntr-C pressed!";
        press.stdinText = "1\n";
        const torvi_test::RunResult cancelled = Run(days(3, 12), press);
        ASSERT_TRUE(cancelled.sigintSent);
        ASSERT_EQ(cancelled.exitStatus, 99) << cancelled.out;
        const std::string head = "the states it put in place in grids/ are those at the end of the step of ";
        const std::size_t at = cancelled.out.find(head);
        ASSERT_NE(at, std::string::npos) << cancelled.out;
        const int day = std::atoi(cancelled.out.c_str() + at + head.size());
        ASSERT_GE(day, 5);
        ASSERT_LT(day, 12) << "the press came too late for this test";
        const std::string date = std::to_string(day) + ".1.2020, 24 h";
        torvi_test::ExpectEndedWith(
            cancelled, 99,
            {"the run ended before the end of its period (12.1.2020, 24 h): " + head + date +
                 ", and grids/state_set.commit, the record of their move, keeps that date. Run next the "
                 "period that starts with the step after " +
                 date +
                 " (the rest of this period runs to 12.1.2020, 24 h); a run that reads its states from "
                 "grids/ "
                 "and starts with another step is refused (code 71) until a run puts its states there; to "
                 "start from these states with another step on purpose, remove grids/state_set.commit first",
             "exitcode 99"},
            dir_.Path());
        // its last word: nothing but the end follows
        const std::vector<std::string> after = torvi_test::SplitLines(cancelled.out.substr(at));
        for (std::size_t i = 1; i < after.size(); ++i)
            EXPECT_TRUE(after[i].empty() || after[i] == "o.k." || after[i] == "the end." ||
                        after[i] == "exitcode 99")
                << after[i];
        stateset::CommitRecord record;
        ASSERT_TRUE(stateset::ParseCommitRecord(dir_.Read("grids/state_set.commit"), record));
        EXPECT_EQ(stateset::DateText(record.states), date);
        EXPECT_GT(record.members.size(), 5u);

        const std::map<std::string, std::string> left = WholeFiles();
        const std::pair<int, int> refused[] = {{2, 2}, {3, 12}, {day + 2, 12}, {13, 14}};
        for (const auto& [from, to] : refused)
        {
            const std::string trace = "days " + std::to_string(from) + " to " + std::to_string(to);
            const torvi_test::RunResult r = Run(days(from, to), one);
            torvi_test::ExpectEndedWith(
                r, 71,
                {"the states in grids/ are those at the end of the step of " + date +
                     ", put in place by a run that ended before the end of its period (12.1.2020, 24 h; "
                     "grids/state_set.commit, the record of their move, keeps their date), but this run "
                     "starts with the step of " +
                     std::to_string(from) + ".1.2020, 24 h, which is not the step after them",
                 "Run next the period that starts with the step after " + date +
                     " (the rest of that period runs to 12.1.2020, 24 h)"},
                dir_.Path());
            EXPECT_TRUE(WholeFiles() == left) << trace;
        }

        const torvi_test::RunResult rest = Run(days(day + 1, 12), one);
        ASSERT_EQ(rest.exitStatus, 0) << rest.out;
        EXPECT_FALSE(fs::exists(dir_.File("grids/state_set.commit")));
        const std::map<std::string, std::string> chain = Files("grids");

        PutFiles("grids", afterDay2);
        ASSERT_EQ(Run(days(3, day), one).exitStatus, 0);
        ASSERT_EQ(Run(days(day + 1, 12), one).exitStatus, 0);
        const std::map<std::string, std::string> undisturbed = Files("grids");
        for (const stateset::RecordedMember& m : record.members)
            EXPECT_EQ(undisturbed.count(m.name), 1u) << m.name;
        for (const auto& [name, content] : undisturbed)
            EXPECT_TRUE(chain.count(name) && chain.at(name) == content) << name;
        for (const auto& [name, content] : chain) EXPECT_EQ(undisturbed.count(name), 1u) << name;
    }

    // An in-place chain in grids/ whose second day W is killed before its
    // last move: its retry with the folder not flushed after the move is
    // refused, saying that the states are whole and to run again once the
    // disk answers; a retry then is refused as ever. The next period N (day
    // 3) run with each flush of the run failing in turn (its set-up's check
    // of the record, its states, the folder, the new record, the folder
    // after it, after the moves): wherever N ends otherwise than 0, W's retry
    // is still refused (71); once no flush fails N ends 0.
    void ExpectAFailedFlushKeepsTheRetryRefused(const ChainText& text)
    {
        torvi_test::RunOptions one;
        one.environment = {"OMP_NUM_THREADS=1"};
        const auto day = [&](int d) { return text(24, d, d, d > 1, "grids", "grids"); };
        ASSERT_EQ(Run(day(1), one).exitStatus, 0);
        ASSERT_EQ(Run(day(2), one, "-1").termSignal, SIGKILL);
        const torvi_test::RunResult unflushed = RunWithOptions(day(2), {"-failflush:1"}, one);
        torvi_test::ExpectEndedWith(
            unflushed, 71,
            {"a run that was putting its states in place in grids/ ended before it was done "
             "(grids/state_set.commit was left), and the move cannot be checked as finished on the disk: "
             "every state the record lists is in place and whole (each checked against the record), but the "
             "folder ",
             " cannot be flushed to the disk after the moves (Input/output error). Nothing is lost and "
             "nothing "
             "needs to be put there by hand: run again once the disk answers, which finishes the check; a "
             "warm "
             "start from the folder then continues from those states"},
            dir_.Path());
        EXPECT_EQ(unflushed.out.find("may hold a mix"), std::string::npos) << unflushed.out;
        ASSERT_EQ(Run(day(2), one).exitStatus, 71);
        const std::map<std::string, std::string> retried = Files("grids");

        int failing = 1;
        for (; failing < 40; ++failing)
        {
            PutFiles("grids", retried);
            const torvi_test::RunResult next =
                RunWithOptions(day(3), {"-failflush:" + std::to_string(failing)}, one);
            if (next.exitStatus == 0) break;
            EXPECT_TRUE(next.exitStatus == 18 || next.exitStatus == 71) << failing << "\n" << next.out;
            const torvi_test::RunResult retry = Run(day(2), one);
            EXPECT_EQ(retry.exitStatus, 71) << "flush " << failing << " of the next period failing\n"
                                            << next.out << "\n"
                                            << retry.out;
        }
        // the set-up's check, the states' folder, the record, its folder, the moves' folder
        EXPECT_GE(failing, 6);
        EXPECT_LT(failing, 40);
    }

    // The meteorological station files of the catchment (meteo/, all but
    // the gauge and inflow records of routing) ending with the day `lastDay`
    // of January 2020, as data that end before a period's end; 0 puts the
    // whole files back.
    void MeteoDataEndingWith(int lastDay) const
    {
        const fs::path from = fs::path(TORVI_EXAMPLES_DIR) / "meteo";
        for (const auto& entry : fs::directory_iterator(from))
        {
            const std::string name = entry.path().filename().string();
            if (name == "gauge_outlet.dat" || name == "transfer_inflow.dat") continue;
            const std::vector<std::string> lines =
                torvi_test::SplitLines(torvi_test::ReadTextFile(entry.path().string()));
            std::string text;
            for (std::size_t i = 0; i < lines.size(); ++i)
            {
                int year = 0, month = 0, day = 0;
                const bool dated = std::sscanf(lines[i].c_str(), "%d %d %d", &year, &month, &day) == 3;
                if (lastDay > 0 && i >= 5 && dated && (year > 2020 || month > 1 || day > lastDay)) continue;
                if (!lines[i].empty() || i + 1 < lines.size()) text += lines[i] + "\n";
            }
            dir_.Write("meteo/" + name, text);
        }
    }

    // A chain of day 1 (W, cold), N (days 2 to 7, its station data ending
    // after `steps` steps, with day d = 1 + steps) and the rest of N's
    // period; in place in grids/, or (`twoFolders`) each run reading the
    // states of the one before from its folder and writing into a folder of
    // its own. N ends 0, its last word naming the date of its states and the
    // period to run next; its record keeps that date, the period's end and
    // its step length. Every wrong next run (N once more, the rest after a
    // gap, the period after N, W once more in place) is refused (71) with the
    // states of N unchanged; the rest of N's period, from the step after d, ends
    // 0 with every file as the chain split at d leaves it (N run to d and
    // the rest of its period after). Before, N put in place only the states
    // its teardown writes (the storage content file) dated d, the rest of
    // the grids and stacks being W's, and the rest of the period started
    // from that mix (in two folders it failed, the states missing).
    void ExpectDataEndingEarlyLeaveTheWholeSet(const ChainText& text, bool twoFolders, int steps)
    {
        torvi_test::RunOptions one;
        one.environment = {"OMP_NUM_THREADS=1"};
        const int d = 1 + steps;
        const std::string w = twoFolders ? "w" : "grids", n = twoFolders ? "n" : "grids",
                          rest = twoFolders ? "r" : "grids";
        // a run reads its grids from its input folder too
        if (twoFolders)
            for (const char* folder : {"w", "n", "r", "n2", "r2"}) PutFiles(folder, Files("grids"));
        ASSERT_EQ(Run(text(24, 1, 1, false, "grids", w), one).exitStatus, 0);
        const std::map<std::string, std::string> afterW = Files(w);

        MeteoDataEndingWith(d);
        const torvi_test::RunResult early = Run(text(24, 2, 7, true, w, n), one);
        const std::string date = std::to_string(d) + ".1.2020, 24 h";
        torvi_test::ExpectEndedWith(
            early, 0,
            {"the run ended before the end of its period (7.1.2020, 24 h): the states it put in place in " +
             n + "/ are those at the end of the step of " + date + ", and " + n +
             "/state_set.commit, the record of their move, keeps that date. Run next the period that "
             "starts with the step after " +
             date},
            dir_.Path());
        MeteoDataEndingWith(0);
        stateset::CommitRecord record;
        ASSERT_TRUE(stateset::ParseCommitRecord(dir_.Read(n + "/state_set.commit"), record));
        EXPECT_EQ(stateset::DateText(record.states), date);
        EXPECT_EQ(stateset::DateText(record.periodEnd), "7.1.2020, 24 h");
        EXPECT_EQ(record.stepHours, 24);

        const std::map<std::string, std::string> leftN = WholeFilesOf(n);
        std::vector<std::pair<int, int>> wrong = {{2, 7}, {d + 2, 7}, {8, 9}};
        if (!twoFolders) wrong.push_back({1, 1});
        for (const auto& [from, to] : wrong)
        {
            const torvi_test::RunResult r = Run(text(24, from, to, true, n, rest), one);
            EXPECT_EQ(r.exitStatus, 71) << from << " to " << to << "\n" << r.out;
            EXPECT_TRUE(WholeFilesOf(n) == leftN) << from << " to " << to;
        }
        const torvi_test::RunResult next = Run(text(24, d + 1, 7, true, n, rest), one);
        ASSERT_EQ(next.exitStatus, 0) << next.out;
        const std::map<std::string, std::string> chain = Files(rest);

        // the chain split at d
        const std::string n2 = twoFolders ? "n2" : "grids", rest2 = twoFolders ? "r2" : "grids";
        PutFiles(w, afterW);
        ASSERT_EQ(Run(text(24, 2, d, true, w, n2), one).exitStatus, 0);
        ASSERT_EQ(Run(text(24, d + 1, 7, true, n2, rest2), one).exitStatus, 0);
        const std::map<std::string, std::string> split = Files(rest2);
        for (const stateset::RecordedMember& m : record.members) EXPECT_EQ(split.count(m.name), 1u) << m.name;
        for (const auto& [name, content] : split)
            EXPECT_TRUE(chain.count(name) && chain.at(name) == content) << name;
        for (const auto& [name, content] : chain) EXPECT_EQ(split.count(name), 1u) << name;
    }

    // In place in grids/: day 1, then N of 30 days (2 to 31 January) whose
    // station data end after its first step. Its record carries the run's
    // step length, so that of the starts 1, 2, 15 and 29 days after the
    // states only the first is admitted. Before, the record of a run that
    // stopped in its first step held a step length of 0, and every start
    // within the rest of the period was admitted.
    void ExpectStatesOfAFirstStepTakenOverOnlyByTheStepAfter(const ChainText& text)
    {
        torvi_test::RunOptions one;
        one.environment = {"OMP_NUM_THREADS=1"};
        ASSERT_EQ(Run(text(24, 1, 1, false, "grids", "grids"), one).exitStatus, 0);
        MeteoDataEndingWith(2);
        ASSERT_EQ(Run(text(24, 2, 31, true, "grids", "grids"), one).exitStatus, 0);
        MeteoDataEndingWith(0);
        stateset::CommitRecord record;
        ASSERT_TRUE(stateset::ParseCommitRecord(dir_.Read("grids/state_set.commit"), record));
        EXPECT_EQ(record.stepHours, 24);
        const std::map<std::string, std::string> left = WholeFiles();
        for (const int after : {2, 15, 29, 1})
        {
            const torvi_test::RunResult r = Run(text(24, 2 + after, 31, true, "grids", "grids"), one);
            EXPECT_EQ(r.exitStatus, after == 1 ? 0 : 71) << after << " days after\n" << r.out;
            if (after != 1)
            {
                EXPECT_TRUE(WholeFiles() == left) << after << " days after";
            }
        }
    }

    // In place in grids/: day 1, then N (days 2 to 7) whose inputs fail to
    // advance after its first step (the station file of the temperature made
    // a dangling link while the step's land-use grid waits at a FIFO: the
    // next record cannot be read, code 49). N puts the whole set of its
    // first step's states in place, dated; the rest of its period then ends
    // with every file as the chain split after day 2 leaves it.
    void ExpectInputsFailingToAdvanceLeaveTheWholeSet(const ChainText& text)
    {
        torvi_test::RunOptions one;
        one.environment = {"OMP_NUM_THREADS=1"};
        ASSERT_EQ(Run(text(24, 1, 1, false, "grids", "grids"), one).exitStatus, 0);
        const std::map<std::string, std::string> afterW = Files("grids");
        const std::string held = dir_.File("grids/landuse_codes.asc");
        const std::string temperature = dir_.File("meteo/temperature.dat");
        fs::remove(held);
        ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
        torvi_test::RunOptions o = one;
        bool waited = false;
        o.alongside = [&](int pid)
        {
            waited = torvi_test::WhileWaitingAtFifo(pid, held, 120,
                                                    [&]
                                                    {
                                                        fs::rename(temperature, temperature + ".kept");
                                                        fs::create_symlink("no_such_file", temperature);
                                                    });
        };
        const torvi_test::RunResult failed = Run(text(24, 2, 7, true, "grids", "grids"), o);
        ASSERT_TRUE(waited) << failed.out;
        fs::remove(temperature);
        fs::rename(temperature + ".kept", temperature);
        torvi_test::ExpectEndedWith(failed, 49,
                                    {"the run ends with code 49; the storage content file grids/",
                                     "was written whole, with the model "
                                     "states at the end of the step of "
                                     "2.1.2020, 24 h",
                                     "Run next the period that starts with the step after 2.1.2020, 24 h"},
                                    dir_.Path());
        const torvi_test::RunResult rest = Run(text(24, 3, 7, true, "grids", "grids"), one);
        ASSERT_EQ(rest.exitStatus, 0) << rest.out;
        const std::map<std::string, std::string> chain = Files("grids");

        PutFiles("grids", afterW);
        ASSERT_EQ(Run(text(24, 2, 2, true, "grids", "grids"), one).exitStatus, 0);
        ASSERT_EQ(Run(text(24, 3, 7, true, "grids", "grids"), one).exitStatus, 0);
        const std::map<std::string, std::string> split = Files("grids");
        for (const auto& [name, content] : split)
            EXPECT_TRUE(chain.count(name) && chain.at(name) == content) << name;
        for (const auto& [name, content] : chain) EXPECT_EQ(split.count(name), 1u) << name;
    }

    // The files of `folder` but the temporaries.
    std::map<std::string, std::string> WholeFilesOf(const std::string& folder) const
    {
        std::map<std::string, std::string> files = Files(folder);
        for (auto it = files.begin(); it != files.end();)
            it = it->first.find(stateset::kTemporarySuffix) != std::string::npos ? files.erase(it)
                                                                                 : std::next(it);
        return files;
    }

    Program program_;
    torvi_test::ScratchDir dir_;
    std::string example_;
};
// The chains whose data end early: in place or into a second folder, after
// the first step or after the third.
struct EarlyEndCase
{
    const char* name;
    bool twoFolders;
    int steps;  // the steps computed before the data end
};

inline std::vector<EarlyEndCase> EarlyEndCases()
{
    return {{"InPlaceAfterOneStep", false, 1},
            {"InPlaceAfterThreeSteps", false, 3},
            {"TwoFoldersAfterOneStep", true, 1},
            {"TwoFoldersAfterThreeSteps", true, 3}};
}

inline std::string EarlyEndCaseName(const ::testing::TestParamInfo<EarlyEndCase>& info)
{
    return info.param.name;
}
}  // namespace statesettest
