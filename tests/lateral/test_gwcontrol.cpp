// The groundwater control point: buffer size, file header and records,
// cells at the grid border, flush on Ctrl-C and at release, file errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gwflow_fixture.h"

using gwflow_test::FlowSection;
using gwflow_test::GroundwaterTest;
using torvi_test::ReadTextFile;
using torvi_test::SplitLines;

namespace
{
// Splits a line at its tabs and keeps empty fields, so a column's index stays fixed. An empty line
// gives one empty field, and a trailing tab gives an empty last field.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true)
    {
        const std::size_t tab = line.find('\t', pos);
        // After a trailing tab, pos equals the line length; substr accepts that start and returns
        // an empty string.
        out.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos) break;
        pos = tab + 1;
    }
    return out;
}
}  // namespace

TEST(GroundwaterControlPoint, CapacityHeaderAndRecordLine)
{
    // 2097152 / 136 rounds down to 15420, so a record of two layers takes 136 bytes. With one
    // layer it takes 88, which leaves 48 bytes for the six values of a further layer.
    EXPECT_EQ(gw::ControlPointCapacity(2), 15420u);
    EXPECT_EQ(gw::ControlPointCapacity(1), 2097152u / 88u);
    EXPECT_EQ(gw::ControlPointCapacity(100000), 1u);  // at least one record
    EXPECT_EQ(gw::ControlPointHeader(3, 4, 1),
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[3][4][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t"
              "[lr: 1, up]\t[lr: 1, down]\t\n");
    // The first 48 characters are the four date columns with their tabs (12) and the title of the
    // first value column (36); they must not change with the layer count.
    EXPECT_EQ(gw::ControlPointHeader(1, 1, 2).substr(0, 48),
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[1][1][lr: 1, 1]");
    EXPECT_NE(gw::ControlPointHeader(1, 1, 2).find("\t[lr: 2, down]\t\n"), std::string::npos);
    gw::ControlRecord r;
    r.year = 2005;
    r.month = 3;
    r.day = 2;
    r.hour = 6;
    // Element 0 is not written: the layer's six values start at index 1, so the line goes on with
    // 498.5 after the hour. Unlike the header, a record has no tab before its line end.
    r.values = {0, 498.5, -8888, 1e-7, 2, 3, 0.25};
    EXPECT_EQ(gw::ControlPointLine(r, 1), "2005\t3\t2\t6\t498.5\t-8888\t1e-07\t2\t3\t0.25\n");
}

TEST_F(GroundwaterTest, ControlPointFileHeaderAtSetUp)
{
    AddInputs(1);
    FlowSection s;
    s.layers = 1;
    s.controlPoint = "3 4";
    ASSERT_EQ(Make(s), 0) << Screen();
    // The header is in the file before any step has run, so a run stopped early still leaves a
    // readable table.
    EXPECT_EQ(ReadTextFile(dir_ + "gwcontrol.txt"),
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[3][4][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t"
              "[lr: 1, up]\t[lr: 1, down]\t\n");
    EXPECT_EQ(State().controlCapacity, 2097152u / 88u);
}

TEST_F(GroundwaterTest, ControlCellAtTheBorderWritesOutsideValues)
{
    AddInputs();
    FlowSection s;
    s.controlPoint = "1 2";
    s.method = 3;  // heads kept: the baseflow of the sub-step is 0
    ASSERT_EQ(Make(s), 0) << Screen();
    // StepDate takes hour, day, month, year, while the record prints year, month, day, hour: {6,
    // 2, 3, 2005} becomes 2005, 3, 2, 6.
    module_->BeginStep(StepDate{6, 2, 3, 2005});
    module_->RunStep(StepDate{6, 2, 3, 2005});
    module_->FlushStatistics();
    const std::vector<std::string> lines = SplitLines(ReadTextFile(dir_ + "gwcontrol.txt"));
    ASSERT_EQ(lines.size(), 2u);
    // A layer's six values are the cell's head, its north, east, south and west neighbours, and
    // the baseflow. Row 1 has no north neighbour, so the second value of both layers is -8888.
    EXPECT_EQ(lines[1], "2005\t3\t2\t6\t498\t-8888\t498\t498\t498\t0\t498\t-8888\t498\t498\t498\t0");
    module_->Release();
    module_.reset();

    // the last column: no east neighbour (the cell itself lies outside the catchment)
    s.controlPoint = "2 5";
    ASSERT_EQ(Make(s), 0) << Screen();
    module_->BeginStep(StepDate{6, 2, 3, 2005});
    module_->RunStep(StepDate{6, 2, 3, 2005});
    module_->FlushStatistics();
    const std::vector<std::string> f = Fields(SplitLines(ReadTextFile(dir_ + "gwcontrol.txt"))[1]);
    // Four date fields and two layers of six values make 16. Layer 1 starts at field 4 and layer 2
    // at field 10, so their east neighbours stand at 6 and 12.
    ASSERT_EQ(f.size(), 16u);
    EXPECT_EQ(f[4], "-9999");  // the cell's head: outside the catchment
    EXPECT_EQ(f[6], "-8888");
    EXPECT_EQ(f[8], "498");  // west
    EXPECT_EQ(f[12], "-8888");
}

// One BeginStep covers four sub-steps, and each RunStep buffers a record of its own. The four
// lines carry the same date and hour, so their order in the file is what tells the sub-steps
// apart.
TEST_F(GroundwaterTest, SubStepsWriteOneRecordEach)
{
    AddInputs();
    subSteps_ = 4;
    FlowSection s;
    s.controlPoint = "2 2";
    ASSERT_EQ(Make(s), 0) << Screen();
    module_->BeginStep(StepDate{12, 5, 6, 2005});
    for (int i = 0; i < 4; ++i) module_->RunStep(StepDate{12, 5, 6, 2005});
    module_->FlushStatistics();
    const std::vector<std::string> lines = SplitLines(ReadTextFile(dir_ + "gwcontrol.txt"));
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].substr(0, 13), "2005\t6\t5\t12\t4");
}

TEST_F(GroundwaterTest, CtrlCFlushThenReleaseWritesEachRecordOnce)
{
    AddInputs();
    FlowSection s;
    s.controlPoint = "2 3";
    ASSERT_EQ(Make(s), 0) << Screen();
    // Release writes the records still buffered if the module is marked as initialised; without
    // this call the third record would be lost.
    module_->SetInitialised(1);
    for (int h = 1; h <= 2; ++h)
    {
        module_->BeginStep(StepDate{h, 1, 1, 2005});
        module_->RunStep(StepDate{h, 1, 1, 2005});
    }
    ClearScreen();
    module_->FlushStatistics();  // Ctrl-C answer 3
    // Two records of two layers at 136 bytes each give the 272 bytes named in the message.
    EXPECT_TRUE(Logged("write " + dir_ + "gwcontrol.txt(272 of 2097152 buffer-bytes)[end-entry]"))
        << Screen();
    EXPECT_EQ(SplitLines(ReadTextFile(dir_ + "gwcontrol.txt")).size(), 3u);
    module_->BeginStep(StepDate{3, 1, 1, 2005});
    module_->RunStep(StepDate{3, 1, 1, 2005});
    module_->Release();
    const std::vector<std::string> lines = SplitLines(ReadTextFile(dir_ + "gwcontrol.txt"));
    // The header, two flushed records and the one added at release. Five or more lines would mean
    // that the flush had not emptied the buffer, or that release wrote old records again.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].substr(0, 11), "2005\t1\t1\t1\t");
    EXPECT_EQ(lines[2].substr(0, 11), "2005\t1\t1\t2\t");
    EXPECT_EQ(lines[3].substr(0, 11), "2005\t1\t1\t3\t");
}

// The counterpart of the test above: SetInitialised is not called, so Release drops the buffered
// record and the file keeps just the header from the set-up.
TEST_F(GroundwaterTest, ReleaseOfAnUninitialisedModuleWritesNothing)
{
    AddInputs();
    FlowSection s;
    s.controlPoint = "2 3";
    ASSERT_EQ(Make(s), 0) << Screen();
    module_->BeginStep(StepDate{1, 1, 1, 2005});
    module_->RunStep(StepDate{1, 1, 1, 2005});
    module_->Release();
    EXPECT_EQ(SplitLines(ReadTextFile(dir_ + "gwcontrol.txt")).size(), 1u);
}

TEST_F(GroundwaterTest, ControlPointFileErrors)
{
    AddInputs();
    FlowSection s;
    s.controlPoint = "2 3";
    s.controlName = "no_such_directory/gwcontrol.txt";
    // The set-up opens the file to write the header, so a missing directory is found here with
    // code 62 and not at the first flush, which has code 65.
    EXPECT_EQ(Make(s), 62);
    EXPECT_TRUE(
        Logged("FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user "
               "rights\n[end-entry]"))
        << Screen();
    EXPECT_EQ(StoreEntriesInUse(), 1 + 5 + 2 * 6 + 1);  // a failed set-up leaves none of its grids

    s.controlName = "gwcontrol.txt";
    ASSERT_EQ(Make(s), 0) << Screen();
    module_->BeginStep(StepDate{1, 1, 1, 2005});
    module_->RunStep(StepDate{1, 1, 1, 2005});
    // The set-up and the step have succeeded by now. Putting a directory in place of the file
    // makes the flush fail, because it opens the file again by its name.
    std::remove((dir_ + "gwcontrol.txt").c_str());
    ASSERT_EQ(::mkdir((dir_ + "gwcontrol.txt").c_str(), 0755), 0);
    EXPECT_EQ(torvi_test::CodeOf([&] { module_->FlushStatistics(); }), 65);
    EXPECT_TRUE(Logged("FATAL: error opening file " + dir_ + "gwcontrol.txt (Is a directory)[end-entry]"))
        << Screen();
    ::rmdir((dir_ + "gwcontrol.txt").c_str());
}

// A control point file on a full device: the progress line of its records
// ends before the error message, which stands on a line of its own.
TEST_F(GroundwaterTest, ControlPointFileOnAFullDeviceEndsItsProgressLineBeforeTheError)
{
    TORVI_FULL_DEVICE_OR_SKIP(dir_ + "full_device");
    AddInputs();
    FlowSection s;
    s.controlPoint = "2 3";
    s.controlName = "gwcontrol.txt";
    ASSERT_EQ(Make(s), 0) << Screen();
    module_->BeginStep(StepDate{1, 1, 1, 2005});
    module_->RunStep(StepDate{1, 1, 1, 2005});
    std::remove((dir_ + "gwcontrol.txt").c_str());
    // The link lets the open succeed and the write fail, the other error path than the directory
    // in the test before. By then the progress text is already on the screen, hence the check for
    // a line end between the two.
    ASSERT_EQ(::symlink((dir_ + "full_device").c_str(), (dir_ + "gwcontrol.txt").c_str()), 0);
    EXPECT_EQ(torvi_test::CodeOf([&] { module_->FlushStatistics(); }), 65);
    EXPECT_NE(Screen().find("write " + dir_ + "gwcontrol.txt\nerror writing file " + dir_ +
                            "gwcontrol.txt (No space left on device)\n"),
              std::string::npos)
        << Screen();
}
