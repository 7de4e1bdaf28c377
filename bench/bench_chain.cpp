// Throughput of the whole vertical chain: meteorological interpolation,
// radiation correction, evapotranspiration (Penman-Monteith), interception,
// snow, the soil column (Richards equation) and discharge routing (three
// subbasins, a summed channel and a reservoir) on a synthetic catchment with
// hourly steps. The program writes the catchment (bench/synthetic_valley.h)
// into a scratch directory --
// grids of an elliptic valley of size x size cells of 100 m with three
// subbasins, four land uses and three soil types of the given number of
// layers, hourly records of four stations for the given number of days, and
// the control file, made from the bundled example's control file with hourly
// steps -- and runs torvi_richards_timed (torvi-richards with the module
// clock) on it once per thread count. It prints
// the run time, cell-steps per second of the time loop, the speed-up against
// one thread, the share of each module in the step time (the module clock of
// torvi_richards_timed, which this program runs), the peak memory per cell and the
// memory per cell that the soil model adds (peak of a short run with the soil
// model minus one without it). The processor time of the time loop (all
// threads) is printed too: on a busy machine the wall time includes the
// waits for a free core, the processor time shows the work done.
// Before each run the machine reference (bench/machine_reference.h: a pure-
// compute loop, a math-throughput loop and a memory triad) is measured at the
// same thread count, and each module's speed-up is printed beside the compute
// loop's, with their ratio. With --repeat N each thread count runs N times
// and the fastest loop, module times and reference are kept (on a busy
// machine a run is only ever slowed down).
//
// Usage: bench_chain [--size N] [--days D] [--layers L] [--threads 1,2,4,8] [--repeat N] [--heat] [--tracer]
//                    [--surface-routing] [--groundwater]
//                    [--program torvi_richards_timed] [--control example.ctl] [--keep]
// Defaults: 128 x 128 cells, 366 days (2020), 20 layers, threads 1, 2, 4, 8;
// torvi_richards_timed next to this one, the example's control file of the
// source tree.
// A small variant that runs in seconds: --size 32 --days 10.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/machine_reference.h"
#include "bench/synthetic_valley.h"

extern char** environ;

namespace fs = std::filesystem;

namespace
{
using namespace synthetic_valley;

struct Options
{
    int size = 128;
    int days = 366;
    int layers = 20;
    std::vector<int> threads = {1, 2, 4, 8};
    std::string program;
    std::string control;
    bool keep = false;
    bool heat = false;            // heat transfer, frozen soil and the layered snow pack as in the example
    bool tracer = false;          // the example's chloride through interception, snow and soil
    bool surfaceRouting = false;  // surface routing (method 1) over a river along the valley
    bool groundwater = false;     // the example's two aquifer layers under the valley
    int repeat = 1;               // runs per thread count; the fastest loop and module times are kept
};

// ---- the control file ------------------------------------------------------------

// Replaces the body of a section (the lines after its bracketed name up to
// the next line that starts a section); a missing section is appended.
void ReplaceSection(std::string& text, const std::string& name, const std::string& body)
{
    const std::string head = "[" + name + "]";
    std::size_t at = std::string::npos;
    for (std::size_t p = text.find(head); p != std::string::npos; p = text.find(head, p + 1))
        if (p == 0 || text[p - 1] == '\n')
        {
            at = p;
            break;
        }
    if (at == std::string::npos)
    {
        text += "\n" + head + "\n" + body + "\n";
        return;
    }
    const std::size_t bodyStart = text.find('\n', at);
    std::size_t end = text.find("\n[", bodyStart);
    end = end == std::string::npos ? text.size() : end + 1;
    text.replace(bodyStart + 1, end - bodyStart - 1, body + "\n\n");
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
}

// The river network of the synthetic valley: the two headwaters (11, 12) join
// above the outlet subbasin 13 in one summed channel, and the outlet of 12 is
// a storage reservoir released by the example's rule section. The areas are
// those of the zone grid; no gauge, no dated tables (hourly steps).
std::string RoutingSection(int size)
{
    Valley v;
    v.n = size;
    double area[14] = {};
    for (int r = 1; r <= v.n; ++r)
        for (int c = 1; c <= v.n; ++c)
            if (v.Inside(r, c)) area[v.Zone(r, c)] += kCellSize * kCellSize / 1e6;
    const double total = area[11] + area[12] + area[13];
    std::ostringstream t;
    t << "1\n$time\n1 3000 60 1\ndischarge.stat 2001\nnone\n0\n0\n"
      << "TG 11 = " << area[11] << " = 1\nTG 12 = " << area[12] << " = 1\n"
      << "  SP 1 file = reservoir_12.out V0 = 80000 C0 = 4 0 0 0 0 0 0 0 0 dTmin = 600\n"
      << "TG 13 = " << total << " = 1\n"
      << "  SUMTRIB 11&12 ( = 1.5 = 8 = 3 = 25 = 0.6 = 25 = 12 = 0.03 = 2600 = " << area[11] + area[12]
      << "\n"
      << "end of the routing descriptions";
    return t.str();
}

// The example's control file with hourly steps over the days of the run, the
// soil types with the given number of layers, and the radiation correction of
// one sun position per step, the standard grids written at the end of the
// run; `soil` false switches the soil model off.
std::string ControlFile(const std::string& example, const Options& o, bool soil)
{
    std::string text = example;
    if (text.find("$set $time = 1440") == std::string::npos)
        throw std::runtime_error("the example control file does not set $time = 1440");
    ReplaceAll(text, "$set $time = 1440", "$set $time = 60");
    int month = 1, day = o.days;
    while (day > kMonthDays[month - 1]) day -= kMonthDays[month++ - 1];
    ReplaceSection(text, "model_time",
                   "1          starting hour\n1          starting day\n1          starting month\n" +
                       std::to_string(kYear) + "       starting year\n24         end hour\n" +
                       std::to_string(day) + "         end day\n" + std::to_string(month) +
                       "          end month\n" + std::to_string(kYear) + "       end year");
    // two horizons: 0.1 m layers over 0.2 m layers
    const int upper = o.layers * 2 / 5, lower = o.layers - upper;
    const std::string layers = "layers = " + std::to_string(upper) + " " + std::to_string(lower) + ";";
    ReplaceSection(text, "soil_table",
                   "3          entries\n"
                   "1 loamy_sand { method = MultipleHorizons;\n   " +
                       layers +
                       " ksat = 2.0e-5 8.0e-6; theta_sat = 0.41 0.38; theta_res = 0.06 0.05;\n"
                       "   alpha = 1.24 0.9; Par_n = 1.28 1.25; thickness = 0.1 0.2;\n}\n"
                       "2 silt_loam { method = MultipleHorizons;\n   " +
                       layers +
                       " ksat = 5.0e-6 2.0e-6; theta_sat = 0.45 0.43; theta_res = 0.07 0.07;\n"
                       "   alpha = 0.8 0.6; Par_n = 1.35 1.3; thickness = 0.1 0.2;\n}\n"
                       "3 stony_loam { method = MultipleHorizons;\n   " +
                       layers +
                       " ksat = 1.0e-5 5.0e-6; theta_sat = 0.40 0.35; theta_res = 0.05 0.04;\n"
                       "   alpha = 1.0 0.9; Par_n = 1.3 1.25; thickness = 0.1 0.2;\n}");
    // hourly steps of one driver sub-step each (the example's daily steps
    // take 32 sub-steps of 45 minutes)
    ReplaceSection(text, "soil_surface_groundwater_substeps", "1");
    ReplaceAll(text, "24         sub-intervals per step (hourly sun positions over the day)",
               "1          sub-intervals per step");
    // the standard grids are written once at the end, not every hour
    ReplaceAll(text, "writecode = 1 ", "writecode = 3 ");
    // no glacier and no irrigation: the synthetic valley has no ice and no farmland grids
    ReplaceSection(text, "irrigation", "0\n$time");
    for (const char* grid : {"ice_firn", "GlacierCodes", "irrigation_codes"})
    {
        const std::size_t at = text.find(std::string(" ") + grid + " ");
        if (at == std::string::npos) continue;
        const std::size_t begin = text.rfind('\n', at) + 1;
        text.erase(begin, text.find('\n', at) + 1 - begin);
        const std::size_t count = text.find("[standard_grids]\n");
        if (count == std::string::npos) throw std::runtime_error("no [standard_grids] in the control file");
        const std::size_t value = count + std::strlen("[standard_grids]\n");
        const std::size_t end = text.find('\n', value);
        text.replace(value, end - value, std::to_string(std::atoi(text.c_str() + value) - 1));
    }
    if (!o.tracer) ReplaceSection(text, "substance_transport", "0");
    // routing without the soil model has no runoff to route
    ReplaceSection(text, "routing_model", soil ? RoutingSection(o.size) : std::string("0\n$time"));
    if (o.surfaceRouting)
    {
        // surface routing over the river cells of the valley (grids/river_*.asc)
        const std::size_t count = text.find("[standard_grids]\n");
        if (count == std::string::npos) throw std::runtime_error("no [standard_grids] in the control file");
        const std::size_t value = count + std::strlen("[standard_grids]\n");
        const std::size_t end = text.find('\n', value);
        const int grids = std::atoi(text.c_str() + value);
        text.replace(
            value, end - value,
            std::to_string(grids + 4) +
                "\nriver_depth.asc river_depth fillcode = 0 readcode = 1 writecode = 0"
                "\nriver_width.asc river_width fillcode = 0 readcode = 1 writecode = 0"
                "\nriver_links.asc river_links fillcode = 0 readcode = 1 writecode = 0"
                "\nsurfstor SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0 writecode = 0");
        ReplaceSection(text, "SurfaceRoutingModel",
                       "1\n$time\n1\nqdsr.stat 0\nqisr.stat 0\nqbsr.stat 0\nqgsr.stat 0\nsrv.stk\n0\n"
                       "srf.stk\n0\n0.001\n20\n0.0001\n30\n1\n600\n0.002\n1.0\n0");
    }
    if (!o.groundwater)
        ReplaceSection(text, "groundwater_flow",
                       "0          flow control: 0 = off\n$time      time step, min");
    if (!o.heat)
    {
        ReplaceSection(text, "heat_transfer", "0");
        ReplaceSection(text, "LayeredSnowModel", "0");
    }
    if (!soil)
    {
        const std::size_t at = text.find("\n[unsatzon_model]\n");
        if (at == std::string::npos) throw std::runtime_error("no [unsatzon_model] in the control file");
        const std::size_t value = at + std::strlen("\n[unsatzon_model]\n");
        text.replace(value, 1, "0");
    }
    return text;
}

// ---- running the program ----------------------------------------------------------

struct Run
{
    int status = -1;
    double seconds = 0;  // wall time of the process
    long peakKb = 0;     // peak resident set
    long steps = 0;
    std::map<std::string, double> parts;  // module clock, s
    std::vector<std::string> partOrder;
    double loopSeconds = 0;
    double loopCpuSeconds = 0;  // processor time of all threads in the time loop
    std::string errors;
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The peak resident set of a program run alone. A process started from this
// one begins as a copy of it (or shares its memory until it runs the
// program), and the kernel counts that memory, the reference arrays among
// it, into the peak of the started process. So the program is started by a
// fresh copy of this binary (--peak-of), small when it starts the program;
// that copy waits for it and writes its peak (kB) into a file.
constexpr const char* kPeakOption = "--peak-of";

// The --peak-of mode: argv = {self, --peak-of, peak file, program, args...}.
// Standard input, output and error go to the program; the exit status is
// the program's (255 when it did not end normally).
int RunAndWritePeak(int argc, char** argv)
{
    if (argc < 4) return 2;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[3], nullptr, nullptr, argv + 3, environ);
    if (spawned != 0)
    {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[3], std::strerror(spawned));
        return 127;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return 255;
    if (std::FILE* f = std::fopen(argv[2], "w"))
    {
        std::fprintf(f, "%ld\n", static_cast<long>(usage.ru_maxrss));
        std::fclose(f);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Runs the program on `control` in the current directory with `threads`
// OpenMP threads; standard output and error go to files named after `tag`.
// The program is started through the --peak-of mode of this binary, which
// measures its own peak memory.
Run RunProgram(const std::string& program, const std::string& control, int threads, const std::string& tag)
{
    std::vector<std::string> env;
    bool waitPolicy = false;
    for (char** e = environ; *e; ++e)
    {
        const std::string v = *e;
        if (v.rfind("OMP_NUM_THREADS=", 0) == 0) continue;
        if (v.rfind("OMP_WAIT_POLICY=", 0) == 0) waitPolicy = true;
        env.push_back(v);
    }
    env.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
    if (!waitPolicy) env.push_back("OMP_WAIT_POLICY=passive");
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::error_code ec;
    std::string self = fs::canonical("/proc/self/exe", ec).string();
    std::string option = kPeakOption, peakName = "peak_" + tag + ".txt";
    std::string arg0 = program, arg1 = control, arg2 = "-diagfile:diag_" + tag + ".xml";
    char* argv[] = {self.data(), option.data(), peakName.data(), arg0.data(),
                    arg1.data(), arg2.data(),   nullptr};
    std::remove(peakName.c_str());

    const std::string outName = "out_" + tag + ".txt", errName = "err_" + tag + ".txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        run.errors = "cannot start " + self + ": " + std::strerror(spawned);
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) break;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream(peakName) >> run.peakKb;

    // the module clock: "module times of <n> steps, s:", then "  <part>  <s>  <%> %"
    std::istringstream err(ReadFile(errName));
    std::string line;
    bool inTable = false;
    while (std::getline(err, line))
    {
        if (line.rfind("module times of ", 0) == 0)
        {
            run.steps = std::atol(line.c_str() + std::strlen("module times of "));
            inTable = true;
            continue;
        }
        if (!inTable || line.size() < 3 || line[0] != ' ')
        {
            if (!line.empty()) run.errors += line + "\n";
            continue;
        }
        // the name is the text up to the first number
        std::size_t p = 2;
        std::size_t numberAt = std::string::npos;
        while (p < line.size())
        {
            if (std::isdigit(static_cast<unsigned char>(line[p])) && line[p - 1] == ' ')
            {
                numberAt = p;
                break;
            }
            ++p;
        }
        if (numberAt == std::string::npos) continue;
        std::string name = line.substr(2, numberAt - 2);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        const double seconds = std::atof(line.c_str() + numberAt);
        if (name == "time loop")
            run.loopSeconds = seconds;
        else if (name == "time loop cpu")
            run.loopCpuSeconds = seconds;
        else
        {
            run.parts[name] = seconds;
            run.partOrder.push_back(name);
        }
    }
    if (run.status != 0)
    {
        const std::string out = ReadFile(outName);
        run.errors += out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    }
    return run;
}

// The machine reference measured just before each run, and each module's
// speed-up against the first run beside the compute loop's: the ratio says
// how close a module comes to what the machine allows at that thread count
// (1.0: as well as a loop of pure arithmetic). Modules under 0.5 % of the
// first run's loop are left out (their times are mostly clock noise).
void PrintScaling(const std::vector<int>& threads, const std::vector<Run>& runs,
                  const std::vector<benchref::Reference>& refs)
{
    if (runs.empty() || refs.size() < runs.size()) return;
    std::printf(
        "\nmachine reference (measured before each run, best of 3):\n%7s %12s %9s %12s %9s %12s %9s\n",
        "threads", "compute s", "speed-up", "math s", "speed-up", "triad GB/s", "speed-up");
    const benchref::Reference& one = refs.front();
    for (std::size_t i = 0; i < runs.size(); ++i)
        std::printf("%7d %12.4f %9.2f %12.4f %9.2f %12.2f %9.2f\n", threads[i], refs[i].computeSeconds,
                    one.computeSeconds / refs[i].computeSeconds, refs[i].mathSeconds,
                    one.mathSeconds / refs[i].mathSeconds, refs[i].triadGBs, refs[i].triadGBs / one.triadGBs);
    if (runs.size() < 2) return;
    std::printf("\nspeed-up against %d thread(s) / the compute loop's speed-up (ratio):\n%-30s",
                threads.front(), "module");
    for (std::size_t i = 1; i < runs.size(); ++i)
        std::printf(" %15s", (std::to_string(threads[i]) + " thr").c_str());
    std::printf("\n");
    const auto row = [&](const std::string& name, const std::function<double(const Run&)>& seconds)
    {
        const double first = seconds(runs.front());
        std::printf("%-30s", name.c_str());
        for (std::size_t i = 1; i < runs.size(); ++i)
        {
            const double s = seconds(runs[i]);
            const double speedUp = s > 0.0 ? first / s : 0.0;
            const double machine = refs.front().computeSeconds / refs[i].computeSeconds;
            std::printf("  %6.2f / %5.2f", speedUp, machine > 0.0 ? speedUp / machine : 0.0);
        }
        std::printf("\n");
    };
    for (const std::string& part : runs.front().partOrder)
    {
        const auto it = runs.front().parts.find(part);
        if (it == runs.front().parts.end() || it->second < 0.005 * runs.front().loopSeconds) continue;
        row(part,
            [&](const Run& r)
            {
                const auto p = r.parts.find(part);
                return p == r.parts.end() ? 0.0 : p->second;
            });
    }
    row("time loop", [](const Run& r) { return r.loopSeconds; });
}

// A repeat of a run: the shortest loop (with its wall, processor time and
// peak) and, module by module, the shortest time; a failed repeat replaces
// the run, so that its failure is reported.
void KeepFastest(Run& best, const Run& again)
{
    if (again.status != 0 || again.steps == 0)
    {
        best = again;
        return;
    }
    for (auto& part : best.parts)
    {
        const auto it = again.parts.find(part.first);
        if (it != again.parts.end()) part.second = std::min(part.second, it->second);
    }
    if (again.loopSeconds < best.loopSeconds)
    {
        best.seconds = again.seconds;
        best.loopSeconds = again.loopSeconds;
        best.loopCpuSeconds = again.loopCpuSeconds;
        best.peakKb = again.peakKb;
    }
}

bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--keep")
            o.keep = true;
        else if (a == "--heat")
            o.heat = true;
        else if (a == "--surface-routing")
            o.surfaceRouting = true;
        else if (a == "--groundwater")
            o.groundwater = true;
        else if (a == "--tracer")
            o.tracer = true;
        else if (a == "--size" && hasValue)
            o.size = std::atoi(argv[++i]);
        else if (a == "--days" && hasValue)
            o.days = std::atoi(argv[++i]);
        else if (a == "--repeat" && hasValue)
            o.repeat = std::atoi(argv[++i]);
        else if (a == "--layers" && hasValue)
            o.layers = std::atoi(argv[++i]);
        else if (a == "--program" && hasValue)
            o.program = argv[++i];
        else if (a == "--control" && hasValue)
            o.control = argv[++i];
        else if (a == "--threads" && hasValue)
        {
            o.threads.clear();
            std::istringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                if (std::atoi(item.c_str()) > 0) o.threads.push_back(std::atoi(item.c_str()));
        }
        else
            return false;
    }
    return o.size >= 8 && o.size <= 4000 && o.days >= 1 && o.days <= 366 && o.layers >= 3 &&
           o.layers <= 200 && o.repeat >= 1 && o.repeat <= 20 && !o.threads.empty();
}
// Writes the catchment into the scratch directory: grids, station records
// and the control files with and without the soil model. Returns the
// number of cells inside the valley.
long WriteCatchment(const fs::path& dir, const Options& o, const std::string& example)
{
    Valley v;
    v.n = o.size;
    fs::create_directories(dir / "grids");
    fs::create_directories(dir / "meteo");
    fs::create_directories(dir / "output");
    long active = 0;
    for (int r = 1; r <= v.n; ++r)
        for (int c = 1; c <= v.n; ++c) active += v.Inside(r, c) ? 1 : 0;
    WriteGrid(dir / "grids/zones.asc", v, [&](int r, int c) { return v.Zone(r, c); });
    WriteGrid(dir / "grids/dem.asc", v, [&](int r, int c) { return v.Elevation(r, c); });
    WriteGrid(dir / "grids/landuse.asc", v, [&](int r, int c) { return v.Landuse(r, c); });
    WriteGrid(dir / "grids/soil.asc", v, [&](int r, int c) { return v.Soil(r, c); });
    if (o.surfaceRouting)
    {
        // the river: the valley floor, where the valley term of the elevation vanishes
        const auto river = [&](int r, int c)
        { return std::fabs(std::sin((v.Cs(c) - 0.6 * v.Rs(r)) / 9.0)) < 0.06; };
        WriteGrid(dir / "grids/river_depth.asc", v, [&](int r, int c) { return river(r, c) ? 1.0 : 0.0; });
        WriteGrid(dir / "grids/river_width.asc", v, [&](int r, int c) { return river(r, c) ? 3.0 : 0.0; });
        WriteGrid(dir / "grids/river_links.asc", v,
                  [&](int r, int c) { return river(r, c) ? v.Zone(r, c) : 0; });
    }
    {
        // groundwater: the example's layer-1 grids, a fixed head 1.5 m below the lowest cell
        int lowR = 0, lowC = 0;
        for (int r = 1; r <= v.n; ++r)
            for (int c = 1; c <= v.n; ++c)
                if (v.Inside(r, c) && (lowR == 0 || v.Elevation(r, c) < v.Elevation(lowR, lowC)))
                {
                    lowR = r;
                    lowC = c;
                }
        WriteGrid(dir / "grids/gw_k_1.asc", v, [&](int, int) { return 5e-4; });
        WriteGrid(dir / "grids/gw_storage_1.asc", v, [&](int, int) { return 0.1; });
        WriteGrid(dir / "grids/gw_fixed_head.asc", v,
                  [&](int r, int c) { return r == lowR && c == lowC ? v.Elevation(r, c) - 1.5 : -9999.0; });
    }
    WriteStationFiles(dir / "meteo", o.days, o.size);
    {
        std::ofstream(dir / "chain.ctl") << ControlFile(example, o, true);
        std::ofstream(dir / "nosoil.ctl") << ControlFile(example, o, false);
    }
    return active;
}

// The runs of the chain, one per thread count (the fastest of o.repeat),
// with the machine reference measured before each. Returns 1 when a run
// failed.
int TimeRuns(const Options& o, long active, std::vector<Run>& runs, std::vector<benchref::Reference>& refs)
{
    double single = 0.0;
    for (int t : o.threads)
    {
        fs::remove_all("output");
        fs::create_directories("output");
        refs.push_back(benchref::Measure(t));
        Run r = RunProgram(o.program, "chain.ctl", t, "t" + std::to_string(t));
        for (int k = 2; k <= o.repeat && r.status == 0; ++k)
        {
            fs::remove_all("output");
            fs::create_directories("output");
            const benchref::Reference again = benchref::Measure(t);
            if (again.computeSeconds < refs.back().computeSeconds) refs.back() = again;
            KeepFastest(r, RunProgram(o.program, "chain.ctl", t, "t" + std::to_string(t)));
        }
        if (r.status != 0 || r.steps == 0)
        {
            std::fprintf(stderr, "the run with %d threads failed (status %d):\n%s\n", t, r.status,
                         r.errors.c_str());
            return 1;
        }
        if (single == 0.0) single = r.loopSeconds * (o.threads.front() == 1 ? 1.0 : 0.0);
        const double cellSteps = static_cast<double>(active) * r.steps;
        char speedUp[32] = "-";
        if (single > 0.0) std::snprintf(speedUp, sizeof speedUp, "%.2f", single / r.loopSeconds);
        std::printf("%7d %8.2f %8.2f %10.2f %13.4g %13.4g %8s %8.1f %8.2f\n", t, r.seconds, r.loopSeconds,
                    r.loopCpuSeconds, cellSteps / r.loopSeconds,
                    r.loopCpuSeconds > 0.0 ? cellSteps / r.loopCpuSeconds : 0.0, speedUp, r.peakKb / 1024.0,
                    static_cast<double>(r.peakKb) / active);
        std::fflush(stdout);
        runs.push_back(r);
    }
    return 0;
}

// The share of each module in the time loop per thread count, and the scaling.
void PrintModuleShares(const Options& o, const std::vector<Run>& runs,
                       const std::vector<benchref::Reference>& refs)
{
    std::printf("\nshare of the time loop, %%:\n%-30s", "module");
    for (std::size_t i = 0; i < runs.size(); ++i)
        std::printf(" %7s", (std::to_string(o.threads[i]) + " thr").c_str());
    std::printf("\n");
    for (const std::string& part : runs.front().partOrder)
    {
        std::printf("%-30s", part.c_str());
        for (const Run& r : runs)
        {
            const auto it = r.parts.find(part);
            std::printf(" %7.1f", it == r.parts.end() || r.loopSeconds <= 0.0
                                      ? 0.0
                                      : 100.0 * it->second / r.loopSeconds);
        }
        std::printf("\n");
    }
    std::printf("%-30s", "time loop, s");
    for (const Run& r : runs) std::printf(" %7.2f", r.loopSeconds);
    std::printf("\n");
    PrintScaling(o.threads, runs, refs);
}

// The soil model's memory: peak of a short run with it minus one without it.
void PrintSoilMemory(const fs::path& dir, const Options& o, const std::string& example, long active)
{
    std::ofstream(dir / "short.ctl") << ControlFile(
        example, Options{o.size, 1, o.layers, {1}, "", "", false, o.heat, o.tracer}, true);
    std::ofstream(dir / "short_nosoil.ctl")
        << ControlFile(example, Options{o.size, 1, o.layers, {1}, "", "", false, o.heat, o.tracer}, false);
    const Run with = RunProgram(o.program, "short.ctl", 1, "mem_soil");
    const Run without = RunProgram(o.program, "short_nosoil.ctl", 1, "mem_nosoil");
    if (with.status == 0 && without.status == 0)
        std::printf(
            "\nsoil model memory: %.0f bytes per cell (peak %.1f MB with it, %.1f MB without, "
            "1 thread, one day)\n",
            1024.0 * static_cast<double>(with.peakKb - without.peakKb) / active, with.peakKb / 1024.0,
            without.peakKb / 1024.0);
    else
        std::printf("\nsoil model memory: the short runs failed (status %d and %d)\n%s%s", with.status,
                    without.status, with.errors.c_str(), without.errors.c_str());
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], kPeakOption) == 0) return RunAndWritePeak(argc, argv);
    Options o;
    if (!ParseOptions(argc, argv, o))
    {
        std::fprintf(
            stderr,
            "usage: bench_chain [--size N (8..4000)] [--days D (1..366)] [--layers L (3..200)]\n"
            "                   [--threads 1,2,4,8] [--program path] [--control path] [--keep]\n"
            "                   [--repeat N (1..20: the fastest of N runs per thread count)]\n"
            "                   [--heat (heat transfer, frozen soil, layered snow)] [--tracer (chloride)]\n"
            "                   [--surface-routing (method 1 over a river along the valley)]\n"
            "                   [--groundwater (two aquifer layers, line solver)]\n");
        return 2;
    }
    std::error_code ec;
    if (o.program.empty())
        o.program = (fs::canonical("/proc/self/exe", ec).parent_path() / "torvi_richards_timed").string();
    o.program = fs::absolute(o.program).string();
    if (o.control.empty()) o.control = std::string(TORVI_SOURCE_DIR) + "/examples/example.ctl";
    const std::string example = ReadFile(o.control);
    if (example.empty())
    {
        std::fprintf(stderr, "cannot read the control file %s\n", o.control.c_str());
        return 1;
    }

    // the scratch directory
    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = base + "/torvi_chain_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
    {
        std::fprintf(stderr, "cannot make a scratch directory under %s\n", base.c_str());
        return 1;
    }
    const fs::path dir = buffer.data();
    int result = 0;
    try
    {
        const long active = WriteCatchment(dir, o, example);
        fs::current_path(dir);

        std::printf(
            "vertical chain: %d x %d cells (%ld active), %d soil layers, 4 stations, %d days of hourly "
            "steps\n(meteorological interpolation, radiation correction, evapotranspiration, "
            "interception, snow, soil column, discharge routing of three subbasins; %s)\n",
            o.size, o.size, active, o.layers, o.days, dir.c_str());
        double load[1] = {0.0};
        if (getloadavg(load, 1) < 1) load[0] = -1.0;
        std::printf("load average %.1f on %ld cores\n\n", load[0], sysconf(_SC_NPROCESSORS_ONLN));
        std::printf("%7s %8s %8s %10s %13s %13s %8s %8s %8s\n", "threads", "run s", "loop s", "loop cpu s",
                    "cell-steps/s", "per cpu-s", "speed-up", "peak MB", "KB/cell");
        std::vector<Run> runs;
        std::vector<benchref::Reference> refs;
        result = TimeRuns(o, active, runs, refs);
        if (!runs.empty()) PrintModuleShares(o, runs, refs);
        if (result == 0) PrintSoilMemory(dir, o, example, active);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "bench_chain: %s\n", e.what());
        result = 1;
    }
    fs::current_path("/", ec);
    if (o.keep)
        std::printf("files kept in %s\n", dir.c_str());
    else
        fs::remove_all(dir, ec);
    return result;
}
