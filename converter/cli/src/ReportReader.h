// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The --report files of the shards of one run read back, for the run's gallery page.

#include <string>
#include <vector>

#include "converter/ConvertEngine.h"

// Reads every line of the report files (JSON Lines, as ReportLine writes them) into
// vecPictures, in the order of their positions in the run, each position once: a position that
// several reports give must be the same picture with the same outcome (a line given twice is
// taken once), and no two written pictures may have one output. False with a reason in strError
// ("FILE:LINE: what is wrong") for a report that cannot be read, a line that is cut short or not
// one of a report's, and reports that do not fit together.
[[nodiscard]] bool ReadReports(const std::vector<std::string>& vecFiles,
    std::vector<PictureReport>& vecPictures, std::string& strError);
