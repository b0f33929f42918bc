// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/RunSettings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "store/TextField.h"

namespace {

std::string Field(const char* pszText, std::size_t nWidth)
{
    return std::string(FieldView(pszText, nWidth));
}

}  // namespace

ConvertSettings RunSettingsFromRecord(const SettingsRecord& rec, const ExtraSettings& extra)
{
    ConvertSettings settings;
    settings.nPercent = rec.percent;
    settings.nQuality = std::clamp(rec.quality, 0, 100);  // the slider's range
    settings.nWidth = rec.width;
    settings.nHeight = rec.height;
    // glaro.ini knows two modes (0 and anything else); fitting refines "to width and height".
    settings.sizeMode = rec.resizeMode == 0 ? SizeMode::ByPercent
        : extra.bFit                        ? SizeMode::ToFit
                                            : SizeMode::ToSize;
    settings.bNoEnlarge = extra.bNoEnlarge;
    settings.bOrient = extra.bOrient;
    settings.bFast = extra.bFast;
    settings.bRecursive = extra.bRecursive;
    settings.nExisting = static_cast<int>(extra.existing);
    settings.strOutputFolder = Field(rec.outputFolder, sizeof rec.outputFolder);
    settings.strInputFolder = Field(rec.inputFolder, sizeof rec.inputFolder);
    if (!OutputFormatFromStored(rec.format, settings.format))
        settings.unknownFormat = rec.format;
    // A format glaro.ini has no value for is kept in the extra file; it names one the table
    // writes, or "same". Anything else leaves glaro.ini's own.
    const FormatEntry* pExtra
        = extra.strFormat.empty() ? nullptr : FormatByName(extra.strFormat.c_str());
    if (extra.strFormat == "same" || (pExtra != nullptr && pExtra->Write != nullptr)) {
        settings.format
            = pExtra != nullptr ? OutputFormat::Of(pExtra->format) : OutputFormat::Same();
        settings.unknownFormat.reset();
    }
    WriteOptions& options = settings.writeOptions;
    options.bLossless = extra.bLossless;
    options.nEffort = extra.nEffort;
    options.nChroma = extra.nChroma;
    options.nDepth = extra.nDepth;
    options.bJpegProgressive = extra.bJpegProgressive;
    options.bJpegOptimize = extra.bJpegOptimize;
    options.nBackground = extra.nBackground & 0xFFFFFFu;
    settings.colour
        = extra.bKeepColours ? ConvertSettings::Colour::Keep : ConvertSettings::Colour::Convert;
    settings.metadata = extra.nMetadata == 0 ? MetadataMode::All
        : extra.nMetadata == 2               ? MetadataMode::None
                                             : MetadataMode::NoLocation;
    settings.bKeepTime = extra.bKeepTime;
    settings.bMakeHtml = rec.makeHtml != 0;
    // A stored number out of the list's range names no template (and must not overflow).
    settings.nTemplate = rec.templateType >= 0 && rec.templateType < 4 ? rec.templateType + 1 : 0;
    settings.bRename = rec.rename != 0;
    settings.strAddedText = Field(rec.addedText, sizeof rec.addedText);
    settings.nPosition = rec.addedTextPosition;
    settings.bOpenAfter = rec.openAfter != 0;
    settings.strNamePattern = extra.strNamePattern;
    settings.nMaxBytes = extra.nMaxBytes;
    // A preset's variants count all together or not at all: one that does not read (a file
    // edited by hand, a format this build does not write) leaves the one output.
    for (const std::string& strSpec : extra.vecVariants) {
        OutputVariant variant;
        std::string strError;
        if (!ParseVariantSpec(strSpec, variant, strError)) {
            settings.vecVariants.clear();
            break;
        }
        settings.vecVariants.push_back(std::move(variant));
    }
    return settings;
}
