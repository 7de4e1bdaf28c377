/*
 * Runs a model program as a child process in a scratch folder and gives tests the means to prepare
 * its input and judge its result. A typical test copies the example catchment into a ScratchDir,
 * edits the control text, writes it there and calls RunProgram, which feeds stdin, collects both
 * outputs, sends planned Ctrl-Cs and lists the files the run changed. The Expect functions then
 * check the exit status, the messages and the diagnostics file. FIFO and full-device helpers bring
 * a run to a blocked or failing write. Text, grid and control-file helpers are plain string work
 * and start no process.
 */
#include "testutil.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <link.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

// The environment of the test process; RunProgram copies it as the starting point of the child's
// own.
extern char** environ;

namespace fs = std::filesystem;

namespace torvi_test
{
namespace
{
// Size and modification time of every regular file below `dir`, by relative path.
using Snapshot = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;

// Errors end or thin out the listing instead of throwing: an unreadable or absent folder gives an
// empty map, and a file that vanishes between listing and query is skipped. RunProgram compares
// two such maps to find what a run wrote.
Snapshot TakeSnapshot(const std::string& dir)
{
    Snapshot snap;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
    {
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc) || fileEc) continue;
        auto size = it->file_size(fileEc);
        auto time = it->last_write_time(fileEc);
        snap[fs::relative(it->path(), dir, fileEc).string()] = {size, time};
    }
    return snap;
}

// Gives the owner full rights below `path` so that the tree can be removed.
void MakeRemovable(const fs::path& path)
{
    // The rights are added before the folder is listed, because a folder without read or search
    // rights could not be entered. Symbolic links below it are left alone, since changing their
    // rights would change the target, which may lie outside the tree.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    if (fs::is_directory(path, ec))
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            if (!it->is_symlink(ec)) MakeRemovable(it->path());
}

// Sets the descriptor to -1 so that a second call does nothing; the loop of RunProgram also takes
// -1 as the mark of a stream that has ended.
void CloseIfOpen(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}
}  // namespace

ScratchDir::ScratchDir()
{
    std::string base = ::testing::TempDir();
    if (base.empty() || base.back() != '/') base += '/';
    std::string pattern = base + "torvi_XXXXXX";
    // mkdtemp overwrites the six X in place, so it needs a writable, zero-terminated copy. With a
    // base of "/tmp" the pattern is "/tmp/torvi_XXXXXX" and the folder made has six other
    // characters at its end.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch directory under " + base);
    path_ = buffer.data();
}

ScratchDir::~ScratchDir()
{
    // A test or run may have taken rights away below the folder, which would stop remove_all.
    // Errors of the removal go into ec, because a destructor must not throw.
    MakeRemovable(path_);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string ScratchDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string ScratchDir::Write(const std::string& name, const std::string& content) const
{
    std::string path = File(name);
    std::error_code ec;
    // Makes the folders of a name such as "grids/zones.asc" on the way. Its error is dropped
    // because the write that follows throws when the folder is not there.
    fs::create_directories(fs::path(path).parent_path(), ec);
    WriteTextFile(path, content);
    return path;
}

std::string ScratchDir::Read(const std::string& name) const { return ReadTextFile(File(name)); }

// The working directory belongs to the whole process, so other threads see the change too. An
// object of this class should end before the ScratchDir it points into, so that the earlier
// directory is back before the folder is removed.
WorkingDirectory::WorkingDirectory(const std::string& dir)
{
    previous_ = fs::current_path().string();
    fs::current_path(dir);
}

WorkingDirectory::~WorkingDirectory()
{
    std::error_code ec;
    fs::current_path(previous_, ec);
}

// Changes whole words equal to "-9999" and copies the white space between words as it stands, so
// columns and line ends survive. A word such as "-9999.0" or "-99990" is not equal and stays.
// Leading white space gives one empty word, which adds nothing.
std::string WithNodata(const std::string& text, const std::string& nodata)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size())
    {
        const std::size_t end = std::min(text.find_first_of(" \t\r\n", i), text.size());
        const std::string word = text.substr(i, end - i);
        out += word == "-9999" ? nodata : word;
        const std::size_t next = std::min(text.find_first_not_of(" \t\r\n", end), text.size());
        out += text.substr(end, next - end);
        i = next;
    }
    return out;
}

std::string WithNodataCells(const std::string& text, const std::string& cell)
{
    // The six header lines are copied unchanged, so the declared nodata value stays and the cells
    // alone get the new text. That makes a grid whose cells differ from its own header.
    std::size_t bodyStart = 0;
    for (int line = 0; line < 6 && bodyStart != std::string::npos; ++line)
        bodyStart = text.find('\n', bodyStart) + 1;
    return text.substr(0, bodyStart) + WithNodata(text.substr(bodyStart), cell);
}

void WriteGridsWithNodata(const ScratchDir& dir, const std::string& folder, const std::string& nodata)
{
    // Takes the .asc files directly in the folder, not those in subfolders. Rewriting a file under
    // its own name adds no directory entry, so the listing goes on undisturbed.
    for (const auto& e : fs::directory_iterator(dir.File(folder)))
        if (e.path().extension() == ".asc")
        {
            const std::string name = folder + "/" + e.path().filename().string();
            dir.Write(name, WithNodata(dir.Read(name), nodata));
        }
}

// Reads ascii grids, ascii stacks and both binary forms into one flat list of cell values. Returns
// false when the header does not fit; for bytes that fit no form, the list is left empty and
// nodata unchanged.
bool GridFileValues(const std::string& bytes, std::vector<double>& values, double& nodata)
{
    values.clear();
    const bool stack = bytes.compare(0, 5, "stack") == 0;
    if (stack || bytes.compare(0, 5, "ncols") == 0)
    {
        // A grid has 6 header pairs of word and number, a stack 12; in both the sixth (i == 5) is
        // the nodata value. The cells are read as words and given to strtod, which also takes
        // "nan" and "inf", where reading with >> into a double would stop.
        std::istringstream in(bytes);
        std::string word;
        double v = 0.0;
        for (int i = 0; i < (stack ? 12 : 6); ++i)
        {
            if (!(in >> word >> v)) return false;
            if (i == 5) nodata = v;
        }
        while (in >> word) values.push_back(std::strtod(word.c_str(), nullptr));
        return true;
    }
    // a binary header of doubles or floats: columns, rows, corner, cell size,
    // nodata and six more, then one value per cell (or levels + 1 per cell)
    auto take = [&](auto one) -> bool
    {
        using T = decltype(one);
        if (bytes.size() < 12 * sizeof(T)) return false;
        T h[12];
        std::memcpy(h, bytes.data(), sizeof h);
        const double cells = static_cast<double>(h[0]) * static_cast<double>(h[1]);
        // Plausibility test that tells doubles from floats, as the bytes carry no type mark. It is
        // written as a negated "and" so that a NaN in the header, for which each comparison is
        // false, is refused as well.
        if (!(h[0] >= 1 && h[1] >= 1 && h[4] > 0 && h[5] <= -9999 && cells < 1e9)) return false;
        // The number of values must fit the cells exactly. With 5 columns and 4 rows, 20 values
        // give 1 per cell, a plain grid; with h[11] = 3, 80 values give 4 per cell, a stack. 50
        // values give 2.5 and are refused.
        const std::size_t n = (bytes.size() - sizeof h) / sizeof(T);
        const double perCell = static_cast<double>(n) / cells;
        if (perCell != std::floor(perCell) || (perCell != 1 && perCell != h[11] + 1)) return false;
        nodata = h[5];
        values.resize(n);
        for (std::size_t i = 0; i < n; ++i)
        {
            T v;
            std::memcpy(&v, bytes.data() + sizeof h + i * sizeof(T), sizeof v);
            values[i] = v;
        }
        return true;
    };
    // Doubles are tried first; bytes that fail as doubles are read again as floats, and nodata and
    // values are set by the attempt that fits.
    return take(double()) || take(float());
}

// Counts cells that look like nodata but are not the value the header declares. With -9999
// declared, a cell of -9999.5 counts, while -9999 and -9998 do not. Returns -1 for bytes
// GridFileValues cannot read, so that 0 means a grid that was read and has no such cell.
long OtherNodataValues(const std::string& bytes, double* declared)
{
    std::vector<double> values;
    double nodata = 0.0;
    if (!GridFileValues(bytes, values, nodata)) return -1;
    if (declared) *declared = nodata;
    long other = 0;
    for (const double v : values)
        if (v <= -9998.999 && v != nodata) ++other;
    return other;
}

std::string BinaryGrid(const std::string& text, bool asDouble)
{
    std::istringstream in(text);
    std::vector<double> values;
    std::string word;
    double v = 0.0;
    for (int i = 0; i < 6 && in >> word >> v; ++i) values.push_back(v);
    // The binary header has 12 values where the ascii one has 6, so the rest is filled with zeros.
    // The last of them being 0 agrees with one value per cell in GridFileValues. A grid of 5 x 4
    // gives 12 + 20 = 32 values, 256 bytes as doubles or 128 as floats.
    values.resize(12, 0.0);
    while (in >> v) values.push_back(v);
    std::string bytes;
    for (const double d : values)
    {
        if (asDouble)
        {
            bytes.append(reinterpret_cast<const char*>(&d), sizeof d);
        }
        else
        {
            const float f = static_cast<float>(d);
            bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
        }
    }
    return bytes;
}

// A file that is missing or cannot be opened gives an empty string and no error; callers that must
// tell the difference test for empty. Binary mode keeps bytes and line ends as they are.
std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream has no name and its file goes when it is closed. It is rewound because reading would
// otherwise start at the end of the text just written.
StreamPtr TextStream(const std::string& text)
{
    StreamPtr f(std::tmpfile());
    if (!f) throw std::runtime_error("cannot create a temporary file");
    std::fputs(text.c_str(), f.get());
    std::rewind(f.get());
    return f;
}

std::string RestOfStream(std::FILE* file)
{
    std::string s;
    // An int, not a char: EOF lies outside the range of byte values, so a byte 0xFF does not end
    // the reading early.
    int ch;
    while ((ch = std::fgetc(file)) != EOF) s.push_back(static_cast<char>(ch));
    return s;
}

void WriteTextFile(const std::string& path, const std::string& content)
{
    // Truncates an earlier file. A failed opening leaves the stream in a failed state, so the one
    // check after the output reports that case too.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

bool HaveXmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

bool XmlWellFormed(const std::string& path, std::string* errors)
{
    // The path goes to the shell as its argument $0, not as part of the command text, so blanks
    // and quotes in it need no escaping. The run takes place in the current directory, so a
    // relative path keeps its meaning.
    RunResult r =
        RunProgram("/bin/sh", {"-c", "exec xmllint --noout \"$0\"", path}, fs::current_path().string());
    if (errors != nullptr) *errors = r.err + r.out;
    return r.exitStatus == 0;
}

bool RunResult::Wrote(const std::string& relativePath) const
{
    for (const auto& f : filesWritten)
        if (f == relativePath) return true;
    return false;
}

std::string RunResult::ReadFile(const std::string& relativePath) const
{
    return ReadTextFile(workdir + "/" + relativePath);
}

RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& stdinText, const std::string& workdir)
{
    RunOptions options;
    options.stdinText = stdinText;
    return RunProgram(exe, args, workdir, options);
}

// Runs the program to its end and returns its output, its way of ending and the files it wrote.
// One loop serves both outputs, the input, the planned Ctrl-Cs and the time limit; the process is
// reaped after that loop. Throws when the pipes or the fork fail; a program that cannot be started
// shows as exit status 125 to 127 instead.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& workdir,
                     const RunOptions& options)
{
    RunResult result;
    result.workdir = workdir;
    const Snapshot before = TakeSnapshot(workdir);

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are made.
    std::vector<std::string> argStorage;
    argStorage.push_back(exe);
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    // These are pointers into argStorage, so that vector must be complete before they are taken
    // and must not change until execve. The same holds for envp and envStorage further down.
    std::vector<char*> argv;
    for (auto& a : argStorage) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStorage;
    for (char** e = environ; *e != nullptr; ++e) envStorage.emplace_back(*e);
    for (const auto& extra : options.environment)
    {
        // "NAME=value" replaces the variable, a bare "NAME" removes it. The compared name includes
        // the "=", so "OMP_NUM=1" would leave "OMP_NUM_THREADS=4" in place. Earlier entries are
        // erased first, so that the child does not get two of the same name.
        const std::size_t equals = extra.find('=');
        const std::string name = equals == std::string::npos ? extra + "=" : extra.substr(0, equals + 1);
        for (auto it = envStorage.begin(); it != envStorage.end();)
            it = it->compare(0, name.size(), name) == 0 ? envStorage.erase(it) : it + 1;
        if (equals != std::string::npos) envStorage.push_back(extra);
    }
    std::vector<char*> envp;
    for (auto& e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);

    int inPipe[2], outPipe[2], errPipe[2];
    // With O_CLOEXEC the original descriptors close at execve, while the copies made by dup2 stay
    // open. Otherwise the program would hold the write end of its own stdin and wait for an end of
    // input that cannot come.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // A program that ends before it read all its input must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        ::dup2(inPipe[0], STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // The program starts with the default signal actions, whatever the test runner set.
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        // Ignored signals stay ignored through execve, among them the SIGPIPE set to be ignored
        // just before the fork.
        for (int sig : {SIGINT, SIGFPE, SIGPIPE, SIGTERM}) ::sigaction(sig, &dfl, nullptr);
        // The signal mask is inherited through execve as well; a SIGINT blocked in the test runner
        // would stay blocked in the program and a Ctrl-C would have no effect.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.userId >= 0)
        {
            // The order matters: after setuid the process no longer has the right to change its
            // groups. The group id is set to the same number as the user id.
            const auto id = static_cast<uid_t>(options.userId);
            if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(id)) != 0 || ::setuid(id) != 0)
                ::_exit(125);
        }
        // as another user, a program or folder that user cannot reach (a
        // build below a folder only its owner may enter) is a run that could
        // not be made as that user: 125 as well
        const int otherUser = options.userId >= 0;
        // The folder is changed before execve, so a relative program path is taken from workdir.
        // Without another user, 126 means that the folder could not be entered and 127 that the
        // program could not be started.
        if (::chdir(workdir.c_str()) != 0) ::_exit(otherUser ? 125 : 126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(otherUser ? 125 : 127);
    }

    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent has closed its copies of the child's ends by now. If it still held a write end,
    // reading the outputs would not reach their end and the loop below would run on to the time
    // limit.
    int inFd = inPipe[1], outFd = outPipe[0], errFd = errPipe[0];
    std::thread alongside;
    if (options.alongside) alongside = std::thread(options.alongside, static_cast<int>(pid));
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);

    // The Ctrl-Cs of the run, in order; the input grows by each answer once
    // its SIGINT is sent.
    std::vector<Interrupt> plan;
    // With sigintAfterOutput set, stdinText is the answer to that first Ctrl-C and is held back
    // until the signal is sent; otherwise it is offered to the program from the start.
    std::string input;
    if (!options.sigintAfterOutput.empty())
        plan.push_back(Interrupt{{options.sigintAfterOutput}, options.stdinText});
    else
        input = options.stdinText;
    plan.insert(plan.end(), options.interrupts.begin(), options.interrupts.end());
    std::size_t sent = 0;
    std::size_t searchFrom = 0;  // output before this belongs to the Ctrl-Cs sent

    std::size_t stdinWritten = 0;
    const auto start = std::chrono::steady_clock::now();
    // Repeats of each SIGINT until the program acknowledges it.
    std::size_t ackFrom = std::string::npos;
    auto lastSigint = start;
    // Counts the repeats for the SIGINT not yet acknowledged. At most 120 are sent, more than 100
    // ms apart, so the repeating goes on for at least 12 seconds before it gives up.
    int repeats = 0;
    char buffer[4096];

    while (outFd >= 0 || errFd >= 0)
    {
        // the next Ctrl-C waits until the program has acknowledged the last one
        if (sent < plan.size() && ackFrom == std::string::npos)
        {
            // The parts must appear in this order, each after the end of the one before. Nothing
            // is kept from a failed search: it starts again at searchFrom in the next round, when
            // more output may have come.
            std::size_t pos = searchFrom;
            bool seen = true;
            for (const std::string& part : plan[sent].afterOutput)
            {
                const std::size_t hit = result.out.find(part, pos);
                if (hit == std::string::npos)
                {
                    seen = false;
                    break;
                }
                pos = hit + part.size();
            }
            if (seen)
            {
                if (!options.sigintRepeatUntil.empty())
                {
                    // The acknowledgement is looked for in output collected after this point, so
                    // the same text from an earlier Ctrl-C does not count. Without
                    // sigintRepeatUntil, ackFrom stays npos, and the next Ctrl-C waits for its own
                    // output alone.
                    ackFrom = result.out.size();
                    lastSigint = std::chrono::steady_clock::now();
                    repeats = 0;
                }
                ::kill(pid, SIGINT);
                result.sigintSent = true;
                ++result.sigintsSent;
                input += plan[sent].answer;
                // Output up to here is used up, so a prompt that has triggered one Ctrl-C cannot
                // trigger the next.
                searchFrom = pos;
                ++sent;
            }
        }
        if (ackFrom != std::string::npos)
        {
            const std::size_t ack = result.out.find(options.sigintRepeatUntil, ackFrom);
            if (ack != std::string::npos)
            {
                ackFrom = std::string::npos;
                // The next search starts behind the acknowledgement, but does not go back if
                // searchFrom is already further on.
                searchFrom = std::max(searchFrom, ack + options.sigintRepeatUntil.size());
            }
            else if (repeats < 120 &&
                     std::chrono::steady_clock::now() - lastSigint > std::chrono::milliseconds(100))
            {
                ::kill(pid, SIGINT);
                ++repeats;
                ++result.sigintsSent;
                lastSigint = std::chrono::steady_clock::now();
            }
        }
        // Stdin is polled just while there is something to write; an idle pipe is writable nearly
        // all the time and would make poll return at once, turning the loop into a busy one. It is
        // closed when the last Ctrl-C is sent and its answer written, since a program that reads
        // to the end of its input waits for that.
        const bool mayFeed = stdinWritten < input.size();
        if (sent == plan.size() && inFd >= 0 && stdinWritten >= input.size()) CloseIfOpen(inFd);

        pollfd fds[3];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outFd >= 0) fds[outIdx = n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[errIdx = n++] = {errFd, POLLIN, 0};
        if (mayFeed && inFd >= 0) fds[inIdx = n++] = {inFd, POLLOUT, 0};

        // The limit of 200 ms lets the loop get to the SIGINT repeats and the time limit while the
        // program is silent.
        int ready = ::poll(fds, n, 200);
        if (ready < 0 && errno != EINTR) break;

        // Reads at most one buffer per round, so neither output can hold up the other. A read of 0
        // bytes is the end of the stream; EINTR and EAGAIN leave it open for the next round. An
        // index of -1 means the stream was not polled.
        auto drain = [&](int idx, int& fd, std::string& into)
        {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0)
                into.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                CloseIfOpen(fd);
        };
        if (ready > 0)
        {
            drain(outIdx, outFd, result.out);
            drain(errIdx, errFd, result.err);
            if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP)))
            {
                // The descriptor does not block, so a long input goes in pieces. A blocking write
                // could wait for a program that itself waits for its full output pipe to be read.
                ssize_t put = ::write(inFd, input.data() + stdinWritten, input.size() - stdinWritten);
                if (put > 0)
                    stdinWritten += static_cast<std::size_t>(put);
                else if (put < 0 && errno != EAGAIN && errno != EINTR)
                    CloseIfOpen(inFd);  // the program closed its input
            }
        }

        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(options.killAfterSeconds))
        {
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
    }
    CloseIfOpen(inFd);
    CloseIfOpen(outFd);
    CloseIfOpen(errFd);
    // before the program is reaped: its process id stays its own meanwhile
    if (alongside.joinable()) alongside.join();

    // A signal to the test can interrupt waitpid, hence the repeat on EINTR. Afterwards either
    // exitStatus or termSignal is set, not both; a run ended by the time limit normally shows
    // SIGKILL there besides timedOut.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.termSignal = WTERMSIG(status);

    // Lists files that are new or differ in size or modification time, in the order of their
    // names. A file rewritten with the same content counts through its time; a file the run
    // deleted is not listed.
    const Snapshot after = TakeSnapshot(workdir);
    for (const auto& [name, info] : after)
    {
        auto it = before.find(name);
        if (it == before.end() || it->second != info) result.filesWritten.push_back(name);
    }
    return result;
}

namespace
{
// True while the main thread of `pid` waits in an opening of a FIFO for a
// partner (the kernel's wait channel, or else the system call it is in).
bool WaitsInFifoOpen(int pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string wchan;
    std::getline(std::ifstream(proc + "/wchan"), wchan);
    if (wchan == "wait_for_partner" || wchan == "fifo_open") return true;
    // A wait channel with another name settles the matter. An empty one or "0" means the kernel
    // does not tell, and the number of the current system call decides instead.
    if (!wchan.empty() && wchan != "0") return false;
    // The first field of the syscall file is the call's number. A process that is running has the
    // word "running" there; reading that as a number fails and cannot give SYS_openat.
    long number = -1;
    std::ifstream(proc + "/syscall") >> number;
    return number == SYS_openat;
}
}  // namespace

// Takes the path of the loader from the PT_INTERP segment of the running test program itself, so
// it fits the machine. A statically linked program has no such segment and gives an empty string.
std::string DynamicLoader()
{
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data)
        {
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_INTERP)
                    *static_cast<std::string*>(data) =
                        reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            return 1;  // the program itself comes first
        },
        &path);
    return path;
}

// Waits until the program blocks while opening the FIFO for writing, calls whileHeld during that
// block, then acts as the reader so that the program can go on. Returns false when the block is
// not seen in time or the FIFO cannot be opened. It is meant to run beside the program, in the
// thread RunOptions::alongside starts.
bool WhileWaitingAtFifo(int pid, const std::string& fifo, int timeoutSeconds,
                        const std::function<void()>& whileHeld)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() < until)
    {
        // twice in a row: a plain file opens at once
        waiting = WaitsInFifoOpen(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        waiting = waiting && WaitsInFifoOpen(pid);
    }
    if (!waiting) return false;
    if (whileHeld) whileHeld();
    // the program's opening completes with this reader
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    ::unlink(fifo.c_str());
    // the writer, woken by this reader, has its file open before the end of
    // the file (no writer) can be seen
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The content is thrown away, but it must be read: a pipe holds a limited amount, and the
    // program would block again once it is full. The waiting and the reading share one deadline.
    char buffer[65536];
    while (std::chrono::steady_clock::now() < until)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;  // the program closed the file
        if (got < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    ::close(fd);
    return true;
}

// The signal arrives while the program is held in the opening of its output file, so the moment of
// the Ctrl-C does not depend on the speed of the machine. afterPress runs before the program is
// released.
bool CtrlCWhileWritingToFifo(int pid, const std::string& fifo, int timeoutSeconds,
                             const std::function<void()>& afterPress)
{
    return WhileWaitingAtFifo(pid, fifo, timeoutSeconds,
                              [&]
                              {
                                  ::kill(pid, SIGINT);
                                  if (afterPress) afterPress();
                              });
}

// The messages are taken by value because "{folder}" in them (8 characters) is replaced by the
// run's folder. They are looked for in stdout, in the order given. The way of ending is asserted
// first, since an exit status has no meaning for a run that a signal ended.
void ExpectEndedWith(const RunResult& r, int code, std::vector<std::string> messages,
                     const std::string& folder)
{
    ASSERT_EQ(r.termSignal, 0) << r.out << r.err;
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitStatus, code) << r.out << r.err;
    for (std::string& m : messages)
        for (std::size_t at = m.find("{folder}"); at != std::string::npos; at = m.find("{folder}"))
            m.replace(at, 8, folder);
    ExpectInOrder(r.out, messages);
    ExpectClosedDiagFile(folder + "/Torvi_Diag.xml");
}

// Returns an empty string when the device works, otherwise the reason, which a test can give when
// it skips. Making the node is not enough: a file system may refuse to open device nodes, so one
// byte is written and must fail with ENOSPC. A node that fails this is removed.
std::string MakeFullDevice(const std::string& path)
{
    // the kernel's full device: character device 1, 7
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        return std::string("no device node may be made here (mknod refused: ") + std::strerror(errno) +
               "); the test needs a private full device";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // errno is kept here because the calls that follow change it before the message is put
    // together.
    const int opened = errno;
    const bool full = fd >= 0 && ::write(fd, "x", 1) < 0 && errno == ENOSPC;
    if (fd >= 0) ::close(fd);
    if (full) return {};
    ::unlink(path.c_str());
    return fd < 0 ? std::string("the device node made for a full device cannot be opened here (") +
                        std::strerror(opened) + "); the test needs a private full device"
                  : std::string(
                        "the device node made for a full device takes writes here; the test needs a "
                        "private full device");
}

// Runs the program with one output made to fail and checks what is left under storageFile. An
// earlier state is put there first, so the test can tell a replaced file from an untouched one.
void ExpectStorageAfterFailedOutput(const std::string& exe, const ScratchDir& dir, const std::string& control,
                                    const std::string& storageFile, const FailedOutputCase& c)
{
    namespace fs = std::filesystem;
    dir.Write("run.ctl", control);
    dir.Write(storageFile, "EARLIER RUN\n");
    // a state's temporary cannot be put on the device (the run makes it
    // afresh): its name is taken by a folder holding a file, which the run
    // cannot free, so that the state's write fails there
    const std::string partial = ".partial";
    const std::string full = c.fullFile;
    if (full.size() > partial.size() &&
        full.compare(full.size() - partial.size(), partial.size(), partial) == 0)
        dir.Write(full + "/not_this_runs", "");
    else
    {
        TORVI_FULL_DEVICE_OR_SKIP(dir.File("full_device"));
        // The output name becomes a link to the full device, so a program that opens this name and
        // writes gets "no space left" while the rest of the folder still takes files.
        fs::create_symlink(dir.File("full_device"), dir.File(c.fullFile));
    }
    RunOptions o;
    o.killAfterSeconds = 300;
    ExpectEndedWith(RunProgram(exe, {"run.ctl"}, dir.Path(), o), c.code, c.messages, dir.Path());
    const std::string stored = dir.Read(storageFile);
    // Either the whole new state has replaced the earlier one, or the earlier one is unchanged. In
    // both cases no copy named ".earlier_run" may be left over.
    if (c.written)
    {
        EXPECT_EQ(stored.rfind("[routing_model]\n", 0), 0u) << stored.substr(0, 200);
        EXPECT_NE(stored.find("[snow_model]\n"), std::string::npos);
        EXPECT_EQ(stored.find("EARLIER RUN"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir.File(storageFile + ".earlier_run")));
    }
    else
    {
        // no state of the run: the earlier file stays in place, untouched
        EXPECT_EQ(stored, "EARLIER RUN\n");
        EXPECT_FALSE(fs::exists(dir.File(storageFile + ".earlier_run")));
    }
}

void ExpectCtrlCDuringAWriteAnswered(const std::string& exe, const std::vector<std::string>& args,
                                     const std::string& workdir, const std::string& fifoFile)
{
    // The FIFO must exist before the run starts; otherwise the program would create a plain file
    // of that name and not block. The answer "2" lies ready in stdin, so the menu that follows the
    // Ctrl-C is answered at once.
    const std::string fifo = workdir + "/" + fifoFile;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
    RunOptions o;
    o.killAfterSeconds = 300;
    o.stdinText = "2\n";
    bool pressedDuringTheWrite = false;
    // Set in the thread beside the run. RunProgram joins that thread before it returns, so the
    // value can be read afterwards without a lock.
    o.alongside = [&](int pid) { pressedDuringTheWrite = CtrlCWhileWritingToFifo(pid, fifo, 120); };
    const RunResult r = RunProgram(exe, args, workdir, o);
    ASSERT_TRUE(pressedDuringTheWrite) << r.out;
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitStatus, 98) << r.out;
    ExpectInOrder(r.out, {"Cntr-C pressed! please wait...", "choose one of the above options: ",
                          "program manually killed by pressing Ctrl-C and selecting 2!\n"});
}

// ---- text checks of program output -------------------------------------------------

std::size_t CountOf(const std::string& text, const std::string& pattern)
{
    // Moves on by one character after a hit, so overlapping hits count: "aa" occurs twice in
    // "aaa".
    std::size_t n = 0;
    for (std::size_t p = text.find(pattern); p != std::string::npos; p = text.find(pattern, p + 1)) ++n;
    return n;
}

// Looks for lines of the form "  NAME = 'value'", so "  OMP_NUM_THREADS = '1'" gives "1". When a
// name is reported repeatedly the last line wins; an empty result also stands for a name not
// reported. The size test keeps the opening quote from being taken for the closing one.
std::string LastReportedRuntimeSetting(const std::string& err, const std::string& name)
{
    const std::string prefix = "  " + name + " = '";
    std::string value;
    for (const std::string& line : SplitLines(err))
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() && line.back() == '\'')
            value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    return value;
}

// A line end at the end of the text makes no extra line: "a\nb\n" gives two. An empty line in
// between is kept, and so is a carriage return.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::vector<double>> GridValues(const std::string& text)
{
    std::vector<std::vector<double>> g;
    const std::vector<std::string> lines = SplitLines(text);
    // Skips the six header lines of an ascii grid. Each row is read up to the first word that is
    // not a number, and lines without numbers give no row.
    for (std::size_t i = 6; i < lines.size(); ++i)
    {
        std::istringstream in(lines[i]);
        std::vector<double> row;
        double v = 0;
        while (in >> v) row.push_back(v);
        if (!row.empty()) g.push_back(row);
    }
    return g;
}

std::vector<std::vector<double>> StatisticsRows(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    const std::vector<std::string> lines = SplitLines(text);
    // Skips three heading lines and drops the first four numbers of each row: "1 2 3 4 5.5 6"
    // gives 5.5 and 6. Lines with four numbers or fewer are left out.
    for (std::size_t i = 3; i < lines.size(); ++i)
    {
        std::istringstream in(lines[i]);
        std::vector<double> v;
        double x = 0;
        while (in >> x) v.push_back(x);
        if (v.size() > 4) rows.emplace_back(v.begin() + 4, v.end());
    }
    return rows;
}

// The prefix is part of what is read, so its numbers come first in the row. A line that starts
// with a word matches a prefix of that word but gives an empty row.
std::vector<std::vector<double>> NumberRows(const std::string& text, const std::string& prefix)
{
    std::vector<std::vector<double>> rows;
    for (const std::string& line : SplitLines(text))
    {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream in(line);
        std::vector<double> v;
        double x = 0;
        while (in >> x) v.push_back(x);
        rows.push_back(v);
    }
    return rows;
}

// Each search starts behind the last hit, so a part listed twice must occur twice. The first
// missing part ends the check, since the position for the next ones would be unknown.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts)
{
    std::size_t pos = 0;
    for (const std::string& part : parts)
    {
        const std::size_t hit = text.find(part, pos);
        ASSERT_NE(hit, std::string::npos) << "missing (in order): \"" << part << "\"\nin:\n" << text;
        pos = hit + part.size();
    }
}

// Gives the line exactly as the diagnostics file is expected to hold it, including the blank after
// "description=". The text is not escaped here, so the caller passes it in its XML form.
std::string DiagLine(int level, const std::string& description)
{
    return "\t<line level=\"" + std::to_string(level) + "\" description= \"" + description + "\"/>";
}

void ExpectClosedDiagFile(const std::string& path)
{
    const std::string xml = ReadTextFile(path);
    const std::string end = "</Diag>\n";
    // Asserted first because the subtraction below would wrap around for a shorter file. The
    // closing tag is checked on machines without xmllint too; the full XML check is made where the
    // tool exists.
    ASSERT_GE(xml.size(), end.size()) << path;
    EXPECT_EQ(xml.substr(xml.size() - end.size()), end) << path;
    if (HaveXmllint())
    {
        std::string errors;
        EXPECT_TRUE(XmlWellFormed(path, &errors)) << errors;
    }
}

// ---- the bundled example catchment -----------------------------------------------------

ControlText& ControlText::Section(const std::string& name, const std::string& body)
{
    const std::string header = "\n[" + name + "]\n";
    std::size_t start = text_.find(header);
    if (start == std::string::npos)
    {
        text_ += header + body + "\n";
        return *this;
    }
    start += header.size();
    // The old body runs to the next line that starts with "[", or to the end of the text. In
    // "\n[a]\n1\n[b]\n" the part replaced is "1\n", and the new body brings its own line end, so
    // "[b]" still starts a line.
    std::size_t end = text_.find("\n[", start);
    end = end == std::string::npos ? text_.size() : end + 1;
    text_.replace(start, end - start, body + "\n");
    return *this;
}

ControlText& ControlText::Replace(const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text does not loop. When nothing matches, the text stays as it is without a message.
    for (std::size_t p = text_.find(from); p != std::string::npos; p = text_.find(from, p + to.size()))
        text_.replace(p, from.size(), to);
    return *this;
}

ControlText& ControlText::AddStandardGrids(const std::string& lines)
{
    const std::string head = "[standard_grids]\n";
    const std::size_t at = text_.find(head);
    if (at == std::string::npos) return *this;
    const std::size_t value = at + head.size();
    const std::size_t end = text_.find('\n', value);
    // The first line of the section is the number of grids, which must agree with the lines below
    // it. Each added line has to end in a line end to be counted: a count of 12 and two such lines
    // give 14, with the new lines placed first.
    const int added = static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
    const int count = std::atoi(text_.c_str() + value) + added;
    text_.replace(value, end + 1 - value, std::to_string(count) + "\n" + lines);
    return *this;
}

// Copies the inputs and makes an empty output folder, but returns the control text without writing
// it, so that the test can edit it first. The meteo folder is optional.
std::string CopyExampleCatchment(const ScratchDir& dir)
{
    const fs::path examples = TORVI_EXAMPLES_DIR;
    fs::copy(examples / "grids", fs::path(dir.Path()) / "grids", fs::copy_options::recursive);
    if (fs::exists(examples / "meteo"))
        fs::copy(examples / "meteo", fs::path(dir.Path()) / "meteo", fs::copy_options::recursive);
    fs::create_directories(fs::path(dir.Path()) / "output");
    return ReadTextFile((examples / "example.ctl").string());
}

std::string CopyTopmodelExampleCatchment(const ScratchDir& dir)
{
    CopyExampleCatchment(dir);
    const std::string text = ReadTextFile(std::string(TORVI_EXAMPLES_DIR) + "/example_topmodel.ctl");
    if (text.empty()) return text;
    // CopyExampleCatchment makes the folder output, not output_topmodel, so the control text is
    // pointed there.
    return ControlText(text).Replace("output_topmodel/", "output/").Text();
}

ControlText CopyExampleOverTwoDays(const ScratchDir& dir, const std::string& example)
{
    CopyExampleCatchment(dir);
    fs::create_directories(fs::path(dir.Path()) / "output_lake");
    // The end date is changed by exact text, blanks included, and Replace does not report a miss.
    // If the date lines of an example control file change, these strings must change with them, or
    // the run keeps its full length.
    ControlText text(ReadTextFile(std::string(TORVI_EXAMPLES_DIR) + "/" + example));
    if (example == "example_topmodel.ctl")
        text.Replace("output_topmodel/", "output/").Replace("10         end day", "2          end day");
    else if (example == "example_lake.ctl")
        text.Replace("14         end day", "2          end day");  // from 1 April
    else
        text.Replace("30         end day\n4          end month", "2          end day\n1          end month");
    return text;
}

RunResult RunControlOnOneThread(const std::string& exe, const ScratchDir& dir, const ControlText& control,
                                int killAfterSeconds)
{
    dir.Write("run.ctl", control.Text());
    RunOptions o;
    o.killAfterSeconds = killAfterSeconds;
    // Overrides a thread count inherited from the test's environment. One thread keeps the order
    // of sums the same from run to run, which matters when results are compared.
    o.environment.push_back("OMP_NUM_THREADS=1");
    return RunProgram(exe, {"run.ctl"}, dir.Path(), o);
}

// Besides the exit status and message, a line of level 0 must be in the diagnostics file, so the
// stop was reported there as well as on the screen.
void ExpectStopped(const RunResult& r, const ScratchDir& dir, int code, const std::string& message)
{
    ExpectEndedWith(r, code, {message}, dir.Path());
    EXPECT_NE(dir.Read("Torvi_Diag.xml").find("level=\"0\""), std::string::npos)
        << dir.Read("Torvi_Diag.xml");
}

// Changes one cell in the first row of an ascii grid or stack that is 50 columns wide; column
// counts from 1. The level counts from 0 and is used for a stack alone.
std::string WithCell(const std::string& text, bool stack, int level, const std::string& value, int column)
{
    std::vector<std::string> lines = torvi_test::SplitLines(text);
    const int row = 1, columns = 50;
    if (stack)
    {
        std::istringstream in(lines[11].substr(lines[11].find('\t') + 1));
        int levels = 0;
        in >> levels;
        // A stack has 12 header lines, then one value per line with levels + 1 values for each
        // cell. With 3 levels, column 2 and level 1, the index is 12 + 1 * 4 + 1 = 17.
        const std::size_t at =
            12 + static_cast<std::size_t>(((row - 1) * columns + column - 1) * (levels + 1) + level);
        lines[at] = value;
    }
    else
    {
        std::istringstream in(lines[5 + row]);
        std::vector<std::string> cells;
        // The row is split at white space and joined again with tabs, so its number of cells stays
        // the same whatever separated them.
        for (std::string v; in >> v;) cells.push_back(v);
        cells[column - 1] = value;
        std::string joined;
        for (std::size_t i = 0; i < cells.size(); ++i) joined += (i ? "\t" : "") + cells[i];
        lines[5 + row] = joined;
    }
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

ControlText QuietExample(const std::string& exampleText)
{
    // Process modules and meteorological corrections, each switched off by a
    // first value 0 followed by its time interval.
    static const char* const kModuleSections[] = {
        "RegionalSuperposition", "radiation_correction", "evapotranspiration", "snow_model",
        "interception_model",    "SiltingUpModel",       "unsatzon_model",     "SurfaceRoutingModel",
        "groundwater_flow",      "routing_model",        "irrigation",         "special_output"};
    // Section replaces a block that exists and appends one that does not, so the result holds a
    // switched-off block for each listed name. Tests then turn on what they need by calling
    // Section again.
    ControlText text(exampleText);
    text.Section("meteo_data_count", "0").Section("meteo_names", "");
    for (const char* section : kModuleSections) text.Section(section, "0\n1440");
    text.Section("precipitation_correction", "0\n0.0\n1.0\n0.0\n1.0\n0.0");
    // the soil model's heat transfer and snow pack (the pack needs the heat)
    text.Section("heat_transfer", "0").Section("LayeredSnowModel", "0");
    // and the example's tracer (its input grid stays, unused)
    text.Section("substance_transport", "0");
    return text;
}

}  // namespace torvi_test
