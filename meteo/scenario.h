// Scenario changes of a meteorological input: twelve monthly values turned
// into a value for the day by linear interpolation between the mid-months
// (February always 28 days).
#pragma once

// monthly[1] .. monthly[12]: January .. December. day 1..31, month 1..12.
double ScenarioDayValue(const double* monthly, int day, int month);
