// Sections of the storage content file: the exact header line, the relative
// 1e-5 rule, labelled rows, and writing a section; the "[lake_model]" reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "kernel/lakesection.h"
#include "kernel/modelobj.h"
#include "kernel/stateset.h"
#include "kernel/storagefile.h"
#include "kernel/textreaders.h"
#include "kernel_test_util.h"

namespace
{
class StorageFileTest : public kerneltest::LoggedScratchTest
{
protected:
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ + name;
        std::ofstream(path) << text;
        return path;
    }
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(StorageFileTest, SectionIsFoundByItsWholeHeaderLineOnly)
{
    const std::string path =
        Write("storage.txt",
              "[unsatzon_model]\n1 (mentions [snow_model] in a label)\n[snow_model_old]\n"
              "[snow_model]  \r\n3 (number of subasins)\n");
    FilePtr f(std::fopen(path.c_str(), "rt"));
    ASSERT_TRUE(storagefile::FindSection(f.get(), "[snow_model]"));
    int n = 0;
    ASSERT_EQ(std::fscanf(f.get(), "%d", &n), 1);
    EXPECT_EQ(n, 3);
    EXPECT_FALSE(storagefile::FindSection(f.get(), "[routing_model]"));
    EXPECT_TRUE(storagefile::IsSectionLine("[a]\t \r", "[a]"));
    EXPECT_FALSE(storagefile::IsSectionLine(" [a]", "[a]"));
}

// The counts and codes of a section are whole numbers as every integer the
// model reads ("%d" read "12.5" as 12 and left ".5" for the next value).
TEST_F(StorageFileTest, IntegersOfASectionAreWholeNumbers)
{
    const std::string path = Write("ints.txt", "12 (count)\n12.0 1.2e1(label)\n12.5 12x -3\n");
    FilePtr f(std::fopen(path.c_str(), "rt"));
    int v = 0;
    for (int i = 0; i < 3; ++i)
    {
        v = 0;
        ASSERT_TRUE(storagefile::ReadInt(f.get(), v)) << i;
        EXPECT_EQ(v, 12) << i;
        if (i == 0) textscan::SkipRestOfLine(f.get());
    }
    EXPECT_EQ(std::fgetc(f.get()), '(');  // the label stays for the caller
    textscan::SkipRestOfLine(f.get());
    v = 7;
    EXPECT_FALSE(storagefile::ReadInt(f.get(), v));  // 12.5
    EXPECT_FALSE(storagefile::ReadInt(f.get(), v));  // 12x
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(storagefile::ReadInt(f.get(), v));
    EXPECT_EQ(v, -3);
    EXPECT_FALSE(storagefile::ReadInt(f.get(), v));  // the end of the file
}

TEST_F(StorageFileTest, ValuesMatchByTheRelativeRule)
{
    struct Case
    {
        double file, control;
        bool same;
    } cases[] = {{100.0, 100.0009, true}, {100.0, 100.002, false}, {0.0, 0.0, true},
                 {0.0, 1e-12, false},     {-3.0, -3.00002, true},  {1e-9, 0.0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(storagefile::SameValue(c.file, c.control), c.same) << c.file << " " << c.control;

    const std::string path = Write("values.txt", "2.5 x");
    FilePtr f(std::fopen(path.c_str(), "rt"));
    double read = 0.0;
    EXPECT_TRUE(storagefile::ReadMatching(f.get(), 2.50001, read));
    EXPECT_EQ(read, 2.5);
    EXPECT_FALSE(storagefile::ReadMatching(f.get(), 0.0, read));  // no number
}

// The one tolerance of every module's storage section: a difference of
// exactly 1e-5 of the stored value passes (1 against 1.00001: the quotient
// rounds to 1.0000000000065512e-05), and a stored value that is no finite
// number matches nothing (a stored "inf" or "nan" passed as a match before,
// since the relative difference is then not a number).
TEST(StorageFileValues, ToleranceAtItsLimitAndValuesThatAreNoNumber)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double file, control;
        bool same;
    } cases[] = {{1.0, 1.00001, true},   {1.0, 0.99999, true}, {1.0, 1.0000101, false},
                 {-2.0, -2.00002, true}, {nan, 30.0, false},   {inf, 30.0, false},
                 {-inf, 30.0, false},    {1.0, nan, false},    {inf, inf, false}};
    for (const Case& c : cases)
        EXPECT_EQ(storagefile::SameValue(c.file, c.control), c.same) << c.file << " " << c.control;
}

TEST_F(StorageFileTest, LabelledRowsAndAWrittenSectionReadBack)
{
    const std::string path = dir_ + "written.txt";
    ASSERT_TRUE(storagefile::WriteSection(nullptr, path, false, "[snow_model]",
                                          [](std::FILE* f)
                                          { std::fprintf(f, "1.5 2 -3 (kelsqd in min)\n7 (next)\n"); }));
    ASSERT_TRUE(storagefile::WriteSection(nullptr, path, true, "[routing_model]",
                                          [](std::FILE* f) { std::fprintf(f, "9\n"); }));
    EXPECT_EQ(Slurp(path), "[snow_model]\n1.5 2 -3 (kelsqd in min)\n7 (next)\n[routing_model]\n9\n");
    FilePtr f(std::fopen(path.c_str(), "rt"));
    ASSERT_TRUE(storagefile::FindSection(f.get(), "[snow_model]"));
    std::vector<double> row;
    ASSERT_TRUE(storagefile::ReadLabelledRow(f.get(), 3, row));
    EXPECT_EQ(row, (std::vector<double>{0.0, 1.5, 2.0, -3.0}));
    ASSERT_TRUE(storagefile::ReadLabelledRow(f.get(), 1, row));
    EXPECT_EQ(row[1], 7.0);
    EXPECT_FALSE(storagefile::ReadLabelledRow(f.get(), 2, row));  // "[routing_model]" is no number
    EXPECT_FALSE(storagefile::WriteSection(nullptr, dir_ + "missing/dir/x.txt", false, "[a]", {}));
}

// While a state set is open a section goes to the file's temporary name and
// the file stays as it was until the set is put in place; a section that
// cannot be written is noted in that set, whose teardown then ends with code
// 18 naming it.
TEST_F(StorageFileTest, WithAnOpenSetASectionGoesToTheTemporaryAndAnUnsavedOneIsNotedInTheSet)
{
    const std::string path = Write("storage.txt_0", "EARLIER RUN\n");
    stateset::StateSet set;
    set.Open();
    ASSERT_TRUE(storagefile::WriteSection(&set, path, false, "[routing_model]",
                                          [](std::FILE* f) { std::fputs("9\n", f); }));
    EXPECT_EQ(Slurp(path), "EARLIER RUN\n");
    EXPECT_EQ(Slurp(path + ".partial"), "[routing_model]\n9\n");

    bool opened = true;
    EXPECT_FALSE(storagefile::WriteSection(&set, dir_ + "missing/x.txt", true, "[snow_model]", {}, &opened));
    EXPECT_FALSE(opened);
    storagefile::ReportUnsaved(&set, *log_, dir_ + "missing/x.txt", "[snow_model]", ENOENT,
                               "ERROR: snow model cannot open storage content file ", dir_ + "missing/x.txt");
    EXPECT_EQ(set.UnsavedSections(), std::vector<std::string>{"[snow_model]"});
    set.Discard();
    EXPECT_EQ(set.UnsavedSections(), std::vector<std::string>{"[snow_model]"});
    EXPECT_EQ(torvi_test::CodeOf([&] { storagefile::ThrowIfUnsaved(set, *log_); }), 18);
    EXPECT_NE(screen_.str().find("missing/x.txt: section [snow_model] (No such file or directory)"),
              std::string::npos)
        << screen_.str();
    EXPECT_TRUE(set.UnsavedSections().empty());
    EXPECT_EQ(Slurp(path), "EARLIER RUN\n");
    std::ifstream gone(path + ".partial");
    EXPECT_FALSE(gone.good());
}

// A model object on a control file of its own.
class LakeSectionTest : public StorageFileTest
{
protected:
    LakeModelSettings Read(const std::string& section, LakeValues upTo, bool off = false)
    {
        const std::string path = Write("lake.ctl", "[other]\n5\n" + section);
        modelobject m(log_.get(), ControlFileSetup(path));
        m.moduleName = "test_model";
        return ReadLakeModelSection(m, "[lake_model]", upTo, off);
    }
};

TEST_F(LakeSectionTest, ReadsAsFarAsTheModuleNeeds)
{
    const std::string text = "[lake_model]\n1 flow control\n2 method\n0.08 albedo\n0.001 z0\n";
    const LakeModelSettings all = Read(text, LakeValues::OpenWater);
    EXPECT_EQ(all.flowControl, 1);
    EXPECT_EQ(all.initMethod, 2);
    EXPECT_DOUBLE_EQ(all.albedoOpenWater, 0.08);
    EXPECT_DOUBLE_EQ(all.z0OpenWater, 0.001);
    const LakeModelSettings two = Read("[lake_model]\n1\n1\n", LakeValues::InitMethod);
    EXPECT_EQ(two.initMethod, 1);
    EXPECT_EQ(two.albedoOpenWater, 0.0);
    EXPECT_EQ(Read("[lake_model]\n0\n", LakeValues::OpenWater).initMethod, 0);
    const LakeModelSettings off = Read("[lake_model]\n1\n", LakeValues::OpenWater, true);
    EXPECT_EQ(off.flowControl, 0);
}

TEST_F(LakeSectionTest, MissingSectionOrValueStopsWith17)
{
    EXPECT_EQ(kerneltest::CodeOf([&] { Read("", LakeValues::FlowControl); }), 17);
    EXPECT_EQ(kerneltest::CodeOf([&] { Read("[lake_model]\n1\n", LakeValues::InitMethod); }), 17);
}
}  // namespace
