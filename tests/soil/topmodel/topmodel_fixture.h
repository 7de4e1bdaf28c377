// Fixture of the TOPMODEL soil model tests: the 4 x 5 catchment of
// ModuleTest (zone 1 in columns 1..2, zone 2 in columns 3..4) with the input
// grids the soil model needs, a soil table of one soil type, a "[soil_model]"
// section built from its parts, and the working directory in the scratch
// directory (the model writes "modell.log" there).
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/gridstore.h"
#include "module_fixture.h"
#include "soil/bodenmod.h"
#include "soil/infilt.h"
#include "tables/soiltab.h"
#include "testutil.h"

namespace torvi_test
{
// The parts of a "[soil_model]" section.
struct SoilSectionText
{
    int flowControl = 1;
    double minutes = 60;
    int method = 1;
    std::string gridCodes = "0";  // write code of the eight grids with a code line
    std::string statCode = "0";   // code of the nine statistics tables
    std::string codeRow = "1 2";
    // the 14 parameter rows (one value per listed zone)
    std::vector<std::string> rows = {"0.02 0.02",  // m
                                     "1e-4 1e-4",  // Tkorr
                                     "1 1",        // Kkorr
                                     "2 2",        // k_ELS_QD, h
                                     "5 5",        // SHmax
                                     "10 10",      // k_ELS_QI, h
                                     "100 100",    // k_ELS_QBB, h
                                     "0.01 0.01",  // alpha
                                     "0 0",        // QBBini
                                     "1 1",        // SUZini
                                     "0.5 0.5",    // SDini
                                     "4 4",        // Pgrenz
                                     "0.5 0.5",    // Rrueck
                                     "0.3 0.3"};   // QDsnow
    int readStorage = 0;
    std::string storageFile = "storage.txt";

    std::string Body() const
    {
        std::ostringstream s;
        s << flowControl << " flow control\n" << minutes << " minutes\n";
        if (flowControl == 0) return s.str();
        s << method << " method\n";
        for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"})
            s << g << ".asc\n" << gridCodes << " write code\n";
        s << "peak.asc\n";
        for (const char* t : {"qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd"})
            s << t << ".stat " << statCode << "\n";
        s << codeRow << " codes\n";
        for (const std::string& r : rows) s << r << "\n";
        s << readStorage << " read storage\n" << storageFile << "\n";
        return s.str();
    }
};

class TopmodelTest : public ModuleTest
{
protected:
    TopmodelTest() : cwd_(dir_)
    {
        soils_.resize(2);
        soils_[0].code = 1;
        soils_[1].code = 1;
        soils_[1].drainable_porosity = 0.1;
        soils_[1].suction = 300;
        setup_.soilTable = soils_.data();
        setup_.end = StepDate{24, 31, 12, 2005};
    }

    // Registers the input grids with uniform values; the soil zone grid is
    // the configuration's zone grid.
    void AddInputs()
    {
        soilZones = AddGrid("zonegrid_soilmodel", 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) soilZones[r][c] = zoneGrid_[r][c];
        conductivity = AddGrid("hydraulic_conductivity", 1e-6);
        topoIndex = AddGrid("topographic_faktor", 6);
        soilStorage = AddGrid("soil_storage", 0.5);
        fieldCapacity = AddGrid("available_soil_moisture", 100);
        rootDepth = AddGrid("root_depth1", 1.0);
        soilTypes = AddGrid("soil_types", 1);
        precipitation = AddGrid("precipitation", 0);
    }

    // Writes the section (and `extra` sections after it) and builds the model.
    std::unique_ptr<bodenmodellklasse> Build(const SoilSectionText& text, int& error,
                                             const std::string& extra = "")
    {
        WriteControl("[soil_model]\n" + text.Body() + extra);
        error = 0;
        auto model = std::make_unique<bodenmodellklasse>(&error, setup_, "soil_model");
        model->SelectWaterInput(0);
        return model;
    }
    // The code the construction ends with (0 on success).
    int BuildCode(const SoilSectionText& text, const std::string& extra = "")
    {
        int error = 0;
        const int thrown = CodeOf([&] { Build(text, error, extra); });
        EXPECT_EQ(thrown, error);
        return thrown;
    }

    std::string ModelLog() const { return ReadTextFile(dir_ + "modell.log"); }

    WorkingDirectory cwd_;
    std::vector<soil_entry> soils_;
    double** soilZones = nullptr;
    double** conductivity = nullptr;
    double** topoIndex = nullptr;
    double** soilStorage = nullptr;
    double** fieldCapacity = nullptr;
    double** rootDepth = nullptr;
    double** soilTypes = nullptr;
    double** precipitation = nullptr;
};
}  // namespace torvi_test
