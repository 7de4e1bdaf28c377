// The set-up of a driver on a scratch copy of an example, with the driver's
// step order rearranged by the test: the data-flow check of the set-up
// (kernel/dataflow.h) in the drivers of both programs.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dataflow.h"
#include "kernel/diaglog.h"
#include "kernel/gridbind.h"
#include "kernel/teilmod.h"
#include "testutil.h"

namespace dataflow_test
{
using Order = std::vector<const teilmodellklasse*>;

// A driver whose step order is the program's, changed by `reorder`.
template <class Application>
class Reordered : public Application
{
public:
    std::function<void(Order&)> reorder;

protected:
    Order StepOrder() const override
    {
        Order order = Application::StepOrder();
        if (reorder) reorder(order);
        return order;
    }
};

// Swaps the first places of the modules named `a` and `b`.
inline std::function<void(Order&)> SwapFirstPlaces(std::string a, std::string b)
{
    return [a, b](Order& order)
    {
        const auto named = [&order](const std::string& name)
        { return std::find_if(order.begin(), order.end(), [&](auto* m) { return m->moduleName == name; }); };
        const auto i = named(a), k = named(b);
        if (i != order.end() && k != order.end()) std::iter_swap(i, k);
    };
}

struct SetUpResult
{
    int code = -1;
    std::string screen;
    std::vector<BindingRecord> journal;  // every binding of the set-up
};

// Sets up `control` (the text of an example's control file, its output going
// to output/) in a scratch copy of the example catchment, then tears it down.
template <class Application>
SetUpResult SetUpExample(const std::string& control, const char* program,
                         const std::function<void(Order&)>& reorder = nullptr)
{
    torvi_test::ScratchDir dir;
    torvi_test::CopyExampleCatchment(dir);
    dir.Write("run.ctl", control);
    torvi_test::WorkingDirectory cwd(dir.Path());
    std::ostringstream screen;
    SetUpResult result;
    {
        DiagnosticsLog log(dir.File("diag.xml"), 4, screen);
        std::string name = "run.ctl";
        std::string programName = program;
        char* argv[] = {programName.data(), name.data()};
        Reordered<Application> app;
        app.reorder = reorder;
        SetBindingJournal(&result.journal);
        result.code = torvi_test::CodeOf([&] { app.init(&log, 2, argv, 1); });
        SetBindingJournal(nullptr);
        if (result.code == 0) app.ClearMemory();
    }
    result.screen = screen.str();
    return result;
}

// The producer of `label` in the reads of `module`; "-" when it is no read there.
inline std::string ProducerRead(const std::map<std::string, ModuleDataFlow>& flows, const std::string& module,
                                const std::string& label)
{
    const auto flow = flows.find(module);
    if (flow == flows.end()) return "-";
    for (const GridRead& read : flow->second.reads)
        if (read.label == label) return read.producer;
    return "-";
}

// The example control file `file` of examples/ with its output in output/.
inline std::string ExampleControl(const char* file, const char* outputDirectory)
{
    return torvi_test::ControlText(torvi_test::ReadTextFile(std::string(TORVI_EXAMPLES_DIR) + "/" + file))
        .Replace(outputDirectory, "output/")
        .Text();
}
}  // namespace dataflow_test
