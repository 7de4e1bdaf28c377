// Wiring of the example: the set-up of the example as shipped (every module
// on), with the grid store's journal of look-ups and registrations. Every
// label a module looks up or binds must have been registered before it: a
// required one is found, and an optional one that was not there is not
// registered later in the set-up by another module (a module that looks too
// early silently misses a grid that is there by the end of the set-up). A
// module that looks for a label before it registers the label itself (find
// or create) is fine.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "kernel/diaglog.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "testutil.h"

namespace
{
using torvi_test::ScratchDir;
using torvi_test::WorkingDirectory;

// The driver with its grid store in view.
class WiredApplication : public ModellApplication
{
public:
    std::set<std::string> RegisteredLabels() const
    {
        std::set<std::string> labels;
        for (const GridStoreEntry& e : gridStore)
            if (e.InUse() && !e.shortName.empty()) labels.insert(e.shortName);
        return labels;
    }
};

// The example's catchment in a scratch folder, its control file (edited by
// the test) as "example.ctl", the working directory there and the program's
// arguments.
struct WiringRun
{
    explicit WiringRun(const std::function<std::string(const std::string&)>& edit) : cwd(dir.Path())
    {
        const std::string example = torvi_test::CopyExampleCatchment(dir);
        control = example.empty() ? std::string() : edit(example);
        dir.Write("example.ctl", control);
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    ScratchDir dir;
    WorkingDirectory cwd;
    std::string control;  // empty: the example could not be read or edited
    std::ostringstream screen;
    DiagnosticsLog log{dir.File("diag.xml"), 4, screen};
    std::vector<std::string> storage = {"torvi-richards", "example.ctl"};
    std::vector<char*> argv;
};

TEST(Wiring, EveryLabelAModuleLooksUpIsRegisteredBeforeItInTheExample)
{
    WiringRun run([](const std::string& example) { return example; });
    ASSERT_FALSE(run.control.empty());
    std::ostringstream& screen = run.screen;
    DiagnosticsLog& log = run.log;
    std::vector<char*>& argv = run.argv;

    std::vector<BindingRecord> journal;
    auto app = std::make_unique<WiredApplication>();
    SetBindingJournal(&journal);
    try
    {
        app->init(&log, 2, argv.data(), 1);
    }
    catch (...)
    {
        SetBindingJournal(nullptr);
        FAIL() << "the set-up of the example failed:\n" << screen.str();
    }
    SetBindingJournal(nullptr);
    const std::set<std::string> registered = app->RegisteredLabels();
    app->ClearMemory();

    ASSERT_GT(journal.size(), 50u);
    std::set<std::string> modules;
    for (std::size_t i = 0; i < journal.size(); ++i)
    {
        const BindingRecord& b = journal[i];
        if (b.registration || !b.handedBy.empty()) continue;  // a hand-over passes no grid store
        modules.insert(b.module);
        if (b.required)
        {
            EXPECT_GT(b.index, 0) << b.module << " requires " << b.label << " before it is registered";
            continue;
        }
        if (b.index != 0) continue;
        for (std::size_t k = i + 1; k < journal.size(); ++k)
        {
            if (!journal[k].registration || journal[k].label != b.label) continue;
            EXPECT_EQ(journal[k].module, b.module) << b.module << " looked for " << b.label << " before "
                                                   << journal[k].module << " registered it";
        }
    }
    EXPECT_FALSE(registered.empty());
    // the modules of the example that look up grids of others
    for (const char* module : {"evapotranspiration", "snow_model", "interception_model", "unsatzon_model"})
        EXPECT_EQ(modules.count(module), 1u) << module;
    // the soil model binds its own state grids as required ones, with the
    // switches of the example (heat transfer, layered snow pack) on
    std::set<std::string> soilRequired;
    for (const BindingRecord& b : journal)
        if (!b.registration && b.required && b.index > 0 && b.module == "unsatzon_model")
            soilRequired.insert(b.label);
    for (const char* name : {label::kTheta, label::kHydraulicHeads, label::kGeodeticHeads, label::kQDown,
                             label::kSoilTemperatureStack, label::kThawDepthTMod,
                             label::kLowerBoundaryTemperature, label::kGroundwaterDistance, label::kBaseflow,
                             label::kDirectflow, label::kInterflow, label::kUpperIndexSnow})
        EXPECT_EQ(soilRequired.count(name), 1u) << name;
}
// The example as shipped over a few days: after the first step (which binds
// what a module takes at its first use, e.g. the water input of the soil
// model), the steps look up no grid by label. Only the bound handles are used.
class StepJournalApplication : public ModellApplication
{
public:
    std::vector<BindingRecord> journal;

protected:
    void StepStarting() override
    {
        if (++steps_ == 2) SetBindingJournal(&journal);
    }
    void TimeLoopFinished() override { SetBindingJournal(nullptr); }

private:
    int steps_ = 0;
};

TEST(Wiring, StepsAfterTheFirstLookUpNoGridByLabelInTheExample)
{
    // four daily steps
    WiringRun run(
        [](const std::string& example)
        {
            const std::string from = "30         end day\n4          end month";
            if (example.find(from) == std::string::npos) return std::string();
            return torvi_test::ControlText(example)
                .Replace(from, "4          end day\n1          end month")
                .Text();
        });
    ASSERT_FALSE(run.control.empty());
    std::ostringstream& screen = run.screen;
    DiagnosticsLog& log = run.log;
    std::vector<char*>& argv = run.argv;

    auto app = std::make_unique<StepJournalApplication>();
    int status = -1;
    try
    {
        app->init(&log, 2, argv.data(), 1);
        status = app->run();
    }
    catch (...)
    {
        SetBindingJournal(nullptr);
        FAIL() << "the example failed:\n" << screen.str();
    }
    SetBindingJournal(nullptr);
    app->ClearMemory();
    EXPECT_EQ(status, 0) << screen.str();
    std::map<std::string, int> perStep;
    for (const BindingRecord& b : app->journal)
        if (!b.registration) ++perStep[b.module + ": " + b.label];
    for (const auto& entry : perStep)
        ADD_FAILURE() << "looked up per step: " << entry.first << " (" << entry.second << ")";
}
}  // namespace
